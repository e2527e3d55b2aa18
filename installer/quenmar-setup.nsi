; quenmar-setup.exe: installs the Windows product for an administrator.
;   the drivers          -> %SystemRoot%\system32\drivers (kernel services dormest, brox; demand start)
;   the settings applet  -> %SystemRoot%\system32\QATCONFIG.CPL
;   the programs and DLL -> %ProgramFiles%\Quenmar (own-process services quenmar-serial and quenmar-lon,
;                           each depending on its driver; demand start)
; The tunnel keys get their defaults only where a value is missing; the
; event log gets the programs as sources; Add/Remove Programs lists the
; uninstaller. /S installs silently.
; The uninstaller stops and deletes the services and removes what was
; installed; the tunnels' settings stay unless /REMOVESETTINGS is given (or,
; when it asks, the administrator says so).
;
; makensis -DBIN_DIR=<build/windows/bin> -DVERSION=<x.y.z> -DOUTFILE=<setup.exe> quenmar-setup.nsi

Unicode true
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "StrFunc.nsh"
${UnStrStr}

!define PRODUCT "Quenmar Application Tunneling"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quenmar"
!define SERVICES "System\CurrentControlSet\Services"
!define EVENT_SOURCES "System\CurrentControlSet\Services\EventLog\Application"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Quenmar"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "Quenmar"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026 Quenmar"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; sc.exe with its arguments; the outcome is left in $0 (0: done).
!macro Sc ARGUMENTS
  nsExec::ExecToLog '"$SYSDIR\sc.exe" ${ARGUMENTS}'
  Pop $0
!macroend

; Creates a service, or, when it exists (a second install), brings its
; configuration up to date.
!macro Service NAME CONFIG
  !insertmacro Sc 'create ${NAME} ${CONFIG}'
  ${If} $0 != 0
    !insertmacro Sc 'config ${NAME} ${CONFIG}'
  ${EndIf}
!macroend

; A service's dependency, through the service manager's own interface (the
; dependency list is a double-null-terminated string, which some sc.exe
; builds mangle).
!macro DependsOn NAME DRIVER
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 0xF003F) p.r5'
  System::Call 'advapi32::OpenServiceW(p r5, w "${NAME}", i 0xF01FF) p.r6'
  System::Call '*(&w32 "${DRIVER}") p.r7'
  System::Call 'advapi32::ChangeServiceConfigW(p r6, i 0xFFFFFFFF, i 0xFFFFFFFF, i 0xFFFFFFFF, p 0, p 0, p 0, p r7, p 0, p 0, p 0) i.r0'
  ${If} $0 == 0
    DetailPrint "Could not make ${NAME} depend on ${DRIVER}"
  ${EndIf}
  System::Free $7
  System::Call 'advapi32::CloseServiceHandle(p r6)'
  System::Call 'advapi32::CloseServiceHandle(p r5)'
!macroend

; A value's default, written only when the value is missing.
!macro DefaultText KEY NAME VALUE
  ClearErrors
  ReadRegStr $1 HKLM "${KEY}" "${NAME}"
  ${If} ${Errors}
    WriteRegStr HKLM "${KEY}" "${NAME}" "${VALUE}"
  ${EndIf}
!macroend
!macro DefaultNumber KEY NAME VALUE
  ClearErrors
  ReadRegDWORD $1 HKLM "${KEY}" "${NAME}"
  ${If} ${Errors}
    WriteRegDWORD HKLM "${KEY}" "${NAME}" "${VALUE}"
  ${EndIf}
!macroend

