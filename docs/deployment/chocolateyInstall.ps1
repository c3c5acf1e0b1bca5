# tools\chocolateyInstall.ps1 of a Chocolatey package that carries
# VelmoOffice-Setup.exe in its tools folder. The install helper accepts 0
# alone unless told more: 3010 is the launcher's "installed; a restart
# completes it", which Chocolatey then reports as a pending reboot.
$ErrorActionPreference = 'Stop'
$toolsDir = Split-Path -Parent $MyInvocation.MyCommand.Definition
Install-ChocolateyInstallPackage -PackageName $env:ChocolateyPackageName -FileType 'exe' -File64 (Join-Path $toolsDir 'VelmoOffice-Setup.exe') -SilentArgs '/VERYSILENT /SUPPRESSMSGBOXES /NORESTART' -ValidExitCodes @(0, 3010)
