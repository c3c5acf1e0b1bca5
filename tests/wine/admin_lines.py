"""Measures what the administrators' guide (docs/administrators.md) says
with the real engine, prints its tables, and fails when a table there differs.

    python3 tests/wine/admin_lines.py     # after cmake --build --preset windows

Each command line is started three times in a Wine prefix of the script's
own, on a virtual screen:
- directly: the compiled fixture engine with exactly that command line; the
  table shows the parameters the engine read (its received.json) and where
  it installed (its uninstall key's InstallLocation);
- through the launcher carrying the same engine: the parameters the engine
  read then, and the engine log the launcher read back (setup-results.log);
- through the launcher without LOCALAPPDATA, so that it fails before the
  engine: its error box appears unless its reading found a silent switch.
Then the deployment facts: where an install through the launcher registers
(and a 32-bit build of the fixture, compiled here), what its uninstaller
does, where the logs go under the system profile's LOCALAPPDATA, and the
text of each launcher box that a run can bring about here, and what each
kind of run leaves in the logs folder.
D: is a drive of the prefix. Each install and its uninstall key are removed
before the next line; the prefix is removed at the end.
"""

from __future__ import annotations

import contextlib
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from command_lines import cut_from_engine_line  # noqa: E402
from layout import (BUILD, FIXTURE_ENGINE, FIXTURE_UNINSTALL_KEY, LONGEST_CALLER_TEXT,  # noqa: E402
                    REAL_ENGINE_LAUNCHER, RESULT_LINE, RUNNER_EXE, SOURCE, TOOLS, VERSION, folder_of_windows_length,
                    template_prefix, win)
from winetest import Runner, WinePrefix, Xvfb, units_to_str  # noqa: E402

ROOT = BUILD / "wine" / "admin_lines"
CAPTION = "Nuvarel安装"
HELPER = TOOLS / "fault_helper.exe"
GUIDE = SOURCE / "docs" / "administrators.md"
WOW64_UNINSTALL_KEY = FIXTURE_UNINSTALL_KEY.replace("\\Software\\", "\\Software\\WOW6432Node\\")
SYSTEM_LOCAL_APPDATA = "C:\\windows\\system32\\config\\systemprofile\\AppData\\Local"
SYSTEM_LOCAL_APPDATA_32 = "C:\\windows\\syswow64\\config\\systemprofile\\AppData\\Local"
QUIET = "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART"
INF = "D:\\Deploy\\path with space.inf"
INF_FOLDER = "D:\\Apps\\From Inf"

# What follows the program name.
LINES = [
    f'/DIR="C:\\Program Files\\Velmo" {QUIET}',
    f'/DIR="D:\\Apps\\Velmo Office\\" {QUIET}',
    f'/DIR="D:\\Apps\\Velmo Office" {QUIET}',
    f'/DIR="D:\\Apps\\Velmo Office\\\\" {QUIET}',
    f'{QUIET} /DIR="D:\\Apps\\Velmo Office\\"',
    f'/DIR="D:\\Apps\\Velmo Office\\" /LOG="D:\\Logs\\velmo.log" {QUIET}',
    f'/DIR="D:\\Apps\\Velmo Office" /LOG="D:\\Logs\\velmo.log" {QUIET}',
    f'{QUIET} /TASKS="desktopicon,fileassoc"',
    f'{QUIET} /COMPONENTS="main,help"',
    f'{QUIET} /LOADINF="{INF}"',
    f'{QUIET} /MERGETASKS="!desktopicon"',
    f'{QUIET} /LANG=german',
    f'{QUIET} /CONFIG="say \\"hi\\""',
    f'{QUIET} /CONFIG="say ""hi"""',
    f'/LOG="D:\\No Such Folder\\velmo.log" {QUIET}',
]


