"""The deployment entries of docs/deployment/ hold the launcher's exit codes
as each tool must read them, and the administrators' guide says what each
tool does with each code.

    check_deployment.py [SOURCE]

The codes are the launcher's own: the constants of common/exit_codes.h that
its code returns, each with the Windows name that says what it means. Every
one of them, and no other, must be in each entry: 0 as success, 3010
(ERROR_SUCCESS_REBOOT_REQUIRED) as installed with a restart pending, 1618
(ERROR_INSTALL_ALREADY_RUNNING) as a retry where the tool has one, every
other code as a failure. The winget manifest is validated against winget's
own JSON schema (winget-schemas/, from microsoft/winget-cli) and the rules
winget adds to it; the Intune app, the Configuration Manager script and the
Chocolatey install line are read as their tools read them, with the tools'
documented defaults. The guide's table of what each tool does, and the
deployment README's tables of the winget responses and of the Intune admin
center's return codes, are rendered from the same model and must match it.
"""

from __future__ import annotations

import json
import re
import sys
from pathlib import Path

import jsonschema
import yaml

HERE = Path(__file__).resolve().parent
SCHEMAS = HERE / "winget-schemas"
LAUNCHER = "VelmoOffice-Setup.exe"
QUIET = "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART"
UNINSTALL_KEY = r"SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<AppId>_is1"
# Sources that decide what a run exits with.
PRODUCT_FOLDERS = ("launcher", "engine", "payload", "records")

# What a deployment tool must make of a code, by its Windows name.
SUCCESS, REBOOT, RETRY, FAILURE = "success", "soft reboot", "retry", "failure"
KIND = {"ERROR_SUCCESS": SUCCESS, "ERROR_SUCCESS_REBOOT_REQUIRED": REBOOT, "ERROR_INSTALL_ALREADY_RUNNING": RETRY}

# winget's response for each code, as winget reads the same code of an MSI
# (GetDefaultKnownReturnCodes in ManifestCommon.cpp), 3017 as it reads
# Inno Setup's exit 8 ("restart, then run setup again"), which the launcher
# turns into 3017, and 1603 (which winget's MSI table leaves out) as the
# generic installation error.
WINGET_RESPONSE = {
    "ERROR_SUCCESS_REBOOT_REQUIRED": "rebootRequiredToFinish",
    "ERROR_INSTALL_ALREADY_RUNNING": "installInProgress",
    "ERROR_INSTALL_USEREXIT": "cancelledByUser",
    "ERROR_INSTALL_FAILURE": "contactSupport",
    "ERROR_PRODUCT_VERSION": "downgrade",
    "ERROR_INVALID_COMMAND_LINE": "invalidParameter",
    "ERROR_DISK_FULL": "diskFull",
    "ERROR_INSTALL_PACKAGE_REJECTED": "blockedByPolicy",
    "ERROR_FAIL_REBOOT_REQUIRED": "rebootRequiredForInstall",
}
# What winget reports for a response (ReportInstallerResult in
# InstallFlow.cpp, the texts of winget.resw): its own exit code, and the
# message. rebootRequiredToFinish alone is a success.
WINGET_REPORT = {
    "rebootRequiredToFinish": (None, "Restart your PC to finish installation."),
    "installInProgress": ("0x8A150102", "Another installation is already in progress. Try again later."),
    "cancelledByUser": ("0x8A15010C", "You cancelled the installation."),
    "contactSupport": ("0x8A150108", "This application encountered an error during installation. Contact support."),
    "downgrade": ("0x8A15010E", "A higher version of this application is already installed."),
    "invalidParameter": ("0x8A150112", "One of the installation parameters is invalid. "
                                       "The package installation log may have additional details."),
    "diskFull": ("0x8A150105", "There's no more space on your PC. Make space, then try again."),
    "blockedByPolicy": ("0x8A15010F", "Organization policies are preventing installation. Contact your admin."),
    "rebootRequiredForInstall": ("0x8A15010A", "Your PC will restart to finish installation."),
}
WINGET_EXE_FAILED = "0x8A150006"  # a code the manifest does not list

