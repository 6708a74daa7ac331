; Setup program of the Corvane virtual camera: both filters, the control program, its
; command-line companion and the pictures, in one directory under Program Files.
;
; makensis -DBIN32=<32-bit build dir> -DBIN64=<64-bit build dir> -DASSETS=<pictures dir>
;          -DICON=<corvane.ico> -DOUTFILE=<setup.exe> corvane.nsi
;
; The version comes from the build (corva_version.nsh, generated from project(VERSION)).
;
; Nothing of an installation is touched before everything it replaces or removes can be
; replaced or removed. Interactively, setup and uninstall name the applications that use the
; camera and offer Retry and Cancel; Cancel leaves the installation as it was. Silently, files in
; use are replaced or removed at the next restart, the old ones keep working until then, and the
; exit code is 3010 (restart needed). New files arrive under temporary names and are swapped in
; by a rename, so that a registered filter stays loadable throughout.
;
;
; The Media Foundation camera (Windows 11's software cameras, for applications that find cameras
; only there) is an option, off by default: the page of components or /MFCAMERA on the command
; line. Its files are always installed; the option registers it. Where the system has no
; software cameras, setup says so and goes on.
;
; Applications see 1 to 4 cameras ("Corvane虚拟摄像头", "Corvane虚拟摄像头 2", ...): a page, or
; /CAMERAS=N on the command line; an upgrade keeps the number it finds.
;
; Exit codes: 0 done; 3010 done, a restart completes it; 1 cancelled; 2 a wrong command line
; (/CAMERAS outside 1 to 4); 3 the camera could not be registered; 4 a file could not be written.

Unicode true
!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "nsDialogs.nsh"
!include "${BIN32}\corva_version.nsh"

!define PRODUCT "Corvane Camera"
!define PUBLISHER "Corvane"
!define REGKEY "Software\Corvane\Camera"
!define USERKEY "Software\Corvane\ZOZevazor"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\CorvaneCamera"
!define RUNONCEKEY "Software\Microsoft\Windows\CurrentVersion\RunOnce"
!define SHORTCUT "$SMPROGRAMS\Corvane Camera.lnk"
; The suffix under which new files wait to be swapped in.
!define NEW ".corva-new"
!define EXIT_CANCELLED 1
!define EXIT_USAGE 2
!define EXIT_NOT_REGISTERED 3
!define EXIT_WRITE_FAILED 4
!define EXIT_RESTART 3010
; ZOZctl mfcamera's answer where the system has no software cameras.
!define EXIT_NEEDS_WINDOWS_11 13

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION} Setup"
UninstallCaption "${PRODUCT} ${VERSION} Uninstall"
BrandingText "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Corvane Camera"
InstallDirRegKey HKLM "${UNINSTKEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (C) ${PUBLISHER}"

; 1 when something waits for the next restart.
Var Restart
; 1 when a control program ran before it was closed for the installation.
Var ControlWasRunning
; How many cameras applications see, 1 to 4 (the value "Cameras" that the filters read).
Var Cameras
Var CamerasList

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TITLE "Welcome to the ${PRODUCT} ${VERSION} Setup"
!define MUI_WELCOMEPAGE_TEXT "This installs the Corvane virtual camera: every application that \
  lists cameras (video chat, recording, conferencing) can then choose $\"Corvane虚拟摄像头$\".$\r$\n$\r$\n\
  An installed camera is upgraded in place. Applications that use the camera now should be \
  closed first; Setup names them if they are still open.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_COMPONENTSPAGE_TEXT_TOP "The camera is always installed. Applications that find \
  cameras only through Media Foundation (the Camera app, store apps) see it too once the Media \
  Foundation camera is chosen; that needs Windows 11."
!insertmacro MUI_PAGE_COMPONENTS
Page custom CamerasPage CamerasPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "The camera is installed"
!define MUI_FINISHPAGE_TEXT "To use it, open the camera settings of your application and choose \
  $\"Corvane虚拟摄像头$\" (or $\"Corvane虚拟摄像头 2$\" and so on, with several cameras). \
  The control program opens with it: there you choose what the camera shows (a film, a picture, part of the screen or another camera).$\r$\n$\r$\n\
  Applications that were open during the installation find the camera once they are started again.$\r$\n$\r$\n\
  To test the camera, CorvaRecord.exe in the installation folder records it as any application \
  would: $\"CorvaRecord --seconds 5 --out %TEMP%\test.avi$\"."
