# cmake -DSOURCE_DIR=<checkout> -P no_relative_includes.cmake
#
# Fails, naming file and line, when a source or header of the layered
# folders includes a path with "..". Each layer is included through its own
# include root ("archive/sinks.h"), so that a target sees only the layers it
# links; a path relative to the including file would get around that.

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(folders archive repair merge ui cli blockgraft blockmend bench tests)
set(patterns "")
foreach(folder IN LISTS folders)
  foreach(ext h hh hpp hxx inl ipp c cc cpp cxx rc in)
    list(APPEND patterns ${SOURCE_DIR}/${folder}/*.${ext})
  endforeach()
endforeach()
file(GLOB_RECURSE files LIST_DIRECTORIES false ${patterns})

# #include "../x.h", <a/../b.h>, "..\x.h": a ".." that is a whole path
# component.
set(include_line "^[ \t]*#[ \t]*include[a-z_]*[ \t]*[<\"]")
set(up_level "([^\">]*[/\\\\])?\\.\\.([/\\\\\">])")

set(found 0)
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "${include_line}")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "${include_line}${up_level}")
      continue()
    endif()
    # The line number: the line breaks before the line's first occurrence.
    file(READ ${file} content)
    string(FIND "${content}" "${line}" at)
    string(SUBSTRING "${content}" 0 ${at} before)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks number)
    math(EXPR number "${number} + 1")
    file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
    string(STRIP "${line}" text)
    message("${shown}:${number}: an include that climbs out of its folder: ${text}")
    math(EXPR found "${found} + 1")
  endforeach()
endforeach()

if(found GREATER 0)
  message(FATAL_ERROR "${found} include(s) with \"..\": include another layer's header "
    "as \"FOLDER/name.h\" and link its library instead")
endif()
