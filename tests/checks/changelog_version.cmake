# cmake -DCHANGELOG=<packaging/changelog> -DVERSION=<project version> -P changelog_version.cmake
#
# The changelog names the release as text, since dpkg reads it there: its
# top entry must be the release that project() in CMakeLists.txt names.

file(STRINGS ${CHANGELOG} top LIMIT_COUNT 1)
if(NOT top MATCHES "^[a-z0-9.+-]+ \\(([^)]+)\\) ")
  message(FATAL_ERROR "${CHANGELOG}: the first line is not a changelog entry: ${top}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG}: the top entry is ${CMAKE_MATCH_1}, but CMakeLists.txt "
    "says ${VERSION}: add an entry for ${VERSION}")
endif()