!define MUI_FINISHPAGE_RUN "$INSTDIR\ZOZevazor.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Open the control program"
!define MUI_FINISHPAGE_REBOOTLATER_DEFAULT
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_UNFINISHPAGE_NOAUTOCLOSE
!define MUI_FINISHPAGE_REBOOTLATER_DEFAULT
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"

; Both bitnesses of the in-use helper, for the installer and for the uninstaller.
!macro ExtractHelpers
  InitPluginsDir
  File "/oname=$PLUGINSDIR\CorvaInUse.exe" "${BIN32}\installer\CorvaInUse.exe"
  File "/oname=$PLUGINSDIR\CorvaInUse64.exe" "${BIN64}\installer\CorvaInUse.exe"
!macroend

; Appends FILE to $R9 when it exists and cannot be opened for writing: a program runs from it,
; an application has it loaded, or someone holds it open without sharing.
!macro CheckBusy FILE
  ${If} ${FileExists} "$INSTDIR\${FILE}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${FILE}" a
    ${If} ${Errors}
      StrCpy $R9 "$R9 ${FILE}"
    ${Else}
      FileClose $0
    ${EndIf}
  ${EndIf}
!macroend

!macro InUseFunctions UN
  ; $R9: the files of the installation that are in use, except the control program's, which
  ; is closed rather than waited for.
  Function ${UN}FindBusy
    StrCpy $R9 ""
    !insertmacro CheckBusy "CorvaCap.AX"
    !insertmacro CheckBusy "CorvaCap64.AX"
    !insertmacro CheckBusy "ZOZctl.exe"
    !insertmacro CheckBusy "CorvaRecord.exe"
    !insertmacro CheckBusy "CorvaFeed.dll"
    !insertmacro CheckBusy "CorvaFeed64.dll"
    !insertmacro CheckBusy "bg.jpg"
    !insertmacro CheckBusy "FileNotFound.jpg"
    !insertmacro CheckBusy "FileError.jpg"
    !insertmacro CheckBusy "CorvaMF.dll"
    !insertmacro CheckBusy "CorvaMF64.dll"
    !insertmacro CheckBusy "CorvaTwin.exe"
  FunctionEnd

  ; $R8: the applications that use the installation, one a line; with $R7 = 1 the control
  ; program counts too.
  Function ${UN}NameUsers
    ${If} $R7 == 1
      StrCpy $2 ""
    ${Else}
      StrCpy $2 "--except ZOZevazor.exe"
    ${EndIf}
    nsExec::ExecToStack '"$PLUGINSDIR\CorvaInUse.exe" $2 "$INSTDIR"'
    Pop $0
    Pop $R8
    ${If} ${RunningX64}
      nsExec::ExecToStack '"$PLUGINSDIR\CorvaInUse64.exe" $2 "$INSTDIR"'
      Pop $0
      Pop $1
      StrCpy $R8 "$R8$1"
    ${EndIf}
  FunctionEnd

  ; Interactive: asks until nothing of the installation is in use, or quits on Cancel with
  ; nothing changed. Silent: notes what is in use, for the log; those files wait for a restart.
  Function ${UN}WaitUntilFree
    ${Do}
      Call ${UN}FindBusy
      ${If} $R9 == ""
        ${Break}
      ${EndIf}
      DetailPrint "In use:$R9"
      ${If} ${Silent}
        ${Break}
      ${EndIf}
      StrCpy $R7 0
      Call ${UN}NameUsers
      ${If} $R8 == ""
        StrCpy $R8 "(files in use:$R9)$\r$\n"
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "The camera is in use by:$\r$\n$\r$\n$R8$\r$\n\
        Close these applications, then choose Retry.$\r$\n\
        Cancel leaves the installed camera as it is." /SD IDCANCEL IDRETRY retry
      SetErrorLevel ${EXIT_CANCELLED}
      Quit
      retry:
    ${Loop}
  FunctionEnd

  ; Control programs that cameras started keep running until they are closed; their program
  ; file can be neither replaced nor removed while they do. Interactively a control program
  ; that will not end is named like the applications above.
  Function ${UN}CloseControlPrograms
    ${Do}
      StrCpy $1 0
      ${Do}
        FindWindow $0 "CorvaneZOZevazor"
        ${If} $0 == 0
          ${Break}
        ${EndIf}
        StrCpy $ControlWasRunning 1
        SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
        Sleep 100
        IntOp $1 $1 + 1
      ${LoopUntil} $1 >= 50
      ; A program that is still ending holds its file for a moment.
      StrCpy $1 0
      ${Do}
        StrCpy $R9 ""
        !insertmacro CheckBusy "ZOZevazor.exe"
        ${If} $R9 == ""
        ${OrIf} $1 >= 50
          ${Break}
        ${EndIf}
        Sleep 200
        IntOp $1 $1 + 1
      ${Loop}
      ${If} $R9 == ""
      ${OrIf} ${Silent}
        ${Break}
      ${EndIf}
      StrCpy $R7 1
      Call ${UN}NameUsers
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "The control program does not close:$\r$\n$\r$\n\
        $R8$\r$\nClose it, then choose Retry.$\r$\nCancel leaves the installed camera as it is." \
        /SD IDCANCEL IDRETRY retry
      SetErrorLevel ${EXIT_CANCELLED}
      Quit
      retry:
    ${Loop}
  FunctionEnd
