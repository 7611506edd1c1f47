; The Windows installer of blocktools, built by scripts/package-windows with
; Debian's makensis:
;
;   makensis -DVERSION=<version> -DSTAGE=<folder with the files> -DICON=<.ico>
;            -DBITMAP=<164 x 314 .bmp> -DOUTFILE=<exe> blocktools.nsi
;
; Installs blockarc.exe, blockgraft.exe, blockmend.exe, the README, the
; licence and the third-party notices, for all users (Program Files, needs
; administrator rights) or for the current user only (the user's own
; programs folder, no administrator rights), as the user chooses; puts
; shortcuts to the two desktop programs in the Start menu, optionally adds
; the folder to the user's PATH, and registers an uninstaller with Windows
; that undoes all of it.
;
; Command line: /S installs silently; /D=<folder> chooses the folder;
; /AllUsers or /CurrentUser chooses who it is for (without one: all users
; when the user may, else the current user); /AddToPath adds the folder to
; the user's PATH. The uninstaller takes /S.

; The programs are 64-bit, and so is the installer (it runs where they run).
Target amd64-unicode
SetCompressor /SOLID lzma

!define PRODUCT "blocktools"
!define PUBLISHER "The blocktools maintainers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\blocktools"
!define SETTINGS_KEY "Software\blocktools"