class Measure:
    def __init__(self, prefix: WinePrefix, screen: Xvfb):
        self.prefix, self.screen = prefix, screen
        self.runner = Runner(prefix, RUNNER_EXE)
        self.drive_d = ROOT / "drive_d"

    def setup(self) -> None:
        (self.drive_d / "Logs").mkdir(parents=True)
        (self.drive_d / "Deploy").mkdir()
        (self.drive_d / "Deploy" / "path with space.inf").write_text(
            f"[Setup]\r\nDir={INF_FOLDER}\r\n", encoding="utf-8")
        (self.prefix.path / "dosdevices" / "d:").symlink_to(self.drive_d)

    def run(self, exe: Path, tail: str, env: dict) -> dict:
        """One engine run: exit code, parameters, install folder and logs in D:\\Logs.

        The install and its key are removed after the run, the logs before the next one.
        """
        for log in (self.drive_d / "Logs").iterdir():
            log.unlink()
        with self.screen.watch() as watch:
            result = self.runner.run(exe, env_set={"VELMO_FIXTURE_OUTCOME": "", **env}, display=self.screen,
                                     command_line=f'"{win(exe)}" {tail}', timeout_ms=120000)
        key = self.prefix.reg_query(FIXTURE_UNINSTALL_KEY)
        run = {"code": result.exit_code, "windows": sorted(watch.appeared.values()), "params": None,
               "installed": None, "logs": sorted(p.name for p in (self.drive_d / "Logs").iterdir())}
        if key is not None:
            run["installed"] = key["InstallLocation"]
            install = self.prefix.linux_path(key["InstallLocation"])
            run["params"] = json.loads((install / "received.json").read_text(encoding="utf-8"))["params"]
            shutil.rmtree(install)
            self.prefix.wine(["reg", "delete", FIXTURE_UNINSTALL_KEY, "/f"])
        return run

    def window_text(self, title: str) -> str:
        """The text of an open message box (its child 65535)."""
        read = self.runner.run(HELPER, ["window-text", title], display=self.screen)
        for line in read.stdout.splitlines():
            fields = dict(part.split("=", 1) for part in line.split()[1:]) if line.startswith("child ") else {}
            if fields.get("id") == "65535":
                return units_to_str(int(fields["text"][i:i + 4], 16) for i in range(0, len(fields["text"]), 4))
        raise AssertionError(f"no text in the box: {read.stdout!r}")

    def launcher_box(self, tail: str, env: dict, cwd=None) -> tuple:
        """The launcher's exit code and the text of its box (None when none showed)."""
        pending = self.runner.start(REAL_ENGINE_LAUNCHER, env_set=env, display=self.screen, cwd=cwd,
                                    command_line=f'"{win(REAL_ENGINE_LAUNCHER)}" {tail}')
        text = None
        while not pending.done():
            boxes = self.screen.windows(CAPTION)
            if boxes:
                time.sleep(0.3)  # let the box finish making its children
                text = self.window_text(CAPTION)
                self.screen.press_return(boxes[0])
                break
            time.sleep(0.05)
        return pending.wait(60).exit_code, text

    def box_shown(self, tail: str) -> bool:
        """Whether the launcher, failing before the engine, shows its error box."""
        code, text = self.launcher_box(tail, {"LOCALAPPDATA": ""})
        assert code == 1603, code
        return text is not None

    def line(self, number: int, tail: str) -> dict:
        direct = self.run(FIXTURE_ENGINE, tail, {})
        local_appdata = ROOT / "lines" / f"{number:02d}"
        local_appdata.mkdir(parents=True)
        through = self.run(REAL_ENGINE_LAUNCHER, tail, {"LOCALAPPDATA": win(local_appdata)})
        logs = local_appdata / "VelmoOffice" / "logs"
        [(_, code, log)] = [RESULT_LINE.fullmatch(text + "\n").groups()
                            for text in (logs / "setup-results.log").read_text(encoding="utf-8").splitlines()]
        [stage_log] = logs.glob("setup-startup-*.jsonl")
        default_log = win(logs / ("setup-" + stage_log.name[len("setup-startup-"):-len(".jsonl")] + ".log"))
        through.update(launcher_code=int(code), log=log, default_log=default_log,
                       log_written=self.prefix.linux_path(log).is_file())
        return {"tail": tail, "direct": direct, "through": through, "silent": not self.box_shown(tail)}

    def closing_windows(self, exe: Path, tail: str, env: dict, keys: list) -> tuple:
        """Starts exe with the tail; for each (title, key) in keys waits for
        that window and presses the key in it. The exit code and the titles
        seen (None for one that never showed)."""
        pending = self.runner.start(exe, env_set={"VELMO_FIXTURE_OUTCOME": "", **env}, display=self.screen,
                                    command_line=f'"{win(exe)}" {tail}')
        seen = []
        for title, key in keys:
            window = self.screen.wait_for_window(title, timeout=120, exact=False)
            seen.append(self.screen.window_name(window) if window else None)
            if window:
                self.screen.press_key(window, key)
        return pending.wait(120).exit_code, seen

    def switches(self) -> list:
        """What a few switches and settings do, measured: help, a caller's
        restart exit code, a dash for a slash, LOCALAPPDATA's place and
        length, and the logs' encodings."""
        rows = []
        folder = ROOT / "switches"
        folder.mkdir()
        env = {"LOCALAPPDATA": win(folder)}

        code = self.runner.run(REAL_ENGINE_LAUNCHER, env_set=env, display=self.screen, timeout_ms=120000,
                               command_line=f'"{win(REAL_ENGINE_LAUNCHER)}" {QUIET} /?').exit_code
        [stage_log] = folder.glob("VelmoOffice/logs/setup-startup-*.jsonl")
        ended = json.loads(stage_log.read_text(encoding="utf-8").splitlines()[-1])
        rows.append([f"`{QUIET} /?` through the launcher",
                     f"exit code {code}; the engine is {'started' if 'engine_exit_code' in ended else 'not started'}; "
                     f"the stage log ends with `\"decided_by\":\"{ended['decided_by']}\"`"])
        direct, [title] = self.closing_windows(FIXTURE_ENGINE, "/?", {}, [("Setup", "Return")])
        through, [shown] = self.closing_windows(REAL_ENGINE_LAUNCHER, "/HELP", env, [("Setup", "Return")])
        assert title == shown, (title, shown)
        rows.append(["`/?` started directly, `/HELP` through the launcher",
                     f"the engine shows its help in a box titled `{title}`; closed, exit code {direct} "
                     f"directly, {through} through the launcher"])

        restart = {"VELMO_FIXTURE_OUTCOME": "restart"}
        direct = self.run(FIXTURE_ENGINE, f"{QUIET} /RESTARTEXITCODE=1641", restart)["code"]
        through = self.run(REAL_ENGINE_LAUNCHER, f"{QUIET} /RESTARTEXITCODE=1641", {**env, **restart})["code"]
        rows.append([f"`{QUIET} /RESTARTEXITCODE=1641`, a restart needed",
                     f"exit code {direct} directly, {through} through the launcher"])

        code, (wizard, _) = self.closing_windows(REAL_ENGINE_LAUNCHER, "-VERYSILENT /SUPPRESSMSGBOXES /NORESTART", env,
                                              [("Setup - ", "Escape"), ("Exit Setup", "y")])
        silent = not self.box_shown("-VERYSILENT")
        rows.append(["`-VERYSILENT /SUPPRESSMSGBOXES /NORESTART` through the launcher",
                     f"the engine shows its wizard (`{wizard}`); cancelled there, exit code {code}; "
                     f"the launcher's silent mode is {'on' if silent else 'off'}"])

        work = self.drive_d / "Work"
        work.mkdir()
        code = self.runner.run(REAL_ENGINE_LAUNCHER, QUIET.split(),
                               env_set={"LOCALAPPDATA": "lad", "VELMO_FIXTURE_OUTCOME": ""},
                               cwd=work, display=self.screen, timeout_ms=120000).exit_code
        self.uninstall(self.prefix.reg_query(FIXTURE_UNINSTALL_KEY), FIXTURE_UNINSTALL_KEY)
        logs = [path for path in work.glob("*/VelmoOffice/logs")]
        rows.append(["`LOCALAPPDATA=lad`, the launcher started in `D:\\Work`",
                     f"exit code {code}; logs in " + ", ".join(f"`D:\\Work\\{p.relative_to(work)}`".replace("/", "\\")
                                                             for p in logs)])
        [log] = [p for p in logs[0].glob("setup-[0-9]*.log") if not p.name.endswith(".silent.log")]
        engine_log = log.read_bytes()
        own = b"".join(p.read_bytes() for p in logs[0].glob("setup-*.jsonl")) + \
            (logs[0] / "setup-results.log").read_bytes()
        rows.append(["The engine log and the launcher's own logs",
                     "engine log: " + encoding(engine_log) + "; stage log and results log: " + encoding(own)])

        for units in (LONGEST_LOCAL_APPDATA, LONGEST_LOCAL_APPDATA + 31):
            long = folder_of_windows_length(ROOT / "long", units)
            long.mkdir(parents=True)
            code = self.runner.run(REAL_ENGINE_LAUNCHER, QUIET.split(), display=self.screen, timeout_ms=120000,
                                   env_set={"LOCALAPPDATA": win(long), "VELMO_FIXTURE_OUTCOME": ""}).exit_code
            [stage_log] = long.glob("VelmoOffice/logs/setup-startup-*.jsonl")
            ended = json.loads(stage_log.read_text(encoding="utf-8").splitlines()[-1])
            rows.append([f"`LOCALAPPDATA` of {units} units, `{QUIET}`",
                         f"exit code {code}" + (f"; the stage log ends with the error \"{ended['error']}\""
                                                if "error" in ended else "")])
            key = self.prefix.reg_query(FIXTURE_UNINSTALL_KEY)
            if key is not None:
                self.uninstall(key, FIXTURE_UNINSTALL_KEY)
            shutil.rmtree(ROOT / "long")
        return rows

    def detection(self) -> list:
        """Where an install through the launcher registers, and its uninstaller."""
        local_appdata = ROOT / "detection"
        local_appdata.mkdir()
        code = self.runner.run(REAL_ENGINE_LAUNCHER, env_set={"LOCALAPPDATA": win(local_appdata),
                                                             "VELMO_FIXTURE_OUTCOME": ""},
                               display=self.screen, command_line=f'"{win(REAL_ENGINE_LAUNCHER)}" {QUIET}').exit_code
        assert code == 0, code
        key = self.prefix.reg_query(FIXTURE_UNINSTALL_KEY)
        assert key is not None and self.prefix.reg_query(WOW64_UNINSTALL_KEY) is None
        rows = [["64-bit install (`ArchitecturesInstallIn64BitMode`), through the launcher",
                 f"`{FIXTURE_UNINSTALL_KEY}`, `DisplayVersion` = `{key['DisplayVersion']}`"]]
        uninstaller = key["UninstallString"]
        rows.append(["`UninstallString`, `QuietUninstallString`",
                     f"`{uninstaller}`, `{key['QuietUninstallString']}`"])
        rows.append([f"`{uninstaller} {QUIET}`",
                     f"exit code {self.uninstall(key, FIXTURE_UNINSTALL_KEY)}; the key and the install folder "
                     "are gone afterwards"])
        rows.append(["32-bit install (the fixture compiled without `ArchitecturesInstallIn64BitMode`)",
                     self.detection_32bit()])
        return rows

    def uninstall(self, key: dict, key_path: str) -> int:
        """Runs the uninstaller very silently and waits for its copy to finish; its exit code."""
        started = time.monotonic()
        result = self.runner.run(key["UninstallString"].strip('"'), QUIET.split(), display=self.screen)
        returned = time.monotonic() - started
        install = self.prefix.linux_path(key["InstallLocation"])
        still_installed = install.exists()
        while self.prefix.reg_query(key_path) is not None or install.exists():
            assert time.monotonic() - started < 60, "the uninstall did not finish"
            time.sleep(0.1)
        print(f"uninstaller returned after {returned:.1f} s (install folder still there: {still_installed}); "
              f"key and folder gone after {time.monotonic() - started:.1f} s", file=sys.stderr)
        return result.exit_code

    def detection_32bit(self) -> str:
        out = ROOT / "fixture32"
        script = out / "fixture32.iss"
        out.mkdir()
        fixture = (SOURCE / "tests" / "engine" / "fixture.iss").read_text(encoding="utf-8")
        script.write_text("\n".join(line for line in fixture.splitlines()
                                    if not line.startswith("ArchitecturesInstallIn64BitMode=")), encoding="utf-8")
        shutil.copytree(SOURCE / "tests" / "engine" / "files", out / "files")
        subprocess.run([str(SOURCE / "scripts" / "iscc.sh"), str(ROOT / "iscc-prefix"),
                        str(BUILD / "innosetup" / "package" / "bin" / "ISCC.exe"), str(out), str(script),
                        "/DEngineStem=fixture32", f"/DAppVersion={VERSION}"], check=True,
                       env=dict(os.environ, VELMO_WINE_TEMPLATE=str(template_prefix())))
        code = self.runner.run(out / "fixture32.exe", QUIET.split(), env_set={"VELMO_FIXTURE_OUTCOME": ""},
                               display=self.screen).exit_code
        assert code == 0, code
        key = self.prefix.reg_query(WOW64_UNINSTALL_KEY)
        assert key is not None and self.prefix.reg_query(FIXTURE_UNINSTALL_KEY) is None
        self.uninstall(key, WOW64_UNINSTALL_KEY)
        return f"`{WOW64_UNINSTALL_KEY}`, `DisplayVersion` = `{key['DisplayVersion']}`"

    def system_profile(self) -> list:
        """A run whose LOCALAPPDATA is the system profile's, as under a SYSTEM account, and where
        its logs are: below that folder as a 64-bit process sees it, or as a 32-bit one does (the
        engine is one)."""
        pending = self.runner.start(REAL_ENGINE_LAUNCHER, env_set={"LOCALAPPDATA": SYSTEM_LOCAL_APPDATA,
                                                                  "VELMO_FIXTURE_OUTCOME": ""},
                                    display=self.screen, command_line=f'"{win(REAL_ENGINE_LAUNCHER)}" {QUIET}')
        box = None
        while not pending.done():
            shown = self.screen.windows("Error")
            if shown:
                time.sleep(0.3)
                box = self.window_text("Error")
                self.screen.press_return(shown[0])
                break
            time.sleep(0.1)
        exit_code = pending.wait(120).exit_code
        places = [place for place in (SYSTEM_LOCAL_APPDATA, SYSTEM_LOCAL_APPDATA_32)
                  if self.prefix.linux_path(place + "\\VelmoOffice").exists()]
        assert len(places) == 1, f"a product folder below each of {places}" if places else "no product folder"
        logs = self.prefix.linux_path(places[0] + "\\VelmoOffice\\logs")
        [(_, results_code, log)] = [RESULT_LINE.fullmatch(text + "\n").groups() for text in
                                    (logs / "setup-results.log").read_text(encoding="utf-8").splitlines()]
        assert int(results_code) == exit_code, (exit_code, results_code)
        assert self.prefix.linux_path(log).parent == logs, (log, places[0])
        run_id = log[log.rindex("\\setup-") + len("\\setup-"):-len(".log")]
        names = sorted(p.name.replace(run_id, "<run id>") for p in logs.iterdir())
        measured = f"exit code {exit_code}; logs in `{log[:log.rindex(chr(92))]}`: " + ", ".join(map(code, names))
        if box is not None:
            measured = f"the engine shows an error box, \"{box}\", and waits for OK; then " + measured
        key = self.prefix.reg_query(FIXTURE_UNINSTALL_KEY)
        if key is not None:
            self.uninstall(key, FIXTURE_UNINSTALL_KEY)
        return [[f"`LOCALAPPDATA={SYSTEM_LOCAL_APPDATA}`", measured]]

    @contextlib.contextmanager
    def another_run(self, local_appdata: Path):
        """While the body runs, a launcher installs with this LOCALAPPDATA,
        its engine held at the start of the installation; then it installs
        and is uninstalled."""
        local_appdata.mkdir(parents=True, exist_ok=True)
        started, release = ROOT / "engine-started", ROOT / "release-engine"
        holder = self.runner.start(REAL_ENGINE_LAUNCHER, QUIET.split(), display=self.screen,
                                   env_set={"LOCALAPPDATA": win(local_appdata), "VELMO_FIXTURE_OUTCOME": "hold",
                                            "VELMO_FIXTURE_STARTED": win(started),
                                            "VELMO_FIXTURE_RELEASE": win(release)})
        try:
            deadline = time.monotonic() + 120
            while not started.exists():
                assert not holder.done() and time.monotonic() < deadline, "the first engine never started"
                time.sleep(0.1)
            yield
        finally:
            release.touch()
        assert holder.wait(120).exit_code == 0
        started.unlink()
        release.unlink()
        self.uninstall(self.prefix.reg_query(FIXTURE_UNINSTALL_KEY), FIXTURE_UNINSTALL_KEY)

    def boxes(self) -> list:
        """The launcher's own boxes that a run here brings about: exit code and text."""
        rows = []
        code, text = self.launcher_box("", {"LOCALAPPDATA": ""})
        rows.append(["`LOCALAPPDATA` missing or empty", str(code), text])
        with self.another_run(ROOT / "boxes-first"):
            second = ROOT / "boxes-second"
            second.mkdir()
            code, text = self.launcher_box("", {"LOCALAPPDATA": win(second)})
            rows.append(["another launcher runs (in the same session)", str(code), text])
        return rows

    def logs(self) -> list:
        """What each kind of run leaves in the logs folder: its stage log,
        its results line and the engine log that line names."""
        rows = []

        def launch(local_appdata: Path, tail: str) -> int:
            return self.runner.run(REAL_ENGINE_LAUNCHER, env_set={"LOCALAPPDATA": win(local_appdata),
                                                                 "VELMO_FIXTURE_OUTCOME": ""},
                                   display=self.screen, timeout_ms=120000,
                                   command_line=f'"{win(REAL_ENGINE_LAUNCHER)}" {tail}').exit_code

        too_long = f"{QUIET} /X="
        too_long += "a" * (LONGEST_CALLER_TEXT + 1 - len(too_long))
        units = LONGEST_LOCAL_APPDATA + 31
        # (what, command line, LOCALAPPDATA, a file planted in the product folder)
        runs = [(f"`{QUIET}`, installing", QUIET, None, None),
                (f"`{QUIET} /?`", f"{QUIET} /?", None, None),
                (f"`{QUIET} /X=aaa…`, {len(too_long):,} characters after the program name", too_long, None, None),
                (f"`{QUIET}`, a `LOCALAPPDATA` of {units} units", QUIET, folder_of_windows_length(ROOT / "logs" / "long", units),
                 None),
                (f"`{QUIET}`, the product folder holding a file named `work`", QUIET, None, "work")]
        for number, (what, tail, local_appdata, planted) in enumerate(runs):
            local_appdata = local_appdata or ROOT / "logs" / str(number)
            if planted:
                (local_appdata / "VelmoOffice").mkdir(parents=True)
                (local_appdata / "VelmoOffice" / planted).write_bytes(b"")
            else:
                local_appdata.mkdir(parents=True)
            exit_code = launch(local_appdata, tail)
            rows.append([what, str(exit_code), *self.left_in_logs(local_appdata / "VelmoOffice" / "logs", {})])
            key = self.prefix.reg_query(FIXTURE_UNINSTALL_KEY)
            if key is not None:
                self.uninstall(key, FIXTURE_UNINSTALL_KEY)

        shared = ROOT / "logs" / "shared"
        logs = shared / "VelmoOffice" / "logs"
        with self.another_run(shared):
            before = {p.name: p.read_bytes() for p in logs.iterdir()}
            exit_code = launch(shared, QUIET)
            rows.append([f"`{QUIET}` while another launcher runs with the same `LOCALAPPDATA`", str(exit_code),
                         *self.left_in_logs(logs, before)])
        return rows

    def left_in_logs(self, logs: Path, before: dict) -> list:
        """What a run added to the logs folder: its stage log's records, its
        results line, and whether the engine log that line names exists."""
        after = {p.name: p.read_bytes() for p in logs.iterdir()} if logs.is_dir() else {}
        added = {name: data[len(before.get(name, b"")):] for name, data in after.items()
                 if before.get(name) != data}
        stage_logs = [name for name in added if name.startswith("setup-startup-")]
        if not stage_logs:
            stages = "none"
        else:
            [name] = stage_logs
            records = [json.loads(line) for line in added[name].decode("utf-8").splitlines()]
            stages = ", ".join(map(stage_record, records))
        lines = added.get("setup-results.log", b"").decode("utf-8").splitlines()
        if not lines:
            return [stages, "none", "none"]
        [(_, results_code, log)] = [RESULT_LINE.fullmatch(line + "\n").groups() for line in lines]
        run_id = stage_logs[0][len("setup-startup-"):-len(".jsonl")] if stage_logs else None
        named = "`setup-<run id>.log`" if log == win(logs / f"setup-{run_id}.log") else code(log)
        written = "written" if self.prefix.linux_path(log).is_file() else "not made"
        return [stages, f"`code={results_code}`, naming {named}", written]