Section "Install"
  SetOutPath "$SYSDIR\drivers"
  File "${BIN_DIR}/dormest.sys"
  File "${BIN_DIR}/brox.sys"
  SetOutPath "$SYSDIR"
  File "${BIN_DIR}/QATCONFIG.CPL"
  SetOutPath "$INSTDIR"
  File "${BIN_DIR}/dormestsample.exe"
  File "${BIN_DIR}/broxnet.exe"
  File "${BIN_DIR}/quenmarHttp.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The drivers as kernel services; each tunnel program as an own-process
  ; service that depends on its driver (starting it loads the driver).
  !insertmacro Service dormest 'type= kernel start= demand error= normal binPath= "$SYSDIR\drivers\dormest.sys" DisplayName= "Quenmar virtual COM port"'
  !insertmacro Service brox 'type= kernel start= demand error= normal binPath= "$SYSDIR\drivers\brox.sys" DisplayName= "Quenmar virtual LON interface"'
  !insertmacro Service quenmar-serial 'type= own type= interact start= demand error= normal binPath= "\"$INSTDIR\dormestsample.exe\"" DisplayName= "Quenmar Virtual Serial"'
  !insertmacro Service quenmar-lon 'type= own type= interact start= demand error= normal binPath= "\"$INSTDIR\broxnet.exe\"" DisplayName= "Quenmar Virtual LON"'
  !insertmacro DependsOn quenmar-serial dormest
  !insertmacro DependsOn quenmar-lon brox

  ; The tunnels' settings live in their drivers' keys: defaults where none
  ; are stored (the applet's own: COM6, LON6, a LON time-out of 5 ms).
  !insertmacro DefaultText "${SERVICES}\dormest" "ComPortName" "COM6"
  !insertmacro DefaultNumber "${SERVICES}\dormest" "SilentMode" 0
  !insertmacro DefaultText "${SERVICES}\brox" "LonPortName" "LON6"
  !insertmacro DefaultNumber "${SERVICES}\brox" "LonTimeout" 5
  !insertmacro DefaultNumber "${SERVICES}\brox" "SilentMode" 0

  ; Where the services' failures go besides their boxes.
  WriteRegDWORD HKLM "${EVENT_SOURCES}\dormestsample" "TypesSupported" 7
  WriteRegDWORD HKLM "${EVENT_SOURCES}\broxnet" "TypesSupported" 7

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Quenmar"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\dormestsample.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Stops a service and waits (up to 10 s) until the service manager reports it stopped.
!macro un.StopService NAME
  !insertmacro Sc 'stop ${NAME}'
  StrCpy $2 0
  ${Do}
    nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${NAME}'
    Pop $0
    Pop $1
    ${If} $0 != 0
      ${Break}
    ${EndIf}
    ${UnStrStr} $3 $1 "STOPPED"
    ${If} $3 != ""
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 > 40
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
!macroend

; The settings of a tunnel key, kept across the deletion of its service.
!macro un.KeepText KEY NAME VAR
  ClearErrors
  ReadRegStr ${VAR} HKLM "${KEY}" "${NAME}"
  ${If} ${Errors}
    StrCpy ${VAR} "<none>"
  ${EndIf}
!macroend
!macro un.RestoreText KEY NAME VAR
  ${If} ${VAR} != "<none>"
    WriteRegStr HKLM "${KEY}" "${NAME}" ${VAR}
  ${EndIf}
!macroend

Var removeSettings
Var serialPort
Var serialHost
Var serialUser
Var serialPassword
Var serialSilent
Var lonPort
Var lonHost
Var lonUser
Var lonPassword
Var lonSilent
Var lonTimeout
Var lonBroxId

Function un.onInit
  StrCpy $removeSettings 0
  ${un.GetParameters} $R0
  ClearErrors
  ${un.GetOptions} $R0 "/REMOVESETTINGS" $R1
  ${IfNot} ${Errors}
    StrCpy $removeSettings 1
  ${ElseIfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION "Remove the tunnels' settings (port names, station addresses, credentials) too?" IDNO keep
    StrCpy $removeSettings 1
    keep:
  ${EndIf}
FunctionEnd

; A DWORD value as text, "<none>" when missing.
!macro un.KeepNumber KEY NAME VAR
  ClearErrors
  ReadRegDWORD ${VAR} HKLM "${KEY}" "${NAME}"
  ${If} ${Errors}
    StrCpy ${VAR} "<none>"
  ${EndIf}
!macroend
!macro un.RestoreNumber KEY NAME VAR
  ${If} ${VAR} != "<none>"
    WriteRegDWORD HKLM "${KEY}" "${NAME}" ${VAR}
  ${EndIf}
!macroend

Section "Uninstall"
  !insertmacro un.StopService quenmar-serial
  !insertmacro un.StopService quenmar-lon
  !insertmacro un.StopService dormest
  !insertmacro un.StopService brox

  ; A service's key goes with the service; the settings in it are read first.
  !insertmacro un.KeepText "${SERVICES}\dormest" "ComPortName" $serialPort
  !insertmacro un.KeepText "${SERVICES}\dormest" "HostAddress" $serialHost
  !insertmacro un.KeepText "${SERVICES}\dormest" "UserName" $serialUser
  !insertmacro un.KeepText "${SERVICES}\dormest" "Password" $serialPassword
  !insertmacro un.KeepNumber "${SERVICES}\dormest" "SilentMode" $serialSilent
  !insertmacro un.KeepText "${SERVICES}\brox" "LonPortName" $lonPort
  !insertmacro un.KeepText "${SERVICES}\brox" "HostAddress" $lonHost
  !insertmacro un.KeepText "${SERVICES}\brox" "UserName" $lonUser
  !insertmacro un.KeepText "${SERVICES}\brox" "Password" $lonPassword
  !insertmacro un.KeepNumber "${SERVICES}\brox" "SilentMode" $lonSilent
  !insertmacro un.KeepNumber "${SERVICES}\brox" "LonTimeout" $lonTimeout
  !insertmacro un.KeepNumber "${SERVICES}\brox" "BroxId" $lonBroxId

  !insertmacro Sc 'delete quenmar-serial'
  !insertmacro Sc 'delete quenmar-lon'
  !insertmacro Sc 'delete dormest'
  !insertmacro Sc 'delete brox'
  ; What the service manager leaves of a deleted service's key.
  DeleteRegKey HKLM "${SERVICES}\quenmar-serial"
  DeleteRegKey HKLM "${SERVICES}\quenmar-lon"
  DeleteRegKey HKLM "${SERVICES}\dormest"
  DeleteRegKey HKLM "${SERVICES}\brox"

  ${If} $removeSettings == 1
    ; The applet's entry for other LON software goes with the settings.
    DeleteRegKey HKLM "Software\LonWorks\DeviceDrivers\$lonPort"
    DeleteRegKey /ifempty HKLM "Software\LonWorks\DeviceDrivers"
    DeleteRegKey /ifempty HKLM "Software\LonWorks"
  ${Else}
    !insertmacro un.RestoreText "${SERVICES}\dormest" "ComPortName" $serialPort
    !insertmacro un.RestoreText "${SERVICES}\dormest" "HostAddress" $serialHost
    !insertmacro un.RestoreText "${SERVICES}\dormest" "UserName" $serialUser
    !insertmacro un.RestoreText "${SERVICES}\dormest" "Password" $serialPassword
    !insertmacro un.RestoreNumber "${SERVICES}\dormest" "SilentMode" $serialSilent
    !insertmacro un.RestoreText "${SERVICES}\brox" "LonPortName" $lonPort
    !insertmacro un.RestoreText "${SERVICES}\brox" "HostAddress" $lonHost
    !insertmacro un.RestoreText "${SERVICES}\brox" "UserName" $lonUser
    !insertmacro un.RestoreText "${SERVICES}\brox" "Password" $lonPassword
    !insertmacro un.RestoreNumber "${SERVICES}\brox" "SilentMode" $lonSilent
    !insertmacro un.RestoreNumber "${SERVICES}\brox" "LonTimeout" $lonTimeout
    !insertmacro un.RestoreNumber "${SERVICES}\brox" "BroxId" $lonBroxId
  ${EndIf}

  DeleteRegKey HKLM "${EVENT_SOURCES}\dormestsample"
  DeleteRegKey HKLM "${EVENT_SOURCES}\broxnet"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  Delete /REBOOTOK "$SYSDIR\drivers\dormest.sys"
  Delete /REBOOTOK "$SYSDIR\drivers\brox.sys"
  Delete /REBOOTOK "$SYSDIR\QATCONFIG.CPL"
  Delete /REBOOTOK "$INSTDIR\dormestsample.exe"
  Delete /REBOOTOK "$INSTDIR\broxnet.exe"
  Delete /REBOOTOK "$INSTDIR\quenmarHttp.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
SectionEnd
