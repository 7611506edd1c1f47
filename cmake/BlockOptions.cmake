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

# block_layer(TARGET FOLDER [HEADERS_IN subfolder...])
# Makes the headers of FOLDER (included as "FOLDER/name.h") visible to
# TARGET and to whatever links it, and to nothing else: each folder gets an
# include root of its own that holds only that folder. So a target can
# include only what it links, and an include that skips a layer fails to
# build.
#
# That alone would let a header through that no source of its own layer
# includes: it is compiled only where a higher layer includes it, which sees
# more. So the headers of FOLDER (and of the subfolders named) are also
# compiled each on its own, with what TARGET offers its users and nothing
# more, as part of the build (CMake's header-set verification).
function(block_layer target folder)
  cmake_parse_arguments(L "" "" "HEADERS_IN" ${ARGN})
  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)

  set(headers "")
  set(dirs ${folder})
  foreach(sub IN LISTS L_HEADERS_IN)
    list(APPEND dirs ${folder}/${sub})
  endforeach()
  foreach(dir IN LISTS dirs)
    file(GLOB found CONFIGURE_DEPENDS ${root}/${dir}/*.h)
    list(APPEND headers ${found})
  endforeach()
  if(headers)
    # Named through the include root, so that the root is the set's base
    # and no other folder becomes an include root.
    target_sources(${target} PUBLIC FILE_SET HEADERS BASE_DIRS ${root} FILES ${headers})
    set_target_properties(${target} PROPERTIES VERIFY_INTERFACE_HEADER_SETS ON)
    set_property(GLOBAL APPEND PROPERTY BLOCK_LAYER_TARGETS ${target})
  endif()
endfunction()

# Makes the header checks of every layer part of the default build; called
# once every layer is defined.
function(block_check_layer_headers)
  get_property(targets GLOBAL PROPERTY BLOCK_LAYER_TARGETS)
  if(NOT targets)
    return()
  endif()
  add_custom_target(block_layer_headers ALL)
  foreach(target IN LISTS targets)
    add_dependencies(block_layer_headers ${target}_verify_interface_header_sets)
  endforeach()
endfunction()

# block_add_desktop_program(NAME CORE core-target SOURCES a.cpp ...)
# A desktop program: its application object and dialogs in the library
# NAME_gui that the tests link, and the program NAME around main.cpp. Its
# pictures come from resources/NAME.qrc with Qt; with Win32 every program
# and test that links NAME_gui gets the resources of resources/NAME.rc (icon
# 128, bitmap 130, the version) and the common manifest of ui/win32.
function(block_add_desktop_program name)
  cmake_parse_arguments(P "" "CORE" "SOURCES" ${ARGN})
  if(BLOCK_UI_BACKEND STREQUAL "Win32")
    add_library(${name}_gui STATIC ${P_SOURCES})
    configure_file(${PROJECT_SOURCE_DIR}/ui/win32/program.rc.in
      ${CMAKE_CURRENT_BINARY_DIR}/${name}_resources.rc @ONLY)
    add_library(${name}_resources OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${name}_resources.rc)
    # The manifest names the release too.
    configure_file(${PROJECT_SOURCE_DIR}/ui/win32/blocktools.manifest.in
      ${PROJECT_BINARY_DIR}/ui/win32/blocktools.manifest @ONLY)
    target_include_directories(${name}_resources PRIVATE
      ${CMAKE_CURRENT_SOURCE_DIR}/resources ${PROJECT_BINARY_DIR}/ui/win32
      ${PROJECT_BINARY_DIR}/generated)
    set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${name}_resources.rc APPEND PROPERTY
      OBJECT_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/${name}.rc
                     ${PROJECT_BINARY_DIR}/ui/win32/blocktools.manifest
                     ${PROJECT_BINARY_DIR}/generated/blocktools/version.h)
    target_sources(${name}_gui INTERFACE $<TARGET_OBJECTS:${name}_resources>)
  else()
    add_library(${name}_gui STATIC ${P_SOURCES} resources/${name}.qrc)
    set_target_properties(${name}_gui PROPERTIES AUTOMOC ON AUTORCC ON)
  endif()
  add_library(block::${name}_gui ALIAS ${name}_gui)
  block_layer(${name}_gui ${name})
  target_link_libraries(${name}_gui PUBLIC ${P_CORE} block::ui block::version)
  block_configure(${name}_gui)

  add_executable(${name} main.cpp)
  if(WIN32)
    set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
  target_link_libraries(${name} PRIVATE ${name}_gui)
  block_configure(${name})
endfunction()