!macroend
!insertmacro InUseFunctions ""
!insertmacro InUseFunctions "un."

; Puts FILE${NEW} in the place of FILE by one rename. When FILE is in use, the rename waits
; for the next restart and the old FILE stays until then.
!macro SwapIn FILE
  System::Call 'kernel32::MoveFileExW(w "$INSTDIR\${FILE}${NEW}", w "$INSTDIR\${FILE}", i ${MOVEFILE_REPLACE_EXISTING}) i .r0'
  ${If} $0 == 0
    System::Call 'kernel32::MoveFileExW(w "$INSTDIR\${FILE}${NEW}", w "$INSTDIR\${FILE}", i ${MOVEFILE_REPLACE_AT_RESTART}) i .r0'
    ${If} $0 == 0
      DetailPrint "${FILE} could not be replaced"
      MessageBox MB_ICONSTOP "${FILE} could not be replaced." /SD IDOK
      SetErrorLevel ${EXIT_WRITE_FAILED}
      Abort
    ${EndIf}
    DetailPrint "${FILE} is in use: it is replaced at the next restart"
    StrCpy $Restart 1
    SetRebootFlag true
  ${EndIf}
!macroend
!define MOVEFILE_REPLACE_EXISTING 1
; MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT
!define MOVEFILE_REPLACE_AT_RESTART 5

; Extracts SOURCE as FILE${NEW}; a failure leaves the installation as it was.
!macro Stage SOURCE FILE
  ClearErrors
  File "/oname=$INSTDIR\${FILE}${NEW}" "${SOURCE}"
  ${If} ${Errors}
    Call DropStaged
    MessageBox MB_ICONSTOP "${FILE} could not be written to $INSTDIR." /SD IDOK
    SetErrorLevel ${EXIT_WRITE_FAILED}
    Abort
  ${EndIf}
!macroend

!macro DeleteStaged FILE
  Delete "$INSTDIR\${FILE}${NEW}"
!macroend

; regsvr32 of the given bitness on a module; a failure aborts the installation.
!macro Register BITS FILE
  ${If} ${BITS} == 64
    ${DisableX64FSRedirection}
  ${EndIf}
  ExecWait '"$SYSDIR\regsvr32.exe" /s "${FILE}"' $0
  ${If} ${BITS} == 64
    ${EnableX64FSRedirection}
  ${EndIf}
  ${If} $0 != 0
    DetailPrint "regsvr32 (${BITS}-bit) failed on ${FILE}: $0"
    SetErrors
  ${EndIf}
!macroend

