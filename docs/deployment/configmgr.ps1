# The launcher as a Script Installer deployment type of Configuration Manager
# (current branch; the return-code cmdlets need version 2107 or later). Run
# from the site drive (PS XYZ:\>) once the application exists, for example
# after New-CMApplication -Name 'VelmoOffice 1.2.7'. <AppId> and
# <install folder> are those of the setup the launcher carries: see README.md.
$application = 'VelmoOffice 1.2.7'
$typeName = 'VelmoOffice-Setup.exe'
$content = '\\fileserver\packages\VelmoOffice\1.2.7'  # the folder that holds VelmoOffice-Setup.exe

# The uninstaller returns before its copy has removed the files and the key:
# the command waits until it is gone, and ends with the uninstaller's code.
$uninstall = @'
powershell.exe -NoProfile -ExecutionPolicy Bypass -Command "$u = 'C:\Program Files\<install folder>\unins000.exe'; $p = Start-Process $u '/VERYSILENT /SUPPRESSMSGBOXES /NORESTART' -Wait -PassThru; while (Test-Path $u) { Start-Sleep -Milliseconds 500 }; exit $p.ExitCode"
'@

$installed = New-CMDetectionClauseRegistryKeyValue -Hive LocalMachine `
    -KeyName 'SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<AppId>_is1' `
    -ValueName 'DisplayVersion' -PropertyType Version -Value -ExpressionOperator GreaterEquals -ExpectedValue '1.2.7'

Add-CMScriptDeploymentType -ApplicationName $application -DeploymentTypeName $typeName `
    -ContentLocation $content `
    -InstallCommand 'VelmoOffice-Setup.exe /VERYSILENT /SUPPRESSMSGBOXES /NORESTART' `
    -UninstallCommand $uninstall `
    -AddDetectionClause $installed `
    -InstallationBehaviorType InstallForSystem -LogonRequirementType WhetherOrNotUserLoggedOn `
    -UserInteractionMode Hidden -RebootBehavior BasedOnExitCode | Out-Null
function Get-LauncherType { Get-CMDeploymentType -ApplicationName $application -DeploymentTypeName $typeName }

# A script installer starts with 0 Success, 1641 Hard Reboot, 3010 Soft Reboot
# and 1618 Fast Retry. The launcher never exits with 1641; its other codes
# are failures.
Get-LauncherType | Remove-CMDeploymentTypeReturnCode -ReturnCode 1641 -Force
Get-LauncherType | Add-CMDeploymentTypeReturnCode -ReturnCode 1602 -CodeType Failure -Name 'Cancelled by the user'
Get-LauncherType | Add-CMDeploymentTypeReturnCode -ReturnCode 1603 -CodeType Failure -Name 'Fatal error during installation'
Get-LauncherType | Add-CMDeploymentTypeReturnCode -ReturnCode 1638 -CodeType Failure -Name 'Another version is already installed'
Get-LauncherType | Add-CMDeploymentTypeReturnCode -ReturnCode 1639 -CodeType Failure -Name 'The command line asks for no installation'
Get-LauncherType | Add-CMDeploymentTypeReturnCode -ReturnCode 112 -CodeType Failure -Name 'Not enough space on the disk'
Get-LauncherType | Add-CMDeploymentTypeReturnCode -ReturnCode 1625 -CodeType Failure -Name 'Forbidden by policy or rights'
Get-LauncherType | Add-CMDeploymentTypeReturnCode -ReturnCode 3017 -CodeType Failure -Name 'Failed; a restart is required'
