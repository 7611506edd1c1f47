# What `cmake --install` puts where, and the two Debian packages that one
# CPack run makes of it (scripts/package):
#
# blocktools-cli (component cli; needs only libc and libstdc++):
#   bin/blockarc
#   share/man/man1/blockarc.1.gz
#   share/bash-completion/completions/blockarc
#   share/zsh/vendor-completions/_blockarc
#   share/fish/vendor_completions.d/blockarc.fish
#   share/doc/blocktools-cli/{copyright,changelog.gz}
#
# blocktools (component gui; depends on blocktools-cli and Qt 6):
#   bin/blockgraft, bin/blockmend
#   share/man/man1/blockgraft.1.gz, blockmend.1.gz
#   share/applications/blockgraft.desktop, blockmend.desktop
#   share/mime/packages/blocktools.xml   (the block archive type: verdata.mul, patchdata.mul and their .bak)
#   share/icons/hicolor/{16x16,...,256x256}/apps/blocktools.png
#   share/icons/hicolor/scalable/apps/blocktools.svg
#   share/doc/blocktools/{copyright,changelog.gz}
#
# Included from the top-level CMakeLists.txt after every target is defined.

include(GNUInstallDirs)

install(TARGETS blockarc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)

set(_block_gui_programs "")
foreach(program blockgraft blockmend)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)
    list(APPEND _block_gui_programs ${program})
  endif()
endforeach()

# The manual pages and the changelog are installed compressed, as Debian
# wants them; -n keeps the name and time out of the gzip header, so the same
# input gives the same bytes. The manual pages get the release number from
# project() (packaging/*.1.in); the changelog's top entry names it as text,
# as dpkg reads it, and a test keeps the two equal.
function(_block_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

# The manual pages carry the date of the changelog's top entry, as
# YYYY-MM-DD: the same source gives the same pages.
function(_block_manual_date out)
  set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
  file(STRINGS ${changelog} signoff REGEX "^ -- " LIMIT_COUNT 1)
  if(NOT signoff MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "packaging/changelog: no date in its top entry's sign-off line")
  endif()
  set(day ${CMAKE_MATCH_1})
  set(year ${CMAKE_MATCH_3})
  list(FIND _block_months ${CMAKE_MATCH_2} month)
  math(EXPR month "${month} + 1")
  if(month LESS 10)
    set(month 0${month})
  endif()
  if(day LESS 10)
    string(REGEX REPLACE "^0*" "0" day ${day})
  endif()
  set(${out} ${year}-${month}-${day} PARENT_SCOPE)
endfunction()
set(_block_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)

if(NOT WIN32)
  _block_manual_date(BLOCK_MANUAL_DATE)
  set(_block_gz_dir ${CMAKE_BINARY_DIR}/packaging)
  file(MAKE_DIRECTORY ${_block_gz_dir})
  set(_block_gz_files ${_block_gz_dir}/changelog.gz)
  _block_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${_block_gz_dir}/changelog.gz)
  foreach(page blockarc ${_block_gui_programs})
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${page}.1.in ${_block_gz_dir}/${page}.1 @ONLY)
    _block_gzip(${_block_gz_dir}/${page}.1 ${_block_gz_dir}/${page}.1.gz)
    list(APPEND _block_gz_files ${_block_gz_dir}/${page}.1.gz)
  endforeach()
  add_custom_target(block_compressed_docs ALL DEPENDS ${_block_gz_files})

  # blocktools-cli
  install(FILES ${_block_gz_dir}/blockarc.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
  install(FILES cli/completion/blockarc.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME blockarc
    COMPONENT cli)
  install(FILES cli/completion/_blockarc
    DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT cli)
  install(FILES cli/completion/blockarc.fish
    DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT cli)
  install(FILES packaging/copyright ${_block_gz_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/blocktools-cli COMPONENT cli)

  # blocktools
  if(_block_gui_programs)
    foreach(program IN LISTS _block_gui_programs)
      install(FILES packaging/${program}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
      install(FILES ${_block_gz_dir}/${program}.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT gui)
    endforeach()
    # Both programs show the same picture, drawn at each size by
    # packaging/icons/make_icons.py.
    foreach(size 16 24 32 48 64 128 256)
      install(FILES packaging/icons/blocktools-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME blocktools.png COMPONENT gui)
    endforeach()
    install(FILES packaging/icons/blocktools.svg
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT gui)
    install(FILES packaging/blocktools-mime.xml
      DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME blocktools.xml COMPONENT gui)
    install(FILES packaging/copyright ${_block_gz_dir}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/blocktools COMPONENT gui)
  endif()
endif()

# ---- Debian packages --------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME blocktools)
set(CPACK_PACKAGE_VENDOR "blocktools")
set(CPACK_PACKAGE_CONTACT
  "Seed 9418d6c6 maintainers <maintainers@users.noreply.c-seed-9418d6c6.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Debian's strip removes the .comment and .note sections as well; CPack's
# strip does not, so the programs are stripped that way at install time
# (below) instead.
set(CPACK_STRIP_FILES OFF)
# Library dependencies come from dpkg-shlibdeps, for each package apart.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME blocktools-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
  "command-line tool for block archives (verdata.mul, patchdata.mul)\n\
blockarc patches a game folder's verdata.mul with patchdata.mul, repairs,\n\
checks and reports on a block archive, and lists, extracts, builds and\n\
compares archives. It needs no graphical environment.")
if(_block_gui_programs)
  list(APPEND CPACK_COMPONENTS_ALL gui)
  set(CPACK_DEBIAN_GUI_PACKAGE_NAME blocktools)
  set(CPACK_DEBIAN_GUI_DESCRIPTION
    "patcher and repair tool for block archives (verdata.mul, patchdata.mul)\n\
blockgraft merges patchdata.mul into the verdata.mul of a game folder;\n\
blockmend reports on and repairs a block archive. Both are small desktop\n\
programs; the command-line tool blockarc comes with blocktools-cli.")
  # What dpkg-shlibdeps cannot see: the command-line package, the Qt
  # platform plugins, which Qt loads at run time, and the font the dialogs
  # are laid out in.
  set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS
    "blocktools-cli (= ${PROJECT_VERSION}), qt6-qpa-plugins, fonts-liberation")
endif()

if(NOT WIN32)
  find_program(BLOCK_STRIP NAMES strip)
  if(BLOCK_STRIP)
    foreach(program blockarc ${_block_gui_programs})
      if(program STREQUAL "blockarc")
        set(_component cli)
      else()
        set(_component gui)
      endif()
      install(CODE "
        if(CMAKE_INSTALL_CONFIG_NAME MATCHES \"^(Release|MinSizeRel)$\")
          execute_process(COMMAND \"${BLOCK_STRIP}\" --remove-section=.comment
            --remove-section=.note --strip-unneeded
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\")
        endif()" COMPONENT ${_component})
    endforeach()
  endif()
endif()
include(CPack)
