; The Windows installer of the local agent (NSIS 3, Unicode). Built by `scripts/windows installer`:
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=<version> -DSTAGE=<unpacked package folder>
;            -DFILE_LIST=<files.nsh> -DOUTFILE=<setup.exe> packaging/windows/installer.nsi
;
; Installs for the signed-in user only (no administrator rights) under
; %LOCALAPPDATA%\Programs\TolvaneLocalAgent, adds a start-menu folder and a per-user Run entry so
; that the agent starts (without a window) whenever the teacher signs in, and starts it at once.
; An installation over an older one stops the running agent first and starts the new one after;
; the data folder (%LOCALAPPDATA%\Merrowick3) and the installed engines
; (%LOCALAPPDATA%\TolvaneWeb3) belong to the teacher and are never touched, by the uninstaller
; neither.

; A 64-bit installer for the 64-bit program (Unicode; it runs where the agent runs).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define PRODUCT "톨베인 로컬 에이전트"
!define PRODUCT_KEY "TolvaneLocalAgent"
!define PUBLISHER "Tolvane"
!define EXE "local_agent.exe"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_KEY}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_KEY}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TITLE "${PRODUCT} ${VERSION} 설치"
!define MUI_WELCOMEPAGE_TEXT "선택과목 점검 웹 화면이 이 컴퓨터의 학생 자료를 처리할 때 쓰는 프로그램을 설치합니다.$\r$\n$\r$\n관리자 권한 없이 지금 로그인한 사용자에게만 설치되며, 로그인할 때마다 창 없이 자동으로 실행됩니다.$\r$\n$\r$\n이미 설치되어 있으면 새 버전으로 바꿉니다. 프로젝트 자료는 그대로 남습니다."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "설치를 마쳤습니다"
!define MUI_FINISHPAGE_TEXT "${PRODUCT}가 지금 실행 중이며, 다음에 로그인할 때도 자동으로 실행됩니다.$\r$\n$\r$\n이제 브라우저에서 웹 화면을 열어 사용하세요."
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "${PRODUCT}를 이 컴퓨터에서 지웁니다. 프로젝트 자료(%LOCALAPPDATA%\Merrowick3)와 설치된 분석 엔진은 지우지 않습니다."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Korean"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_KOREAN} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_KOREAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_KOREAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_KOREAN} "FileDescription" "${PRODUCT} 설치"
VIAddVersionKey /LANG=${LANG_KOREAN} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_KOREAN} "LegalCopyright" "${PUBLISHER}"

; The files this version installs, by name (never a whole folder: nothing else in it is ours):
; RemoveProgramFiles, written by scripts/windows from the package folder.
!include "${FILE_LIST}"

; Ends a running agent of this user (the files of a running program cannot be replaced) and waits
; until Windows has let go of its files.
!macro StopAgent
  DetailPrint "실행 중인 ${PRODUCT}를 멈춥니다."
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${EXE}'
  Pop $0
  Sleep 1500
!macroend

Section "install"
  SetShellVarContext current
  !insertmacro StopAgent

  SetOutPath "$INSTDIR"
  SetOverwrite on
  ; The previous version's program files go (a DLL it had may be gone from this one); the data
  ; folder is elsewhere and stays.
  !insertmacro RemoveProgramFiles
  File /r "${STAGE}\*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} 지우기.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT_KEY}" '"$INSTDIR\${EXE}"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  DetailPrint "${PRODUCT}를 시작합니다."
  Exec '"$INSTDIR\${EXE}"'
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro StopAgent

  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  RMDir /r "$SMPROGRAMS\${PRODUCT}"
  !insertmacro RemoveProgramFiles
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  DetailPrint "프로젝트 자료(%LOCALAPPDATA%\Merrowick3)와 설치된 분석 엔진(%LOCALAPPDATA%\TolvaneWeb3)은 지우지 않았습니다."
  MessageBox MB_OK|MB_ICONINFORMATION "${PRODUCT}를 지웠습니다.$\r$\n$\r$\n프로젝트 자료(%LOCALAPPDATA%\Merrowick3)와 설치된 분석 엔진은 지우지 않았습니다. 필요 없으면 직접 지우세요." /SD IDOK
SectionEnd