; Who the installation is for: the choice page, /AllUsers and /CurrentUser,
; and the uninstaller finds the mode again from where it was registered.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "blocktools"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${SETTINGS_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallDir"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${SETTINGS_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallDir"
!include "MultiUser.nsh"
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "WinMessages.nsh"

Name "blocktools ${VERSION}"
OutFile "${OUTFILE}"
; Where "Nullsoft Install System" would show.
BrandingText "blocktools ${VERSION}"

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "blocktools"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "blocktools installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${BITMAP}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!define MUI_WELCOMEPAGE_TEXT "This installs blocktools ${VERSION}:$\r$\n$\r$\n\
BlockGraft, which patches a game folder's verdata.mul with patchdata.mul;$\r$\n\
BlockMend, which reports on and repairs a block archive;$\r$\n\
blockarc, both of them and more on the command line.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\blockmend.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start BlockMend"
!define MUI_FINISHPAGE_RUN_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; --- PATH ------------------------------------------------------------------
; The user's own PATH (HKCU\Environment), a list separated by ";". A value
; too long for the installer's strings is left alone rather than cut short.

!define /math PATH_LIMIT ${NSIS_MAX_STRLEN} - 1

; Adds $R0 (a folder) to the user's PATH unless it is already there.
Function AddToUserPath
  Push $R1
  Push $R2
  ClearErrors
  ReadRegStr $R1 HKCU "Environment" "Path"
  StrLen $R2 $R1
  ; A value that filled the string may have been cut when it was read.
  ${If} $R2 >= ${PATH_LIMIT}
    DetailPrint "Your PATH is too long to change here: add $R0 to it yourself."
    Goto done
  ${EndIf}
  Push $R0
  Call PathHolds
  Pop $R2
  ${If} $R2 == 1
    Goto done
  ${EndIf}
  ${If} $R1 == ""
    StrCpy $R1 "$R0"
  ${Else}
    StrCpy $R2 $R1 1 -1
    ${If} $R2 == ";"
      StrCpy $R1 "$R1$R0"
    ${Else}
      StrCpy $R1 "$R1;$R0"
    ${EndIf}
  ${EndIf}
  WriteRegExpandStr HKCU "Environment" "Path" $R1
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
done:
  Pop $R2
  Pop $R1
FunctionEnd

; With $R1 the PATH and the folder on the stack: 1 when one of the PATH's
; entries is the folder (letter case ignored, a trailing "\" too), else 0.
Function PathHolds
  Exch $R3   ; the folder
  Push $R4   ; what is left of the PATH
  Push $R5   ; one entry
  Push $R6
  Push $R7
  StrCpy $R4 $R1
  StrCpy $R6 0
  ${Do}
    ${If} $R4 == ""
      ${Break}
    ${EndIf}
    ; The first entry of $R4 into $R5, the rest into $R4.
    StrCpy $R7 0
    ${Do}
      StrCpy $R5 $R4 1 $R7
      ${If} $R5 == ";"
      ${OrIf} $R5 == ""
        ${Break}
      ${EndIf}
      IntOp $R7 $R7 + 1
    ${Loop}
    StrCpy $R5 $R4 $R7
    IntOp $R7 $R7 + 1
    StrCpy $R4 $R4 "" $R7
    ${If} $R5 == $R3
    ${OrIf} $R5 == "$R3\"
      StrCpy $R6 1
      ${Break}
    ${EndIf}
  ${Loop}
  StrCpy $R3 $R6
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Exch $R3
FunctionEnd

; Takes every entry that is $R0 out of the user's PATH; the others stay as
; they were, in their order.
Function un.RemoveFromUserPath
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  ClearErrors
  ReadRegStr $R1 HKCU "Environment" "Path"
  StrLen $R2 $R1
  ${If} $R2 >= ${PATH_LIMIT}
    DetailPrint "Your PATH is too long to change here: take $R0 out of it yourself."
    Goto done
  ${EndIf}
  StrCpy $R2 ""   ; the PATH being rebuilt
  StrCpy $R3 $R1  ; what is left to read
  ${Do}
    ${If} $R3 == ""
      ${Break}
    ${EndIf}
    StrCpy $R5 0
    ${Do}
      StrCpy $R4 $R3 1 $R5
      ${If} $R4 == ";"
      ${OrIf} $R4 == ""
        ${Break}
      ${EndIf}
      IntOp $R5 $R5 + 1
    ${Loop}
    StrCpy $R4 $R3 $R5
    IntOp $R5 $R5 + 1
    StrCpy $R3 $R3 "" $R5
    ${If} $R4 == $R0
    ${OrIf} $R4 == "$R0\"
      ${Continue}
    ${EndIf}
    ${If} $R2 == ""
      StrCpy $R2 $R4
    ${Else}
      StrCpy $R2 "$R2;$R4"
    ${EndIf}
  ${Loop}
  ${If} $R2 != $R1
    ${If} $R2 == ""
      DeleteRegValue HKCU "Environment" "Path"
    ${Else}
      WriteRegExpandStr HKCU "Environment" "Path" $R2
    ${EndIf}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
  ${EndIf}
done:
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
FunctionEnd

; --- Sections --------------------------------------------------------------

Section "blocktools" SectionPrograms
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${STAGE}\blockarc.exe"
  File "${STAGE}\blockgraft.exe"
  File "${STAGE}\blockmend.exe"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\THIRD-PARTY-NOTICES.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcuts go where the mode says: every user's Start menu, or this
  ; user's. BlockGraft asks for the game folder (and remembers it), so its
  ; "Start in" does not matter.
  CreateDirectory "$SMPROGRAMS\blocktools"
  CreateShortCut "$SMPROGRAMS\blocktools\BlockMend.lnk" "$INSTDIR\blockmend.exe" "" "$INSTDIR\blockmend.exe" 0 \
    SW_SHOWNORMAL "" "Report on and repair a block archive"
  CreateShortCut "$SMPROGRAMS\blocktools\BlockGraft.lnk" "$INSTDIR\blockgraft.exe" "--choose-folder" \
    "$INSTDIR\blockgraft.exe" 0 SW_SHOWNORMAL "" "Patch the game's verdata.mul with patchdata.mul"
  CreateShortCut "$SMPROGRAMS\blocktools\Uninstall blocktools.lnk" "$INSTDIR\uninstall.exe" \
    "/$MultiUser.InstallMode"

  ; SHCTX is HKLM for all users, HKCU for the current user (MultiUser.nsh
  ; sets the shell context).
  WriteRegStr SHCTX "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "blocktools"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\blockmend.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ; What the files take, in KiB, as "Apps & features" shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section /o "Add the folder of blockarc.exe to my PATH" SectionPath
  StrCpy $R0 "$INSTDIR"
  Call AddToUserPath
  WriteRegDWORD SHCTX "${SETTINGS_KEY}" "AddedToPath" 1
SectionEnd

Function .onInit
  SetRegView 64
  !insertmacro MULTIUSER_INIT
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AddToPath" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SectionPath}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Uninstall"
  ReadRegDWORD $0 SHCTX "${SETTINGS_KEY}" "AddedToPath"
  ${If} $0 == 1
    StrCpy $R0 "$INSTDIR"
    Call un.RemoveFromUserPath
  ${EndIf}
  Delete "$INSTDIR\blockarc.exe"
  Delete "$INSTDIR\blockgraft.exe"
  Delete "$INSTDIR\blockmend.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\blocktools\BlockMend.lnk"
  Delete "$SMPROGRAMS\blocktools\BlockGraft.lnk"
  Delete "$SMPROGRAMS\blocktools\Uninstall blocktools.lnk"
  RMDir "$SMPROGRAMS\blocktools"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  DeleteRegKey SHCTX "${SETTINGS_KEY}"
SectionEnd
