; Setup program of the Corvane virtual camera: both filters, the control program, its
; command-line companion and the pictures, in one directory under Program Files.
;
; makensis -DBIN32=<32-bit build dir> -DBIN64=<64-bit build dir> -DASSETS=<assets dir>
;          -DOUTFILE=<setup.exe> -DVERSION=<x.y.z> corvane.nsi

Unicode true
!include "x64.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

!ifndef VERSION
  !define VERSION "1.0.0"
!endif
!define PRODUCT "Corvane Camera"
!define REGKEY "Software\Corvane\Camera"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\CorvaneCamera"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Corvane Camera"
InstallDirRegKey HKLM "${UNINSTKEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Control programs that cameras started keep running until they are closed; their program
; file can be neither replaced nor removed while they do.
!macro CloseControlPrograms
  StrCpy $1 0
  ${Do}
    FindWindow $0 "CorvaneZOZevazor"
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
    Sleep 100
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 50
!macroend

; Deletes a file, waiting up to 10 s for a process that is still ending to let go of it.
!macro DeleteWhenFree FILE
  StrCpy $1 0
  ${Do}
    ClearErrors
    Delete "${FILE}"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    Sleep 200
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 50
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
  ${If} ${RunningX64}
    SetRegView 64
    DeleteRegKey HKLM "${REGKEY}"
    DeleteRegKey /ifempty HKLM "Software\Corvane"
    DeleteRegKey HKLM "${UNINSTKEY}"
  ${EndIf}
  SetRegView 32
  DeleteRegKey HKLM "${UNINSTKEY}"
!macroend

Function .onInit
  ${IfNot} ${RunningX64}
    StrCpy $INSTDIR "$PROGRAMFILES\Corvane Camera"
  ${EndIf}
FunctionEnd

Section "Camera"
  SetOutPath "$INSTDIR"
  !insertmacro CloseControlPrograms
  !insertmacro DeleteWhenFree "$INSTDIR\ZOZevazor.exe"
  ; An upgrade replaces modules that applications may have loaded: unregister first.
  !insertmacro Unregister 32 "$INSTDIR\CorvaCap.AX"
  ${If} ${RunningX64}
    !insertmacro Unregister 64 "$INSTDIR\CorvaCap64.AX"
  ${EndIf}

  File "/oname=CorvaCap.AX" "${BIN32}\filter\CorvaCap.AX"
  File "/oname=ZOZevazor.exe" "${BIN32}\controller\ZOZevazor.exe"
  File "/oname=ZOZctl.exe" "${BIN32}\controller\ZOZctl.exe"
  ; "bg.jpg" (start-up) and "BG.jpg" (background) name one file on Windows: the start-up
  ; picture serves as both.
  File "/oname=bg.jpg" "${ASSETS}\bg.jpg"
  File "/oname=FileNotFound.jpg" "${ASSETS}\FileNotFound.jpg"
  File "/oname=FileError.jpg" "${ASSETS}\FileError.jpg"
  ${If} ${RunningX64}
    File "/oname=CorvaCap64.AX" "${BIN64}\filter\CorvaCap64.AX"
  ${EndIf}

  !insertmacro WriteInstallValue
  ClearErrors
  !insertmacro Register 32 "$INSTDIR\CorvaCap.AX"
  ${If} ${RunningX64}
    !insertmacro Register 64 "$INSTDIR\CorvaCap64.AX"
  ${EndIf}
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "The camera could not be registered." /SD IDOK
    SetErrorLevel 3
    Abort
  ${EndIf}

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "Corvane"
  WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\ZOZevazor.exe"
  WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1
  SetRegView 32
SectionEnd

Section "Uninstall"
  !insertmacro CloseControlPrograms
  !insertmacro Unregister 32 "$INSTDIR\CorvaCap.AX"
  ${If} ${RunningX64}
    !insertmacro Unregister 64 "$INSTDIR\CorvaCap64.AX"
  ${EndIf}
  Delete "$INSTDIR\CorvaCap.AX"
  Delete "$INSTDIR\CorvaCap64.AX"
  !insertmacro DeleteWhenFree "$INSTDIR\ZOZevazor.exe"
  Delete "$INSTDIR\ZOZctl.exe"
  Delete "$INSTDIR\bg.jpg"
  Delete "$INSTDIR\FileNotFound.jpg"
  Delete "$INSTDIR\FileError.jpg"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  !insertmacro DeleteOurKeys
SectionEnd