# With the shipped engine name, the longest LOCALAPPDATA whose engine stays
# below 260 units whatever the process id (ten digits at most): its second
# stage, TEMP\is-XXXXX.tmp\<engine name>.tmp in the run folder's temp, is
# the deepest.
LONGEST_LOCAL_APPDATA = 259 - len("\\VelmoOffice\\work\\setup-launcher\\") - len("4294967295-") - 19 - \
    len("\\temp\\is-XXXXX.tmp\\") - len(f"VelmoOffice-{VERSION}-win-x86_64-parvik.tmp")


def encoding(data: bytes) -> str:
    bom = "a byte order mark" if data.startswith(b"\xef\xbb\xbf") else "no byte order mark"
    ends = "CR LF" if b"\r\n" in data and data.count(b"\n") == data.count(b"\r\n") else \
        "LF" if b"\r" not in data else "mixed line ends"
    return f"UTF-8 with {bom}, lines ending in {ends}"


def code(text: str) -> str:
    return "`" + text + "`" if text else "(empty)"



def stage_record(record: dict) -> str:
    """A stage record as the table shows it: the run-ended one with what
    decided the code and the error text, when there is one."""
    if "decided_by" not in record:
        return code(record["stage"])
    error = f": \"{record['error']}\"" if "error" in record else ""
    return f"{code(record['stage'])} ({code(record['decided_by'])}{error})"


