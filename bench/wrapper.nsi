; The wrapper an administrator would otherwise build around the engine: it
; carries the same two files uncompressed, extracts them into a fresh folder
; under LOCALAPPDATA, runs the engine with the launcher's arguments, waits,
; and deletes them. Everything else is NSIS's default, the CRC check of the
; whole installer at start included; -DNO_CRC_CHECK turns that check off.
;
; makensis -DENGINE=<file> -DSLICE=<file> -DENGINE_NAME=<name> -DSLICE_NAME=<name>
;          -DOUT=<exe> [-DNO_CRC_CHECK] wrapper.nsi
;
; Exits with the engine's exit code.

Target amd64-unicode
SetCompress off
!ifdef NO_CRC_CHECK
  CRCCheck off
!endif
SilentInstall silent
RequestExecutionLevel user
Name "Velmo benchmark wrapper"
OutFile "${OUT}"

!define RUN_FOLDER "$LOCALAPPDATA\VelmoBench\wrapper"
!define LOG_FOLDER "$LOCALAPPDATA\VelmoBench\logs"

Section
  CreateDirectory "${LOG_FOLDER}"
  SetOutPath "${RUN_FOLDER}"
  File "/oname=${ENGINE_NAME}" "${ENGINE}"
  File "/oname=${SLICE_NAME}" "${SLICE}"
  ExecWait '"${RUN_FOLDER}\${ENGINE_NAME}" /VERYSILENT /NORESTART /LOG=${LOG_FOLDER}\wrapper.log /RESTARTEXITCODE=3010' $0
  ; A process cannot remove its own working folder.
  SetOutPath "$TEMP"
  Delete "${RUN_FOLDER}\${ENGINE_NAME}"
  Delete "${RUN_FOLDER}\${SLICE_NAME}"
  RMDir "${RUN_FOLDER}"
  SetErrorLevel $0
SectionEnd