INTUNE_TYPE = {SUCCESS: "success", REBOOT: "softReboot", RETRY: "retry", FAILURE: "failed"}
INTUNE_SHOWN = {"success": "Success", "softReboot": "Soft reboot", "retry": "Retry", "failed": "Failed"}
# A Script Installer deployment type starts with these; any other code is a failure.
CONFIGMGR_DEFAULTS = {0: "Success", 1641: "HardReboot", 3010: "SoftReboot", 1618: "FastRetry"}
CONFIGMGR_TYPE = {SUCCESS: "Success", REBOOT: "SoftReboot", RETRY: "FastRetry", FAILURE: "Failure"}
# Codes Chocolatey itself counts as success (Start-ChocolateyProcessAsAdmin):
# a valid code outside them is returned as 0.
CHOCOLATEY_SUCCESS = {0, 1605, 1614, 1641, 3010}


def launcher_codes(source: Path) -> dict:
    """code -> Windows name, for each constant of common/exit_codes.h that the
    product's code uses."""
    header = (source / "common" / "exit_codes.h").read_text(encoding="utf-8")
    constants = {name: (int(value), windows) for name, value, windows in
                 re.findall(r"constexpr std::uint32_t (k\w+) = (\d+);\s*// (ERROR_\w+)", header)}
    used = set()
    for folder in PRODUCT_FOLDERS:
        for path in (source / folder).rglob("*"):
            if path.suffix in (".cpp", ".h"):
                used.update(re.findall(r"exit_code::(k\w+)", path.read_text(encoding="utf-8")))
    unknown = used - constants.keys()
    if unknown:
        raise SystemExit(f"exit_code:: names that common/exit_codes.h does not define: {sorted(unknown)}")
    return {constants[name][0]: constants[name][1] for name in used}