; Takes back a command that an earlier setup or uninstall left for the next restart.
!macro CancelRunAtRestart NAME
  ${If} ${RunningX64}
    SetRegView 64
    DeleteRegValue HKLM "${RUNONCEKEY}" "${NAME}"
  ${EndIf}
  SetRegView 32
  DeleteRegValue HKLM "${RUNONCEKEY}" "${NAME}"
!macroend

!macro Unregister BITS FILE
  ${If} ${FileExists} "${FILE}"
    ${If} ${BITS} == 64
      ${DisableX64FSRedirection}
    ${EndIf}
    ExecWait '"$SYSDIR\regsvr32.exe" /s /u "${FILE}"'
    ${If} ${BITS} == 64
      ${EnableX64FSRedirection}
    ${EndIf}
  ${EndIf}
!macroend

; A command for the next start of the system (RunOnce, in the native view of the registry).
!macro RunAtRestart NAME COMMAND
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  WriteRegStr HKLM "${RUNONCEKEY}" "${NAME}" '${COMMAND}'
  SetRegView 32
!macroend

; The path of the system's own tools of a bitness, as a command at restart sees them.
!macro SystemTool BITS VAR
  ${If} ${RunningX64}
  ${AndIf} ${BITS} == 32
    StrCpy ${VAR} "$WINDIR\SysWOW64"
  ${Else}
    StrCpy ${VAR} "$WINDIR\System32"
  ${EndIf}
!macroend

; The filters read "Install" from their own registry view.
!macro WriteInstallValue
  SetRegView 32
  WriteRegStr HKLM "${REGKEY}" "Install" "$INSTDIR"
  ${If} ${RunningX64}
    SetRegView 64
    WriteRegStr HKLM "${REGKEY}" "Install" "$INSTDIR"
  ${EndIf}
  SetRegView 32
!macroend

!macro DeleteOurKeys
  SetRegView 32
  DeleteRegKey HKLM "${REGKEY}"
  DeleteRegKey /ifempty HKLM "Software\Corvane"
  DeleteRegKey HKLM "${UNINSTKEY}"
  ${If} ${RunningX64}
    SetRegView 64
    DeleteRegKey HKLM "${REGKEY}"
    DeleteRegKey /ifempty HKLM "Software\Corvane"
    DeleteRegKey HKLM "${UNINSTKEY}"
  ${EndIf}
  SetRegView 32
!macroend

; The settings of the user who uninstalls: the control program's (recent files, playback and
; picture settings) and whatever the camera keeps for the user.
!macro DeleteUserSettings
  SetRegView 32
  DeleteRegKey HKCU "${USERKEY}"
  DeleteRegKey HKCU "${REGKEY}"
  DeleteRegKey /ifempty HKCU "Software\Corvane"
  ${If} ${RunningX64}
    SetRegView 64
    DeleteRegKey HKCU "${USERKEY}"
    DeleteRegKey HKCU "${REGKEY}"
    DeleteRegKey /ifempty HKCU "Software\Corvane"
  ${EndIf}
  SetRegView 32
!macroend

Function .onInit
  ${IfNot} ${RunningX64}
    StrCpy $INSTDIR "$PROGRAMFILES\Corvane Camera"
  ${EndIf}
  StrCpy $Restart 0
  StrCpy $ControlWasRunning 0
  ; An upgrade keeps the number of cameras of the installation.
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  ReadRegDWORD $Cameras HKLM "${REGKEY}" "Cameras"
  SetRegView 32
  ${If} $Cameras < 1
  ${OrIf} $Cameras > 4
    StrCpy $Cameras 1
  ${EndIf}
  Call ChooseOptions
FunctionEnd

Function CamerasPage
  !insertmacro MUI_HEADER_TEXT "Cameras" "How many cameras applications can choose from"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 48u "Each camera shows a source of its own: a film in one \
    application, the screen in another. The first is $\"Corvane虚拟摄像头$\", the others are \
    $\"Corvane虚拟摄像头 2$\" and so on. The number can be changed later with \
    $\"ZOZctl cameras N$\" (as an administrator)."
  Pop $0
  ${NSD_CreateLabel} 0 56u 80u 12u "Number of cameras:"
  Pop $0
  ${NSD_CreateDropList} 84u 54u 40u 80u ""
  Pop $CamerasList
  ${NSD_CB_AddString} $CamerasList "1"
  ${NSD_CB_AddString} $CamerasList "2"
  ${NSD_CB_AddString} $CamerasList "3"
  ${NSD_CB_AddString} $CamerasList "4"
  ${NSD_CB_SelectString} $CamerasList $Cameras
  nsDialogs::Show
