; A product of a release engineer's own, for the release recipe's test: not
; the engine fixture. Two languages, components, a task, and a data file of
; some megabytes that the test writes into data\ beside this script, with
; the other files, before it compiles. The test adds the recipe's [Setup]
; lines (one slice, the output's base name) below this [Setup] section.

[Setup]
AppId=NuvarelRecipeProduct
AppName=Nuvarel Recipe Product
AppVersion=3.1.4
AppPublisher=Nuvarel
DefaultDirName={autopf}\Nuvarel Recipe Product
DisableProgramGroupPage=yes
PrivilegesRequired=admin
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible
Compression=lzma2
SolidCompression=yes
Uninstallable=yes

[Languages]
Name: "english"; MessagesFile: "compiler:Default.isl"
Name: "german"; MessagesFile: "compiler:Languages\German.isl"

[Types]
Name: "full"; Description: "Full installation"
Name: "compact"; Description: "Compact installation"
Name: "custom"; Description: "Custom installation"; Flags: iscustom

[Components]
Name: "main"; Description: "Program files"; Types: full compact custom; Flags: fixed
Name: "data"; Description: "Data"; Types: full
Name: "docs"; Description: "Documentation"; Types: full

[Tasks]
Name: "samples"; Description: "Install the samples"; Flags: unchecked

[Files]
Source: "files\app.txt"; DestDir: "{app}"; Components: main
Source: "files\readme-en.txt"; DestDir: "{app}"; DestName: "readme.txt"; Components: main; Languages: english
Source: "files\readme-de.txt"; DestDir: "{app}"; DestName: "readme.txt"; Components: main; Languages: german
Source: "data\product.dat"; DestDir: "{app}"; Components: data
Source: "files\docs\*"; DestDir: "{app}\docs"; Components: docs
Source: "files\samples\*"; DestDir: "{app}\samples"; Tasks: samples

[Code]
function InitializeSetup: Boolean;
begin
  Log('Recipe product: language ' + ActiveLanguage);
  Result := True;
end;
