; Windows installer of the pass-thru library: installs kexpt432.dll, kxtool.exe,
; kxconfig.exe and (when built) kxsim.exe, and registers the library the way J2534
; applications find it, under
;   HKLM\SOFTWARE\PassThruSupport.04.04\Valtern Inc. - RAXO
; The uninstaller removes the files, that key and its own entry in the list of
; installed programs; it touches no other key. /S installs and uninstalls
; silently.
;
; Built by the cross build (target "installer"):
;   makensis -DVERSION=1.2.2.0 -DOUTFILE=kexpt432-setup.exe -DDLL=... -DKXTOOL=... -DKXCONFIG=... [-DKXSIM=...] kexpt432.nsi

!ifndef VERSION | OUTFILE | DLL | KXTOOL | KXCONFIG
  !error "VERSION, OUTFILE, DLL, KXTOOL and KXCONFIG must be defined"
!endif

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!define REGKEY "SOFTWARE\PassThruSupport.04.04\Valtern Inc. - RAXO"
!define PASSTHRUKEY "SOFTWARE\PassThruSupport.04.04"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kexpt432"

Name "Kestrix J2534 library ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Valtern\RAXO"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "Kestrix J2534 library"
VIAddVersionKey "CompanyName" "Valtern Inc."
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Installer of the Kestrix J2534 library"
VIAddVersionKey "LegalCopyright" "Valtern Inc."

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; One DWORD per protocol the library connects; the same names as the
; protocol keys of the Linux registration (tools/kxtool/kestrix.json.in).
!macro PROTOCOLS OP
  !insertmacro ${OP} "J1850VPW"
  !insertmacro ${OP} "ISO9141"
  !insertmacro ${OP} "ISO14230"
  !insertmacro ${OP} "CAN"
  !insertmacro ${OP} "ISO15765"
  !insertmacro ${OP} "J1850VPW_PS"
  !insertmacro ${OP} "ISO9141_PS"
  !insertmacro ${OP} "ISO14230_PS"
  !insertmacro ${OP} "CAN_PS"
  !insertmacro ${OP} "ISO15765_PS"
  !insertmacro ${OP} "J1939_PS"
  !insertmacro ${OP} "J1708_PS"
  !insertmacro ${OP} "GM_UART_PS"
  !insertmacro ${OP} "KX_CEC1_PS"
!macroend
!macro WRITE_PROTOCOL NAME
  WriteRegDWORD HKLM "${REGKEY}" "${NAME}" 1
!macroend
; The J2534 protocols the library never connects, written as 0 so that an
; application reads a clear no.
!macro UNSUPPORTED_PROTOCOLS OP
  !insertmacro ${OP} "J1850PWM"
  !insertmacro ${OP} "SCI_A_ENGINE"
  !insertmacro ${OP} "SCI_A_TRANS"
  !insertmacro ${OP} "SCI_B_ENGINE"
  !insertmacro ${OP} "SCI_B_TRANS"
!macroend
!macro WRITE_UNSUPPORTED NAME
  WriteRegDWORD HKLM "${REGKEY}" "${NAME}" 0
!macroend

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=kexpt432.dll" "${DLL}"
  File "/oname=kxtool.exe" "${KXTOOL}"
  File "/oname=kxconfig.exe" "${KXCONFIG}"
!ifdef KXSIM
  File "/oname=kxsim.exe" "${KXSIM}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${REGKEY}" "Name" "RAXO"
  WriteRegStr HKLM "${REGKEY}" "Vendor" "Valtern Inc."
  WriteRegStr HKLM "${REGKEY}" "FunctionLibrary" "$INSTDIR\kexpt432.dll"
  WriteRegStr HKLM "${REGKEY}" "ConfigApplication" "$INSTDIR\kxconfig.exe"
  WriteRegStr HKLM "${REGKEY}" "ProtocolsSupported" "J1850VPW,ISO9141,ISO14230,CAN,ISO15765,J1850VPW_PS,ISO9141_PS,ISO14230_PS,CAN_PS,ISO15765_PS,J1939_PS,J1708_PS,GM_UART_PS,KX_CEC1_PS"
  !insertmacro PROTOCOLS WRITE_PROTOCOL
  !insertmacro UNSUPPORTED_PROTOCOLS WRITE_UNSUPPORTED

  WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "Kestrix J2534 library"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "Valtern Inc."
  WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\kexpt432.dll"
  Delete "$INSTDIR\kxtool.exe"
  Delete "$INSTDIR\kxconfig.exe"
  Delete "$INSTDIR\kxsim.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The vendor folder of the default location goes when nothing else is in it.
  RMDir "$PROGRAMFILES\Valtern"

  DeleteRegKey HKLM "${REGKEY}"
  DeleteRegKey /ifempty HKLM "${PASSTHRUKEY}"
  DeleteRegKey HKLM "${UNINSTKEY}"
SectionEnd