FunctionEnd

Function CamerasPageLeave
  ${NSD_GetText} $CamerasList $Cameras
FunctionEnd

; The applications that used the camera keep a control program: the one that was closed for
; the installation starts again, from the installation (new or, after a failure, old).
Function StartControlProgramAgain
  ${If} $ControlWasRunning == 1
  ${AndIf} ${FileExists} "$INSTDIR\ZOZevazor.exe"
    Exec '"$INSTDIR\ZOZevazor.exe"'
    StrCpy $ControlWasRunning 0
  ${EndIf}
FunctionEnd

Function .onInstFailed
  Call StartControlProgramAgain
FunctionEnd

; An uninstall or an upgrade that waits for a restart has left deletions and renames of the
; installation's files, and commands, for that restart; run after this installation they
; would undo it (the files deleted, the keys removed, an old rename over a new file). Called
; once every new file is staged and before any is swapped in. A failure leaves the installed
; files as they were.
Function CancelPendingOperations
  File "/oname=$PLUGINSDIR\CorvaPending.exe" "${BIN32}\installer\CorvaPending.exe"
  nsExec::ExecToStack '"$PLUGINSDIR\CorvaPending.exe" "$INSTDIR"'
  Pop $0
  Pop $1
  ${If} $1 != ""
    DetailPrint $1
  ${EndIf}
  ${If} $0 != 0
    Call DropStaged
    DetailPrint "The operations pending a restart could not be cancelled ($0)"
    MessageBox MB_ICONSTOP "Changes that wait for the next restart of Windows would undo this \
      installation and could not be cancelled. Restart Windows, then run Setup again." /SD IDOK
    SetErrorLevel ${EXIT_WRITE_FAILED}
    Abort
  ${EndIf}
  !insertmacro CancelRunAtRestart "CorvaneCameraKeys32"
  !insertmacro CancelRunAtRestart "CorvaneCameraKeys64"
  !insertmacro CancelRunAtRestart "CorvaneCamera32"
  !insertmacro CancelRunAtRestart "CorvaneCamera64"
FunctionEnd

Function DropStaged
  !insertmacro DeleteStaged "CorvaCap.AX"
  !insertmacro DeleteStaged "CorvaCap64.AX"
  !insertmacro DeleteStaged "ZOZevazor.exe"
  !insertmacro DeleteStaged "ZOZctl.exe"
  !insertmacro DeleteStaged "CorvaRecord.exe"
  !insertmacro DeleteStaged "CorvaFeed.dll"
  !insertmacro DeleteStaged "CorvaFeed64.dll"
  !insertmacro DeleteStaged "corva_feed.h"
  !insertmacro DeleteStaged "send_frames.c"
  !insertmacro DeleteStaged "bg.jpg"
  !insertmacro DeleteStaged "FileNotFound.jpg"
  !insertmacro DeleteStaged "FileError.jpg"
  !insertmacro DeleteStaged "CorvaMF.dll"
  !insertmacro DeleteStaged "CorvaMF64.dll"
  !insertmacro DeleteStaged "CorvaTwin.exe"
  !insertmacro DeleteStaged "Uninstall.exe"
FunctionEnd

