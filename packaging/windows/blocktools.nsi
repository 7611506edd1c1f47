; The Windows installer of blocktools, built by scripts/package-windows with
; Debian's makensis:
;
;   makensis -DVERSION=<version> -DSTAGE=<folder with the files> -DOUTFILE=<exe> blocktools.nsi
;
; Installs blockarc.exe, blockgraft.exe, blockmend.exe, the README and the
; licence (when there is one) into Program Files\blocktools, puts shortcuts
; to the two desktop programs in the Start menu, and registers an
; uninstaller with Windows. /S installs silently; /D=<folder> chooses the
; folder.

; The programs are 64-bit, and so is the installer (it runs where they run).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"

Name "blocktools ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\blocktools"
InstallDirRegKey HKLM "Software\blocktools" "InstallDir"

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "blocktools"
VIAddVersionKey /LANG=1033 "FileDescription" "blocktools installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "blocktools maintainers"

!define MUI_ICON "${STAGE}\blocktools.ico"
!define MUI_UNICON "${STAGE}\blocktools.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\blocktools"

Function .onInit
  SetRegView 64
FunctionEnd

Section "blocktools"
  SetOutPath "$INSTDIR"
  File "${STAGE}\blockarc.exe"
  File "${STAGE}\blockgraft.exe"
  File "${STAGE}\blockmend.exe"
  File "${STAGE}\README.txt"
  !if /FileExists "${STAGE}\LICENSE.txt"
    File "${STAGE}\LICENSE.txt"
  !endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; blockgraft works on the current directory, which must be the game
  ; folder: the user sets the shortcut's "Start in" to it (the shortcut's
  ; comment says so).
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\blocktools"
  CreateShortCut "$SMPROGRAMS\blocktools\BlockMend.lnk" "$INSTDIR\blockmend.exe" "" "$INSTDIR\blockmend.exe" 0 \
    SW_SHOWNORMAL "" "Report on and repair a block archive"
  CreateShortCut "$SMPROGRAMS\blocktools\BlockGraft.lnk" "$INSTDIR\blockgraft.exe" "--choose-folder" "$INSTDIR\blockgraft.exe" 0 \
    SW_SHOWNORMAL "" "Patch the verdata.mul of a game folder"
  CreateShortCut "$SMPROGRAMS\blocktools\Uninstall blocktools.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "Software\blocktools" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "blocktools"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "blocktools maintainers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\blockmend.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\blockarc.exe"
  Delete "$INSTDIR\blockgraft.exe"
  Delete "$INSTDIR\blockmend.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  SetShellVarContext all
  Delete "$SMPROGRAMS\blocktools\BlockMend.lnk"
  Delete "$SMPROGRAMS\blocktools\BlockGraft.lnk"
  Delete "$SMPROGRAMS\blocktools\Uninstall blocktools.lnk"
  RMDir "$SMPROGRAMS\blocktools"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\blocktools"
SectionEnd
