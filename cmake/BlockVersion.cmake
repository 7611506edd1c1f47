# The release number comes from project() alone; everything that shows it
# takes it from here:
#   blocktools/version.h   (target block::version) for the programs and the
#                          Windows resource scripts,
#   BLOCK_WINDOW_VERSION   in the cache, for scripts that look for a window
#                          by its caption,
#   the manual pages and the package names (BlockInstall.cmake).

# block_window_version(OUT VERSION)
# How the desktop windows write the release VERSION (four numbers): the
# major number, a point, then the minor and the fourth number as one digit
# each, so 1.0.0.1 is "1.01". The third number has no place there and must
# be 0. OUT is NOTFOUND for a version the windows cannot write.
function(block_window_version out version)
  if(version MATCHES "^([0-9]+)\\.([0-9])\\.0\\.([0-9])$")
    set(${out} "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}${CMAKE_MATCH_3}" PARENT_SCOPE)
  else()
    set(${out} NOTFOUND PARENT_SCOPE)
  endif()
endfunction()

# Defines block::version for the project's own version.
function(block_define_version)
  block_window_version(window_version "${PROJECT_VERSION}")
  if(NOT window_version)
    message(FATAL_ERROR "The windows cannot write version ${PROJECT_VERSION}: they show "
      "MAJOR.MINOR,0,BUILD as \"MAJOR.<MINOR><BUILD>\", one digit each (1.0.0.1 is \"1.01\").")
  endif()
  set(BLOCK_WINDOW_VERSION ${window_version} CACHE INTERNAL
    "The version as the desktop windows write it")
  set(BLOCK_WINDOW_VERSION ${window_version})
  set(root ${PROJECT_BINARY_DIR}/generated)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.h.in ${root}/blocktools/version.h @ONLY)
  add_library(block_version INTERFACE)
  add_library(block::version ALIAS block_version)
  target_include_directories(block_version INTERFACE $<BUILD_INTERFACE:${root}>)
endfunction()