Section "Camera" SecCamera
  SectionIn RO
  !insertmacro ExtractHelpers
  Call WaitUntilFree
  Call CloseControlPrograms

  ; Everything new first, under temporary names.
  CreateDirectory "$INSTDIR"
  SetOutPath "$INSTDIR"
  !insertmacro Stage "${BIN32}\filter\CorvaCap.AX" "CorvaCap.AX"
  ${If} ${RunningX64}
    !insertmacro Stage "${BIN64}\filter\CorvaCap64.AX" "CorvaCap64.AX"
  ${EndIf}
  !insertmacro Stage "${BIN32}\controller\ZOZevazor.exe" "ZOZevazor.exe"
  !insertmacro Stage "${BIN32}\controller\ZOZctl.exe" "ZOZctl.exe"
  ; A capture application to test the camera with.
  !insertmacro Stage "${BIN32}\tools\CorvaRecord.exe" "CorvaRecord.exe"
  ; The library for programs that send frames to the camera, its header and an example.
  !insertmacro Stage "${BIN32}\feed\CorvaFeed.dll" "CorvaFeed.dll"
  ${If} ${RunningX64}
    !insertmacro Stage "${BIN64}\feed\CorvaFeed64.dll" "CorvaFeed64.dll"
  ${EndIf}
  !insertmacro Stage "${ASSETS}\corva_feed.h" "corva_feed.h"
  !insertmacro Stage "${ASSETS}\send_frames.c" "send_frames.c"
  ; "bg.jpg" (start-up) and "BG.jpg" (background) name one file on Windows: the start-up
  ; picture serves as both.
  !insertmacro Stage "${ASSETS}\bg.jpg" "bg.jpg"
  !insertmacro Stage "${ASSETS}\FileNotFound.jpg" "FileNotFound.jpg"
  !insertmacro Stage "${ASSETS}\FileError.jpg" "FileError.jpg"
  ; The Media Foundation camera's source and the program that feeds it from the desktop.
  !insertmacro Stage "${BIN32}\mf\CorvaMF.dll" "CorvaMF.dll"
  ${If} ${RunningX64}
    !insertmacro Stage "${BIN64}\mf\CorvaMF64.dll" "CorvaMF64.dll"
  ${EndIf}
  !insertmacro Stage "${BIN32}\twin\CorvaTwin.exe" "CorvaTwin.exe"
  ClearErrors
  WriteUninstaller "$INSTDIR\Uninstall.exe${NEW}"
  ${If} ${Errors}
    Call DropStaged
    MessageBox MB_ICONSTOP "The uninstaller could not be written to $INSTDIR." /SD IDOK
    SetErrorLevel ${EXIT_WRITE_FAILED}
    Abort
  ${EndIf}

  Call CancelPendingOperations

  ; Then swapped in. An upgrade keeps the registration: it names the same files.
  !insertmacro SwapIn "CorvaCap.AX"
  StrCpy $R6 $Restart
  ${If} ${RunningX64}
    StrCpy $Restart 0
    !insertmacro SwapIn "CorvaCap64.AX"
    StrCpy $R5 $Restart
    IntOp $Restart $Restart | $R6
  ${EndIf}
  !insertmacro SwapIn "ZOZevazor.exe"
  !insertmacro SwapIn "ZOZctl.exe"
  !insertmacro SwapIn "CorvaRecord.exe"
  !insertmacro SwapIn "CorvaFeed.dll"
  ${If} ${RunningX64}
    !insertmacro SwapIn "CorvaFeed64.dll"
  ${EndIf}
  !insertmacro SwapIn "corva_feed.h"
  !insertmacro SwapIn "send_frames.c"
  !insertmacro SwapIn "bg.jpg"
  !insertmacro SwapIn "FileNotFound.jpg"
  !insertmacro SwapIn "FileError.jpg"
  !insertmacro SwapIn "CorvaMF.dll"
  ${If} ${RunningX64}
    !insertmacro SwapIn "CorvaMF64.dll"
  ${EndIf}
  !insertmacro SwapIn "CorvaTwin.exe"
  !insertmacro SwapIn "Uninstall.exe"

  !insertmacro WriteInstallValue
  ; Read by both filters from the 64-bit view: they register as many cameras.
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  WriteRegDWORD HKLM "${REGKEY}" "Cameras" $Cameras
  SetRegView 32
  ClearErrors
  !insertmacro Register 32 "$INSTDIR\CorvaCap.AX"
  ${If} ${RunningX64}
    !insertmacro Register 64 "$INSTDIR\CorvaCap64.AX"
  ${EndIf}
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "The camera could not be registered." /SD IDOK
    SetErrorLevel ${EXIT_NOT_REGISTERED}
    Abort
  ${EndIf}
  ; A filter that waits for the restart is registered again once it is in place.
  ${If} $R6 == 1
    !insertmacro SystemTool 32 $1
    !insertmacro RunAtRestart "CorvaneCamera32" '"$1\regsvr32.exe" /s "$INSTDIR\CorvaCap.AX"'
  ${EndIf}
  ${If} ${RunningX64}
  ${AndIf} $R5 == 1
    !insertmacro SystemTool 64 $1
    !insertmacro RunAtRestart "CorvaneCamera64" '"$1\regsvr32.exe" /s "$INSTDIR\CorvaCap64.AX"'
  ${EndIf}

  SetShellVarContext all
  CreateShortcut "${SHORTCUT}" "$INSTDIR\ZOZevazor.exe" "" "$INSTDIR\ZOZevazor.exe" 0 \
                 SW_SHOWNORMAL "" "Choose what the Corvane camera shows"
  SetShellVarContext current

  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\ZOZevazor.exe,0"
  WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTKEY}" "EstimatedSize" $1
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1
  SetRegView 32

  ${If} $Restart == 1
    DetailPrint "Restart Windows to complete the installation."
    SetErrorLevel ${EXIT_RESTART}
  ${EndIf}
  Call StartControlProgramAgain