class Checks:
    def __init__(self, source: Path):
        self.source = source
        self.deployment = source / "docs" / "deployment"
        self.codes = launcher_codes(source)
        self.failures = []

    def fail(self, where: str, text: str) -> None:
        self.failures.append(f"{where}: {text}")

    def expect(self, where: str, what: str, found, wanted) -> None:
        if found != wanted:
            self.fail(where, f"{what} is {found!r}, should be {wanted!r}")

    def kind(self, code: int) -> str:
        return KIND.get(self.codes[code], FAILURE)

    # winget

    def winget(self) -> dict:
        folder = self.deployment / "winget"
        manifests = {}
        for path in sorted(folder.glob("*.yaml")):
            document = yaml.safe_load(path.read_text(encoding="utf-8"))
            kind = document.get("ManifestType")
            schema = SCHEMAS / f"manifest.{kind}.{document.get('ManifestVersion')}.json"
            if not schema.is_file():
                self.fail(path.name, f"no winget schema for ManifestType {kind!r}, "
                                     f"ManifestVersion {document.get('ManifestVersion')!r}")
                continue
            validator = jsonschema.Draft7Validator(json.loads(schema.read_text(encoding="utf-8")))
            for error in sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path)):
                self.fail(path.name, f"{'/'.join(map(str, error.absolute_path)) or '(top)'}: {error.message}")
            manifests[kind] = document
        self.expect("winget", "the manifest files", sorted(manifests), ["defaultLocale", "installer", "version"])
        identities = {(m.get("PackageIdentifier"), m.get("PackageVersion")) for m in manifests.values()}
        self.expect("winget", "the identities of its files", len(identities), 1)
        installer = manifests.get("installer", {})
        where = "winget installer"
        self.expect(where, "InstallerType", installer.get("InstallerType"), "exe")
        switches = installer.get("InstallerSwitches") or {}
        # winget's own validation wants both for an exe installer.
        self.expect(where, "Silent", switches.get("Silent"), QUIET)
        self.expect(where, "SilentWithProgress", switches.get("SilentWithProgress"),
                    QUIET.replace("/VERYSILENT", "/SILENT"))
        self.expect(where, "ProductCode", installer.get("ProductCode"), UNINSTALL_KEY.rsplit("\\", 1)[1])
        listed = {entry["InstallerReturnCode"]: entry["ReturnResponse"]
                  for entry in installer.get("ExpectedReturnCodes") or []}
        if len(listed) != len(installer.get("ExpectedReturnCodes") or []):
            self.fail(where, "a code is listed twice in ExpectedReturnCodes")
        # A success code is plainly installed: 3010 there would lose the
        # pending restart, and winget refuses a code that is in both lists.
        self.expect(where, "InstallerSuccessCodes", installer.get("InstallerSuccessCodes") or [], [])
        wanted = {code: WINGET_RESPONSE.get(name) for code, name in self.codes.items() if code != 0}
        self.expect(where, "ExpectedReturnCodes", listed, wanted)
        for code, response in listed.items():
            if response in WINGET_REPORT and code in self.codes:
                succeeds = WINGET_REPORT[response][0] is None
                if succeeds != (self.kind(code) in (SUCCESS, REBOOT)):
                    self.fail(where, f"{code} ({self.codes[code]}) is {response}, which winget reports as "
                                     f"{'a success' if succeeds else 'a failure'}")
        return listed

    # Intune

    def intune(self) -> dict:
        where = "intune-win32app.json"
        app = json.loads((self.deployment / where).read_text(encoding="utf-8"))
        self.expect(where, "installCommandLine", app.get("installCommandLine"), f"{LAUNCHER} {QUIET}")
        self.expect(where, "setupFilePath", app.get("setupFilePath"), LAUNCHER)
        self.expect(where, "deviceRestartBehavior", app.get("installExperience", {}).get("deviceRestartBehavior"),
                    "basedOnReturnCode")
        [rule] = app.get("rules") or [{}]
        self.expect(where, "the detection rule's keyPath", rule.get("keyPath"), "HKEY_LOCAL_MACHINE\\" + UNINSTALL_KEY)
        self.expect(where, "the detection rule's operationType", rule.get("operationType"), "version")
        codes = {entry["returnCode"]: entry["type"] for entry in app.get("returnCodes", [])}
        if len(codes) != len(app.get("returnCodes", [])):
            self.fail(where, "a return code is listed twice")
        self.expect(where, "returnCodes", codes, {code: INTUNE_TYPE[self.kind(code)] for code in self.codes})
        return app

    # Configuration Manager

    def configmgr(self, uninstall: str) -> dict:
        where = "configmgr.ps1"
        script = (self.deployment / where).read_text(encoding="utf-8")
        codes = dict(CONFIGMGR_DEFAULTS)
        for code in re.findall(r"Remove-CMDeploymentTypeReturnCode .*-ReturnCode (\d+)", script):
            if codes.pop(int(code), None) is None:
                self.fail(where, f"removes {code}, which a script installer does not have")
        for code, code_type in re.findall(r"Add-CMDeploymentTypeReturnCode .*-ReturnCode (\d+) -CodeType (\w+)", script):
            if int(code) in codes:
                self.fail(where, f"adds {code}, which the deployment type has already")
            codes[int(code)] = code_type
        self.expect(where, "the return codes", codes, {code: CONFIGMGR_TYPE[self.kind(code)] for code in self.codes})
        self.expect(where, "-InstallCommand", re.findall(r"-InstallCommand '([^']*)'", script), [f"{LAUNCHER} {QUIET}"])
        self.expect(where, "-KeyName", re.findall(r"-KeyName '([^']*)'", script), [UNINSTALL_KEY])
        self.expect(where, "-RebootBehavior", re.findall(r"-RebootBehavior (\w+)", script), ["BasedOnExitCode"])
        self.expect(where, "the uninstall command", re.findall(r"@'\n(.*)\n'@", script), [uninstall])
        return codes

    # Chocolatey

    def chocolatey(self) -> set:
        where = "chocolateyInstall.ps1"
        script = (self.deployment / where).read_text(encoding="utf-8")
        [line] = [line for line in script.splitlines() if line.startswith("Install-ChocolateyInstallPackage ")]
        valid = re.search(r"-ValidExitCodes @\(([\d, ]*)\)", line)
        codes = {int(code) for code in valid.group(1).split(",")} if valid else {0}
        self.expect(where, "-ValidExitCodes", codes,
                    {code for code in self.codes if self.kind(code) in (SUCCESS, REBOOT)})
        if codes - CHOCOLATEY_SUCCESS:
            self.fail(where, f"{sorted(codes - CHOCOLATEY_SUCCESS)} would be returned as 0")
        self.expect(where, "-SilentArgs", re.findall(r"-SilentArgs '([^']*)'", line), [QUIET])
        self.expect(where, "the installer", re.findall(r"-File64 \(Join-Path \$toolsDir '([^']*)'\)", line), [LAUNCHER])
        return codes

    # The tables that say what each tool does

    def guide_table(self, winget: dict, chocolatey: set) -> list:
        header = ["Code", "Windows name", "Intune", "ConfigMgr", "winget, by default", "winget, with the entry",
                  "Chocolatey, by default", "Chocolatey, with the entry"]
        rows = []
        for code in sorted(self.codes, key=lambda c: (self.kind(c) != SUCCESS, self.kind(c) != REBOOT,
                                                      self.kind(c) != RETRY, c)):
            kind = self.kind(code)
            intune = {SUCCESS: "success", REBOOT: "soft reboot", RETRY: "retry: three attempts, five minutes apart",
                      FAILURE: "failed"}[kind]
            configmgr = {SUCCESS: "success", REBOOT: "soft reboot", RETRY: "fast retry: every two hours, ten times",
                         FAILURE: "failure"}[kind]
            if code == 0:
                by_default = with_entry = "success"
            else:
                by_default = f"failed, `{WINGET_EXE_FAILED}`: \"Installer failed with exit code: {code}\""
                hresult, message = WINGET_REPORT[winget[code]]
                with_entry = f"success: \"{message}\"" if hresult is None else f"failed, `{hresult}`: \"{message}\""
            choco_default, choco_entry = (chocolatey_outcome(code, valid) for valid in ({0}, chocolatey))
            rows.append([str(code), f"`{self.codes[code]}`", intune, configmgr, by_default, with_entry,
                         choco_default, choco_entry])
        return table(header, rows)

    def winget_table(self, winget: dict) -> list:
        return table(["Code", "`ReturnResponse`"], [[str(code), f"`{response}`"] for code, response in winget.items()])

    def portal_table(self, app: dict) -> list:
        return table(["Return code", "Code type"],
                     [[str(entry["returnCode"]), INTUNE_SHOWN[entry["type"]]] for entry in app["returnCodes"]])

    def holds(self, page: Path, rendered: list) -> None:
        lines = page.read_text(encoding="utf-8").splitlines()
        found = []
        if rendered[0] in lines:
            at = lines.index(rendered[0])
            while at < len(lines) and lines[at].startswith("|"):
                found.append(lines[at])
                at += 1
        if found != rendered:
            self.fail(str(page.relative_to(self.source)), "its table does not say what the entries give; as they give it:\n"
                      + "\n".join(rendered))

    def run(self) -> list:
        winget = self.winget()
        app = self.intune()
        self.configmgr(app.get("uninstallCommandLine"))
        chocolatey = self.chocolatey()
        if not self.failures:
            self.holds(self.source / "docs" / "administrators.md", self.guide_table(winget, chocolatey))
            self.holds(self.deployment / "README.md", self.winget_table(winget))
            self.holds(self.deployment / "README.md", self.portal_table(app))
        return self.failures


def chocolatey_outcome(code: int, valid: set) -> str:
    """What Chocolatey makes of a code, given the install helper's valid
    codes: the helper throws on any other, which stops the package script,
    yet choco counts the install by its own success codes; with the feature
    usePackageExitCodes, on by default, it exits with the code."""
    if code == 0:
        return "success"
    if code in valid:
        return f"success, reboot pending; `choco` exits {code}"
    if code in CHOCOLATEY_SUCCESS:
        return f"the helper fails the script, yet `choco` counts it installed, reboot pending, and exits {code}"
    return f"failed; `choco` exits {code}"


def table(header: list, rows: list) -> list:
    return ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)] + \
        ["| " + " | ".join(cells) + " |" for cells in rows]


def main() -> int:
    source = Path(sys.argv[1] if len(sys.argv) > 1 else HERE.parents[1])
    failures = Checks(source).run()
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
