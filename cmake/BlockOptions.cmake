# Per-target build settings: warnings, hardening and, when asked for,
# sanitizers.
# Nothing here touches the global CMAKE_CXX_FLAGS.

function(block_configure target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /utf-8)
    if(BLOCK_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    if(BLOCK_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
  if(NOT MSVC AND NOT WIN32)
    # The hardening Debian builds its packages with: checked string and
    # memory calls where the compiler knows the sizes (needs optimisation),
    # a stack guard, and relocations read-only and bound at start.
    # Only where optimised, which is what is packaged: the Debug builds keep
    # the flags they share with every other checkout's compiler cache.
    target_compile_options(${target} PRIVATE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-fstack-protector-strong -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
    target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
  endif()
  if(BLOCK_SANITIZE AND NOT MSVC)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# block_add_desktop_program(NAME CORE core-target SOURCES a.cpp ...)
# A desktop program: its application object, dialogs and Qt resources
# (resources/NAME.qrc) in the library NAME_gui that the tests link, and the
# program NAME around main.cpp, with resources/NAME.rc on Windows.
function(block_add_desktop_program name)
  cmake_parse_arguments(P "" "CORE" "SOURCES" ${ARGN})
  add_library(${name}_gui STATIC ${P_SOURCES} resources/${name}.qrc)
  add_library(block::${name}_gui ALIAS ${name}_gui)
  target_link_libraries(${name}_gui PUBLIC ${P_CORE} block::ui)
  set_target_properties(${name}_gui PROPERTIES AUTOMOC ON AUTORCC ON)
  block_configure(${name}_gui)

  add_executable(${name} main.cpp)
  if(WIN32)
    target_sources(${name} PRIVATE resources/${name}.rc)
    set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
  target_link_libraries(${name} PRIVATE ${name}_gui)
  block_configure(${name})
endfunction()