SectionEnd

; Registers the source of both bitnesses (the camera service of 64-bit Windows is a 64-bit
; process) and the software camera; where the system has none, nothing of it stays.
Section /o "Media Foundation camera (Windows 11)" SecMFCamera
  ClearErrors
  !insertmacro Register 32 "$INSTDIR\CorvaMF.dll"
  ${If} ${RunningX64}
    !insertmacro Register 64 "$INSTDIR\CorvaMF64.dll"
  ${EndIf}
  nsExec::ExecToLog '"$INSTDIR\ZOZctl.exe" mfcamera install'
  Pop $0
  ${If} $0 == 0
    DetailPrint "The Media Foundation camera is registered."
  ${Else}
    !insertmacro Unregister 32 "$INSTDIR\CorvaMF.dll"
    ${If} ${RunningX64}
      !insertmacro Unregister 64 "$INSTDIR\CorvaMF64.dll"
    ${EndIf}
    ${If} $0 == ${EXIT_NEEDS_WINDOWS_11}
      DetailPrint "The Media Foundation camera needs Windows 11: it was not registered."
      MessageBox MB_ICONINFORMATION "The Media Foundation camera needs Windows 11; this system \
        has no software cameras. It was not registered. The camera itself is installed." /SD IDOK
    ${Else}
      DetailPrint "The Media Foundation camera could not be registered (ZOZctl: $0)."
      MessageBox MB_ICONEXCLAMATION "The Media Foundation camera could not be registered \
        (ZOZctl: $0). The camera itself is installed." /SD IDOK
    ${EndIf}
  ${EndIf}
SectionEnd

; /MFCAMERA chooses the Media Foundation camera for a silent installation (and ticks it on the
; page of components).
Function ChooseOptions
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/MFCAMERA" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecMFCamera}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/CAMERAS=" $R1
  ${IfNot} ${Errors}
    ${If} $R1 == "1"
    ${OrIf} $R1 == "2"
    ${OrIf} $R1 == "3"
    ${OrIf} $R1 == "4"
      StrCpy $Cameras $R1
    ${Else}
      MessageBox MB_ICONSTOP "/CAMERAS= takes a number of cameras from 1 to 4, not $\"$R1$\"." /SD IDOK
      SetErrorLevel ${EXIT_USAGE}
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

; Deletes a file of the installation; one in use goes at the next restart.
!macro Remove FILE
  ${If} ${FileExists} "$INSTDIR\${FILE}"
    ClearErrors
    Delete "$INSTDIR\${FILE}"
    ${If} ${Errors}
      Delete /REBOOTOK "$INSTDIR\${FILE}"
      DetailPrint "${FILE} is in use: it is removed at the next restart"
      StrCpy $Restart 1
    ${EndIf}
  ${EndIf}
!macroend

Function un.onInit
  StrCpy $Restart 0
FunctionEnd