def parameters(params: list) -> str:
    return " ".join(code(p) for p in params)


def row(measured: dict) -> str:
    direct, through = measured["direct"], measured["through"]
    default_log = through["default_log"]

    def shown(p: str) -> str:
        return p.replace(default_log, "<default log>")

    if direct["params"] is None:
        engine = "nothing installed"
    else:
        engine = f"{parameters(direct['params'])}; installs into {code(direct['installed'].rstrip(chr(92)))}"
    if direct["code"] != 0:
        engine += f"; exit code {direct['code']}"
    if through["params"] is None:
        handed = "nothing installed"
    else:
        kept = [p for p in direct["params"] or [] if not cut_from_engine_line(p)]
        if through["params"][:len(kept)] == kept and through["installed"] == direct["installed"]:
            handed = "the same, then " + parameters(map(shown, through["params"][len(kept):]))
        else:
            handed = parameters(map(shown, through["params"])) + f"; installs into {code(through['installed'])}"
    if through["launcher_code"] != 0:
        handed += f"; launcher exit code {through['launcher_code']}"
    log = "default log" if through["log"] == default_log else code(through["log"])
    if not through["log_written"]:
        log += " (not written)"
    if direct["logs"]:
        engine += "; writes " + ", ".join(code("D:\\Logs\\" + name) for name in direct["logs"])
    if through["logs"]:
        handed += "; writes " + ", ".join(code("D:\\Logs\\" + name) for name in through["logs"])
    cells = [code(measured["tail"]), engine, handed, "on" if measured["silent"] else "**off**", log]
    return "| " + " | ".join(cells) + " |"


