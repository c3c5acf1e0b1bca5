; The engine of the real-engine tests and the demo: a small Inno Setup 6
; setup with one slice, a few files and an uninstaller. Its [Code] ends in
; the outcome that VELMO_FIXTURE_OUTCOME names:
;   (unset)          installs; exit 0
;   restart          installs and needs a restart; /RESTARTEXITCODE= gives the code
;   refuse           InitializeSetup refuses; exit 1
;   refuse-newer     the same, after a "newer-installed-version" log line; exit 1
;   disk-full        PrepareToInstall refuses with a disk-full text; exit 7
;   prepare-restart  PrepareToInstall refuses and asks for a restart; exit 8
;   hold             writes the file VELMO_FIXTURE_STARTED names when it starts
;                    installing, waits until the file VELMO_FIXTURE_RELEASE names
;                    exists, then installs; exit 0
;   hold-fail        the same wait in PrepareToInstall, which then refuses
;                    with a text that holds no marker; exit 7
;   no-pages         skips every wizard page it may: a run that is not silent
;                    shows the wizard at its last page, Ready to Install
; and boxes that /SUPPRESSMSGBOXES does not answer:
;   box-ok           InitializeSetup shows an OK box, then installs; exit 0
;   box-yes-no       InitializeSetup asks Yes or No, No the default, and
;                    refuses on No; exit 1
;   task-dialog      InitializeSetup asks Yes or No in a task dialog and
;                    refuses on No
;   box-installed    an OK box once the files are in; exit 0
;   box-again        InitializeSetup shows a Retry/Cancel box again for as
;                    long as it gets Retry, and refuses on Cancel
;   nowait           installs, and [Run] starts the program VELMO_FIXTURE_NOWAIT
;                    names with the parameters VELMO_FIXTURE_NOWAIT_PARAMETERS
;                    gives, without waiting for it; exit 0
;   run              installs, then runs a [Run] entry whose parameters name
;                    the install folder; exit 0
; Whatever installs writes received.json into the install folder: the
; parameters as the engine parsed them, TEMP, VELMO_INSTALLER_FILENAME and
; its own temporary folder.
;
; It compiles with every Inno Setup 6 compiler from 6.0.5 on; where their
; syntax differs, the preprocessor picks by the compiler's version (Ver).
;
; iscc /DEngineStem=<engine name without .exe> /DAppVersion=<x.y.z> /O<out> fixture.iss
; gives <out>\<EngineStem>.exe and <out>\<EngineStem>-1.bin.
;
; With /DOneFile it is compiled without DiskSpanning: <out>\<EngineStem>.exe
; alone, carrying its files.
;
; Spanning setups, whose slices the launcher cannot all carry: with
; /DSliceSize=2100000 (the first disk holds the setup program too, under
; 2 MB) and /DFiller=<file> (1 MiB, stored as it is) the data spans -1.bin
; and -2.bin; adding /DSlicesPerDisk=2 names them -1a.bin and -1b.bin.

#ifndef EngineStem
  #define EngineStem "fixture"
#endif
#ifndef AppVersion
  #define AppVersion "1.0.0"
#endif
#ifndef SliceSize
  #define SliceSize "max"
#endif
#ifndef SlicesPerDisk
  #define SlicesPerDisk "1"
#endif

