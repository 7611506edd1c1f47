# cmake -DSOURCE_DIR=<checkout> -P window_version.cmake
#
# How the windows write a release (block_window_version), on versions they
# can and cannot write.

include(${SOURCE_DIR}/cmake/BlockVersion.cmake)

set(cases
  "1.0.0.1=1.01"
  "1.0.0.0=1.00"
  "2.3.0.9=2.39"
  "10.1.0.2=10.12"
  "1.0.1.1=NOTFOUND"     # the third number has no place
  "1.10.0.1=NOTFOUND"    # two digits for the minor number
  "1.0.0.12=NOTFOUND"    # two digits for the fourth
  "1.0.1=NOTFOUND"
  "1.01=NOTFOUND"
)
set(failed 0)
foreach(case IN LISTS cases)
  string(REPLACE "=" ";" parts "${case}")
  list(GET parts 0 version)
  list(GET parts 1 expected)
  block_window_version(got "${version}")
  if(NOT "${got}" STREQUAL "${expected}")
    message("${version}: expected ${expected}, got ${got}")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "block_window_version is wrong")
endif()