def table(header: list, rows: list) -> list:
    return ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)] + \
        ["| " + " | ".join(cells) + " |" for cells in rows]


def readme_table(header_line: str) -> list:
    """The guide's table that begins with this header line (empty when there is none)."""
    lines = GUIDE.read_text(encoding="utf-8").splitlines()
    if header_line not in lines:
        return []
    at = lines.index(header_line)
    end = at
    while end < len(lines) and lines[end].startswith("|"):
        end += 1
    return lines[at:end]


def main() -> int:
    # A prefix left by a killed run stays for WinePrefix to stop its server first.
    if ROOT.is_dir():
        for entry in ROOT.iterdir():
            if entry.name != "prefix":
                shutil.rmtree(entry)
    ROOT.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    results = []
    try:
        with Xvfb() as screen, WinePrefix(ROOT / "prefix", display=screen, template=template_prefix()) as prefix:
            measure = Measure(prefix, screen)
            measure.setup()
            for number, tail in enumerate(LINES, 1):
                results.append(measure.line(number, tail))
                print(f"measured {number}/{len(LINES)}", file=sys.stderr)
            facts = measure.detection() + measure.system_profile()
            boxes = measure.boxes()
            switches = measure.switches()
            logs = measure.logs()
    finally:
        shutil.rmtree(ROOT, ignore_errors=True)
    for measured in results:
        for run in (measured["direct"], measured["through"]):
            if run["windows"]:
                print(f"a window appeared for {measured['tail']}: {run['windows']}", file=sys.stderr)
    tables = [
        ["| Command line after `VelmoOffice-Setup.exe` | The engine reads, started directly "
         "| The engine reads, started through the launcher | Launcher's silent mode "
         "| Engine log the launcher reads |", "|---|---|---|---|---|"] + [row(measured) for measured in results],
        table(["What", "Measured"], facts),
        table(["Launcher failure", "Exit code", "Box text"], boxes),
        table(["Switch or setting", "Measured"], switches),
        table(["Run", "Exit code", "Stage log", "Results line", "Engine log"], logs),
    ]
    differs = False
    for measured_table in tables:
        print("\n".join(measured_table) + "\n")
        if readme_table(measured_table[0]) != measured_table:
            differs = True
            print(f"docs/administrators.md does not hold this table as measured (header {measured_table[0]!r})", file=sys.stderr)
    print(f"{len(LINES)} lines and the deployment facts in {time.monotonic() - started:.0f} s", file=sys.stderr)
    return 1 if differs else 0


if __name__ == "__main__":
    sys.exit(main())