[Setup]
AppId=NuvarelFixture
AppName=Nuvarel Fixture
AppVersion={#AppVersion}
AppPublisher=Nuvarel
DefaultDirName={autopf}\Nuvarel Fixture
DisableProgramGroupPage=yes
PrivilegesRequired=admin
; As real products do: the tests' Wine reports Windows 10, as the machines
; the launcher meets.
MinVersion=10.0
; x64compatible came with 6.3 (it also admits Arm64 with x64 emulation).
#if Ver < EncodeVer(6, 3, 0)
ArchitecturesAllowed=x64
ArchitecturesInstallIn64BitMode=x64
#else
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible
#endif
#ifndef OneFile
DiskSpanning=yes
DiskSliceSize={#SliceSize}
SlicesPerDisk={#SlicesPerDisk}
#endif
OutputBaseFilename={#EngineStem}
Compression=lzma2
SolidCompression=no
Uninstallable=yes

[Files]
; The largest file is stored as it is: a byte changed in the middle of the
; slice (tests/engine/change_byte.py) then lands in its data, and only the
; engine's hash check of that file can find it.
Source: "files\*"; Excludes: "velmo.dat"; DestDir: "{app}"; Flags: recursesubdirs
Source: "files\velmo.dat"; DestDir: "{app}"; Flags: nocompression
#ifdef Filler
Source: "{#Filler}"; DestDir: "{app}"; Flags: nocompression
#endif

[Run]
Filename: "{code:NowaitProgram}"; Parameters: "{code:NowaitParameters}"; Flags: nowait; Check: OutcomeIs('nowait')
Filename: "{cmd}"; Parameters: "/c rem ""{app}"""; Flags: runhidden; Check: OutcomeIs('run')

[UninstallDelete]
Type: files; Name: "{app}\received.json"

[Code]
function Outcome: String;
begin
  Result := GetEnv('VELMO_FIXTURE_OUTCOME');
end;

function NowaitProgram(Param: String): String;
begin
  Result := GetEnv('VELMO_FIXTURE_NOWAIT');
end;

function NowaitParameters(Param: String): String;
begin
  Result := GetEnv('VELMO_FIXTURE_NOWAIT_PARAMETERS');
end;

function OutcomeIs(const Wanted: String): Boolean;
begin
  Result := Outcome = Wanted;
end;

function InitializeSetup: Boolean;
begin
  Log('Fixture outcome: "' + Outcome + '"');
  Result := True;
  if Outcome = 'box-ok' then
    MsgBox('The runtime 4.8 is missing; the product installs without it.', mbInformation, MB_OK)
  else if Outcome = 'box-yes-no' then
    Result := MsgBox('A newer version is installed. Install this one anyway?', mbConfirmation,
                     MB_YESNO or MB_DEFBUTTON2) = IDYES
  else if Outcome = 'task-dialog' then
    Result := TaskDialogMsgBox('Install the optional component?', 'It takes 1 MB more.', mbConfirmation,
                               MB_YESNO, [], 0) = IDYES
  else if Outcome = 'box-again' then begin
    while MsgBox('The product is running. Close it, then choose Retry.', mbError, MB_RETRYCANCEL) = IDRETRY do
      Log('Fixture: retrying');
    Result := False;
  end else if Outcome = 'refuse' then begin
    Log('Fixture: refusing to install');
    Result := False;
  end else if Outcome = 'refuse-newer' then begin
    Log('Fixture: newer-installed-version 9.9.9 found, refusing to install');
    Result := False;
  end;
end;

function ShouldSkipPage(PageID: Integer): Boolean;
begin
  Result := Outcome = 'no-pages';
end;

function NeedRestart: Boolean;
begin
  Result := Outcome = 'restart';
end;

// Holds the run (and so the launcher's lock) until the test lets it go.
procedure Hold;
var
  Waited: Integer;
begin
  if not SaveStringToFile(GetEnv('VELMO_FIXTURE_STARTED'), 'started', False) then
    Log('Fixture: cannot write the started file');
  Waited := 0;
  // Bounded, so that a test that never lets go leaves no engine behind.
  while not FileExists(GetEnv('VELMO_FIXTURE_RELEASE')) and (Waited < 300000) do begin
    Sleep(50);
    Waited := Waited + 50;
  end;
  Log('Fixture: released');
end;

function PrepareToInstall(var NeedsRestart: Boolean): String;
begin
  Result := '';
  if Outcome = 'disk-full' then
    Result := 'There is not enough space on the disk.'
  else if Outcome = 'prepare-restart' then begin
    NeedsRestart := True;
    Result := 'A file in use can only be replaced after a restart.';
  end else if Outcome = 'hold-fail' then begin
    Hold;
    Result := 'Fixture: failing after the hold.';
  end;
end;

// ASCII only: every other UTF-16 unit is written as \uXXXX (a pair for a
// character beyond the BMP, a lone surrogate as it is), so the file reads
// the same whichever text encoding the compiler's save functions offer.
function JsonText(const S: String): String;
var
  I: Integer;
begin
  Result := '"';
  for I := 1 to Length(S) do
    if (S[I] = '"') or (S[I] = '\') then
      Result := Result + '\' + S[I]
    else if (Ord(S[I]) < 32) or (Ord(S[I]) > 126) then
      Result := Result + Format('\u%.4x', [Ord(S[I])])
    else
      Result := Result + S[I];
  Result := Result + '"';
end;

procedure WriteReceived;
var
  Lines: TArrayOfString;
  Params: String;
  I: Integer;
begin
  Params := '';
  for I := 1 to ParamCount do begin
    // A 6.0 engine shows its loader's hand-over to the wizard process
    // as a first parameter of their own; it is not the caller's.
    if (I = 1) and (CompareText(Copy(ParamStr(I), 1, 5), '/SL5=') = 0) then
      continue;
    if Params <> '' then
      Params := Params + ', ';
    Params := Params + JsonText(ParamStr(I));
  end;
  SetArrayLength(Lines, 8);
  Lines[0] := '{';
  Lines[1] := '"params": [' + Params + '],';
  Lines[2] := '"param0": ' + JsonText(ParamStr(0)) + ',';
  Lines[3] := '"temp": ' + JsonText(GetEnv('TEMP')) + ',';
  Lines[4] := '"installer_filename": ' + JsonText(GetEnv('VELMO_INSTALLER_FILENAME')) + ',';
  Lines[5] := '"engine_temp_folder": ' + JsonText(ExpandConstant('{tmp}')) + ',';
  Lines[6] := '"source_folder": ' + JsonText(ExpandConstant('{src}'));
  Lines[7] := '}';
  if not SaveStringsToFile(ExpandConstant('{app}\received.json'), Lines, False) then
    Log('Fixture: cannot write received.json');
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  if (CurStep = ssInstall) and (Outcome = 'hold') then
    Hold
  else if CurStep = ssPostInstall then begin
    WriteReceived;
    if Outcome = 'box-installed' then
      MsgBox('The product is installed. Restart your browser to use it.', mbInformation, MB_OK);
  end;
end;
