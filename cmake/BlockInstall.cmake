# What `cmake --install` puts where, and the Debian package that CPack makes
# of it (scripts/package).
#
#   bin/blockarc, bin/blockgraft, bin/blockmend      (the last two with the GUI)
#   share/applications/blockgraft.desktop, blockmend.desktop
#   share/mime/packages/blocktools.xml   (the block archive type, *.mul)
#   share/icons/hicolor/{32x32,128x128}/apps/blocktools.png
#   share/man/man1/blockarc.1
#   share/bash-completion/completions/blockarc
#
# Included from the top-level CMakeLists.txt after every target is defined.

include(GNUInstallDirs)

install(TARGETS blockarc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(_block_gui_programs "")
foreach(program blockgraft blockmend)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND _block_gui_programs ${program})
  endif()
endforeach()

if(NOT WIN32)
  install(FILES packaging/blockarc.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES cli/completion/blockarc.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME blockarc)

  if(_block_gui_programs)
    foreach(program IN LISTS _block_gui_programs)
      install(FILES packaging/${program}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    endforeach()
    install(FILES packaging/blocktools-mime.xml
      DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME blocktools.xml)
    # Both programs show the same picture; the 32 x 32 one is the programs'
    # own icon 128, the larger one the same drawing at scale 4
    # (packaging/icons/make_icons.py).
    install(FILES blockgraft/resources/icon128.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME blocktools.png)
    install(FILES packaging/icons/blocktools-128.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME blocktools.png)
  endif()
endif()

# ---- Debian package -------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME blocktools)
set(CPACK_PACKAGE_VENDOR "blocktools")
set(CPACK_PACKAGE_CONTACT "blocktools maintainers <blocktools@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "patcher and repair tool for block archives (verdata.mul, patchdata.mul)")
set(CPACK_PACKAGE_DESCRIPTION
  "blockgraft merges patchdata.mul into the verdata.mul of a game folder;\n\
blockmend reports on and repairs a block archive; blockarc does both from\n\
the command line and lists, extracts, builds and compares archives.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# Library dependencies (libqt6widgets6, libqt6gui6, libqt6core6, libstdc++6,
# libc6) come from dpkg-shlibdeps; what it cannot see is named here: the Qt
# platform plugins, which Qt loads at run time, and the font the dialogs
# are laid out in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(_block_gui_programs)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-liberation")
endif()
include(CPack)