Section "Uninstall"
  !insertmacro ExtractHelpers
  Call un.WaitUntilFree
  Call un.CloseControlPrograms

  !insertmacro Unregister 32 "$INSTDIR\CorvaCap.AX"
  ${If} ${RunningX64}
    !insertmacro Unregister 64 "$INSTDIR\CorvaCap64.AX"
  ${EndIf}
  ; The software camera goes first, while its source is still registered.
  ${If} ${FileExists} "$INSTDIR\ZOZctl.exe"
    nsExec::ExecToLog '"$INSTDIR\ZOZctl.exe" mfcamera remove'
    Pop $0
  ${EndIf}
  !insertmacro Unregister 32 "$INSTDIR\CorvaMF.dll"
  ${If} ${RunningX64}
    !insertmacro Unregister 64 "$INSTDIR\CorvaMF64.dll"
  ${EndIf}
  !insertmacro Remove "CorvaCap.AX"
  !insertmacro Remove "CorvaCap64.AX"
  !insertmacro Remove "ZOZevazor.exe"
  !insertmacro Remove "ZOZctl.exe"
  !insertmacro Remove "CorvaRecord.exe"
  !insertmacro Remove "CorvaFeed.dll"
  !insertmacro Remove "CorvaFeed64.dll"
  !insertmacro Remove "corva_feed.h"
  !insertmacro Remove "send_frames.c"
  !insertmacro Remove "bg.jpg"
  !insertmacro Remove "FileNotFound.jpg"
  !insertmacro Remove "FileError.jpg"
  !insertmacro Remove "CorvaMF.dll"
  !insertmacro Remove "CorvaMF64.dll"
  !insertmacro Remove "CorvaTwin.exe"
  ; Left by an upgrade that waits for a restart.
  !insertmacro Remove "CorvaCap.AX${NEW}"
  !insertmacro Remove "CorvaCap64.AX${NEW}"
  !insertmacro Remove "ZOZevazor.exe${NEW}"
  !insertmacro Remove "ZOZctl.exe${NEW}"
  !insertmacro Remove "CorvaRecord.exe${NEW}"
  !insertmacro Remove "CorvaFeed.dll${NEW}"
  !insertmacro Remove "CorvaFeed64.dll${NEW}"
  !insertmacro Remove "corva_feed.h${NEW}"
  !insertmacro Remove "send_frames.c${NEW}"
  !insertmacro Remove "bg.jpg${NEW}"
  !insertmacro Remove "FileNotFound.jpg${NEW}"
  !insertmacro Remove "FileError.jpg${NEW}"
  !insertmacro Remove "CorvaMF.dll${NEW}"
  !insertmacro Remove "CorvaMF64.dll${NEW}"
  !insertmacro Remove "CorvaTwin.exe${NEW}"
  !insertmacro Remove "Uninstall.exe${NEW}"
  ; Started as "Uninstall.exe _?=<dir>" the uninstaller runs from its own file, which it can
  ; only remove at the next restart; that alone needs no restart.
  ClearErrors
  Delete "$INSTDIR\Uninstall.exe"
  ${If} ${Errors}
    Delete /REBOOTOK "$INSTDIR\Uninstall.exe"
  ${EndIf}
  ClearErrors
  RMDir "$INSTDIR"
  ${If} ${Errors}
    RMDir /REBOOTOK "$INSTDIR"
  ${EndIf}

  SetShellVarContext all
  Delete "${SHORTCUT}"
  SetShellVarContext current
  !insertmacro DeleteOurKeys
  !insertmacro DeleteUserSettings
  ${If} $Restart == 1
    ; A filter that stays loaded until the restart stores its last file when its application
    ; closes; that key goes at the restart.
    !insertmacro SystemTool 32 $1
    !insertmacro RunAtRestart "CorvaneCameraKeys32" '"$1\reg.exe" delete "HKLM\${REGKEY}" /f'
    ${If} ${RunningX64}
      !insertmacro SystemTool 64 $1
      !insertmacro RunAtRestart "CorvaneCameraKeys64" '"$1\reg.exe" delete "HKLM\${REGKEY}" /f'
    ${EndIf}
    DetailPrint "Restart Windows to complete the removal."
    SetErrorLevel ${EXIT_RESTART}
  ${Else}
    SetRebootFlag false
  ${EndIf}
SectionEnd
