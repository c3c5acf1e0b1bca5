"""The launcher with a real Inno Setup 6 engine, under Wine and Xvfb.

The engine is tests/engine/fixture.iss compiled by the Inno Setup compiler
of the version VELMO_ENGINE_VERSION names (engine and one slice), embedded
in launcher variants by the build; an environment variable steers its
[Code] to each outcome the launcher classifies. The engine makes windows
even when very silent, so every run gets a display, and a watch on it shows
that no window became visible. Each run has a LOCALAPPDATA with a space, as
most users' has, so the engine gets the launcher's /LOG= in quotes.

Covers each outcome's exit code, results line, stage log and engine log; an
install into a folder with spaces, what the engine received, its uninstaller
registered (and, having no setup loader table, no engine a release build
takes) and removing it all again; a one-file setup (no DiskSpanning)
carried without a slice, by the build's own compiler only; a slice with one
changed byte; a cancel
in the wizard; engine logs named by /LOG=, spaced and relative; the lock held
by a running engine; a quoted /DIR= ending in a backslash with switches after
it, each of which the engine must read as a parameter of its own; links
planted at the engine log's and the companion's names before the engine
starts and after it has ended, and text appended to the log while the engine
runs; and after every run, the run folder and the engine's temporary folders
gone.
"""

from __future__ import annotations

import json
import re
import shutil
import sys
import time
import unittest
from pathlib import Path
from typing import Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))
from layout import (ARTIFACTS, BUILD, BUILD_ENGINE_VERSION, CHANGED_SLICE_LAUNCHER, ENGINE_NAME,  # noqa: E402
                    ENGINE_VERSION, FAULT_HELPER, FIXTURE_FILES, FIXTURE_UNINSTALL_KEY, ONE_FILE_LAUNCHER,
                    REAL_ENGINE_LAUNCHER, REAL_ENGINE_TEST_HOOKS_LAUNCHER, RESULT_LINE, RUNNER_EXE, SLICE_NAME,
                    STAGE_RECORD, STAGES, TOOLS, Pause,
                    fresh_prefix, milestone_lines, module_screen, rcdata_resources, real_engine_prefix, run_ended,
                    user_local_appdata, win, tree, wait_for)
from winetest import Runner, WinePrefix, Xvfb  # noqa: E402
import setup_loader  # noqa: E402  (cmake/, on the path through layout)

ROOT = BUILD / "wine" / f"test_real_engine-{ENGINE_VERSION}"
SILENT = ["/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"]
# Texts that decide the exit code where the engine itself reports them.
MARKER_NAMES = ("newer-installed-version", "restart-required", "not enough space on the disk")

# Where the engines' logs differ: 6.4 checks the slice's files by SHA-256
# instead of SHA-1.
_ENGINE = tuple(int(part) for part in ENGINE_VERSION.split("."))
CORRUPTED_FILE_LINE = "Source file corrupted: " + ("SHA-256" if _ENGINE >= (6, 4) else "SHA-1") + " hash mismatch"

screen: Optional[Xvfb] = None
prefix: Optional[WinePrefix] = None
runner: Optional[Runner] = None


def setUpModule() -> None:
    global screen, prefix, runner
    screen = module_screen()
    prefix = real_engine_prefix(ROOT, screen)
    runner = Runner(prefix, RUNNER_EXE)


def windows_folder(path: str) -> str:
    """A Windows path with one kind of separator and no trailing one, for comparing."""
    return path.replace("/", "\\").rstrip("\\")


class Case:
    """One launcher run: its own LOCALAPPDATA, install folder and files."""

    count = 0

    def __init__(self, label: str):
        Case.count += 1
        # The label cut short: the staged engine's path in the folder must
        # stay under 260 units however deep the checkout is.
        self.folder = ROOT / "cases" / f"{Case.count:02d}-{re.sub(r'[^A-Za-z0-9]+', '-', label)[:16]}"
        self.local_appdata = user_local_appdata(self.folder)
        self.install = self.folder / "Nuvarel Office Install"
        self.product = self.local_appdata / "VelmoOffice"
        self.logs = self.product / "logs"
        # The engine's TEMP is in the run folder; the shared one of earlier
        # versions is no longer made.
        self.shared_temp = self.product / "work" / "temp"
        self.work = self.product / "work" / "setup-launcher"
        self.watch = None

    def env(self, outcome: str, extra: Optional[dict] = None) -> dict:
        return {"LOCALAPPDATA": win(self.local_appdata), "VELMO_FIXTURE_OUTCOME": outcome,
                **(extra or {})}

    def args(self, *extra: str) -> list:
        return [*SILENT, "/DIR=" + win(self.install), *extra]

    def place(self, local_appdata: str, install: str) -> "Case":
        """LOCALAPPDATA and the install folder at folders of these names."""
        self.local_appdata = self.folder / local_appdata
        self.install = self.folder / install
        self.product = self.local_appdata / "VelmoOffice"
        self.logs = self.product / "logs"
        self.shared_temp = self.product / "work" / "temp"
        self.work = self.product / "work" / "setup-launcher"
        return self

    def run(self, outcome: str, args: Optional[list] = None, exe: Path = REAL_ENGINE_LAUNCHER,
            extra_env: Optional[dict] = None) -> int:
        with screen.watch() as self.watch:
            pending = runner.start(exe, self.args() if args is None else args,
                                   env_set=self.env(outcome, extra_env), display=screen)
            return finish(pending, self.watch, self.folder.name)

    def run_id(self) -> str:
        logs = sorted(self.logs.glob("setup-startup-*.jsonl"))
        assert len(logs) == 1, logs
        return logs[0].name[len("setup-startup-"):-len(".jsonl")]

    def stages(self) -> list:
        text = (self.logs / f"setup-startup-{self.run_id()}.jsonl").read_text(encoding="utf-8")
        records = [STAGE_RECORD.fullmatch(line) for line in milestone_lines(text.splitlines())]
        assert text.endswith("\n") and all(records), text
        return [record.group(1) for record in records]

    def run_ended(self) -> dict:
        """How the run ended, without the elapsed milliseconds."""
        ended = run_ended(self.logs / f"setup-startup-{self.run_id()}.jsonl")
        return {key: value for key, value in ended.items() if key not in ("stage", "elapsed_ms", "native")}

    def results(self) -> list:
        text = (self.logs / "setup-results.log").read_text(encoding="utf-8")
        return [RESULT_LINE.fullmatch(line + "\n").groups() for line in text.splitlines()]

    def default_log(self) -> Path:
        return self.logs / f"setup-{self.run_id()}.log"

    def run_folder(self) -> Path:
        return self.work / self.run_id()

    def run_folder_while_running(self) -> Path:
        [folder] = self.work.iterdir()
        return folder

    def received(self) -> dict:
        return json.loads((self.install / "received.json").read_text(encoding="utf-8"))


def finish(pending, watch, label: str) -> int:
    """The run's exit code; a window that shows up fails the run at once.

    A window of the silent engine waits for an answer that never comes (a
    slice it cannot find asks for the next disk): keep a picture of it, end
    everything in the prefix and fail.
    """
    while not pending.done():
        if watch.appeared:
            ARTIFACTS.mkdir(parents=True, exist_ok=True)
            picture = screen.screenshot(ARTIFACTS / f"real-engine-{ENGINE_VERSION}-{label}.png")
            prefix.restart()
            raise AssertionError(f"a window appeared during the run: {watch.appeared}; see {picture}")
        pending.wait_briefly()
    return pending.wait().exit_code


def engine_log_text(path: Path) -> str:
    # The engine writes its log with a byte order mark.
    data = path.read_bytes()
    assert data.startswith(b"\xef\xbb\xbf"), data[:20]
    return data[3:].decode("utf-8")


class RealEngineTest(unittest.TestCase):

    def assert_clean_run(self, case: Case, code: int, log_shown: str) -> None:
        """What every run leaves: its records, no run folder, no engine temp, no window."""
        self.assertEqual(case.stages(), STAGES)
        [(timestamp, results_code, log)] = case.results()
        self.assertEqual(timestamp, case.run_id().split("-")[1])
        self.assertEqual((int(results_code), log), (code, log_shown))
        self.assertEqual(tree(case.work), [], "the run folder is removed")
        self.assertFalse(case.shared_temp.exists(), "no shared temporary folder")
        self.assertEqual(case.watch.appeared, {}, "no window became visible")

    def assert_installed(self, case: Case) -> None:
        expected = tree(FIXTURE_FILES)
        self.assertEqual(tree(case.install), sorted(expected + ["received.json", "unins000.dat", "unins000.exe"]))
        for name in expected:
            if (FIXTURE_FILES / name).is_file():
                self.assertEqual((case.install / name).read_bytes(), (FIXTURE_FILES / name).read_bytes(), name)

    def test_each_outcome_gives_its_exit_code_results_line_and_log(self):
        # (outcome, launcher exit code, engine log line it comes from, installs,
        #  engine exit code, the marker that decided)
        table = [
            ("", 0, "Installation process succeeded.", True, 0, None),
            ("restart", 3010, "Will restart because NeedRestart returned True.", True, 3010, None),
            # A [Run] entry: the engine names its program and what it is given.
            ("run", 0, 'Parameters: /c rem "', True, 0, None),
            ("refuse", 1603, "Fixture: refusing to install", False, 1, None),
            ("refuse-newer", 1638, "Fixture: newer-installed-version 9.9.9 found, refusing to install", False, 1,
             "newer-installed-version"),
            ("disk-full", 112, "PrepareToInstall failed: There is not enough space on the disk.", False, 7,
             "not enough space on the disk"),
            ("prepare-restart", 3017, "PrepareToInstall failed: A file in use can only be replaced after a restart.",
             False, 8, None),
        ]
        for outcome, code, line, installs, engine_code, marker in table:
            with self.subTest(outcome=outcome or "success"):
                case = Case(f"outcome-{outcome or 'success'}")
                self.assertEqual(case.run(outcome), code)
                self.assert_clean_run(case, code, win(case.default_log()))
                log = engine_log_text(case.default_log())
                self.assertIn(f'Fixture outcome: "{outcome}"', log)
                self.assertIn(line, log)
                self.assertNotIn("Message box (", log, "the engine showed a message box")
                self.assertEqual(case.run_ended(), {"exit_code": code, "engine_exit_code": engine_code,
                                                    **({"decided_by": "marker", "marker": marker} if marker
                                                       else {"decided_by": "engine-exit-code"})})
                if installs:
                    self.assert_installed(case)
                    self.assertIn("Need to restart Windows? " + ("Yes" if code == 3010 else "No"), log)
                else:
                    self.assertFalse(case.install.exists())
                    self.assertNotIn("Starting the installation process.", log)

    def test_install_into_a_folder_with_spaces_then_uninstall(self):
        case = Case("install-uninstall")
        self.assertEqual(case.run(""), 0)
        self.assert_clean_run(case, 0, win(case.default_log()))
        self.assert_installed(case)

        received = case.received()
        # The default log's path has the space of LOCALAPPDATA: the engine
        # read the launcher's quoted /LOG= as one parameter, and wrote there.
        self.assertIn(" ", win(case.default_log()))
        self.assertEqual(received["params"], [*SILENT, "/DIR=" + win(case.install),
                                              "/LOG=" + win(case.default_log()), "/RESTARTEXITCODE=3010"])
        self.assertEqual(windows_folder(received["temp"]), windows_folder(win(case.run_folder())) + "\\temp")
        self.assertEqual(received["installer_filename"], "VelmoOffice-Setup.exe")
        self.assertEqual(windows_folder(received["source_folder"]), windows_folder(win(case.run_folder())))
        # Two temporary folders, both in the run's TEMP and gone with it: the
        # setup program's, holding its second stage, and that stage's own.
        second_stage_folder = received["param0"].rsplit("\\", 1)[0]
        for folder in (second_stage_folder, received["engine_temp_folder"]):
            parent, name = folder.rsplit("\\", 1)
            self.assertEqual(parent, windows_folder(win(case.run_folder() / "temp")))
            self.assertRegex(name, r"^is-[0-9A-Z]+\.tmp$")

        # The uninstaller is an Inno Setup program, but no setup: a release
        # build given it as its engine refuses it.
        with self.assertRaisesRegex(setup_loader.NotASetup, "without the loader table"):
            setup_loader.read(case.install / "unins000.exe")

        key = prefix.reg_query(FIXTURE_UNINSTALL_KEY)
        self.assertIsNotNone(key, "the uninstaller is registered")
        uninstaller = win(case.install / "unins000.exe")
        self.assertEqual(key["UninstallString"], f'"{uninstaller}"')
        self.assertEqual(windows_folder(key["InstallLocation"]), win(case.install))

        with screen.watch() as watch:
            # The uninstaller returns at once and goes on from a copy of itself.
            uninstall = runner.start(case.install / "unins000.exe", SILENT, display=screen)
            self.assertEqual(finish(uninstall, watch, "uninstall"), 0)
            wait_for(lambda: not case.install.exists(), 60, "the uninstaller to remove the install folder")
        self.assertEqual(watch.appeared, {})
        self.assertIsNone(prefix.reg_query(FIXTURE_UNINSTALL_KEY), "the uninstaller is unregistered")

    def test_one_file_setup_without_a_slice_installs(self):
        # Compiled without DiskSpanning, by the build's own compiler only: the
        # launcher carries it with no slice and no engine-name resource.
        if ENGINE_VERSION != BUILD_ENGINE_VERSION:
            self.skipTest("the one-file setup is compiled by the build's own compiler")
        self.assertEqual(sorted(rcdata_resources(ONE_FILE_LAUNCHER)), [101, 102],
                         "the engine and the marker; no engine name, no slice")
        case = Case("one-file")
        self.assertEqual(case.run("", exe=ONE_FILE_LAUNCHER), 0)
        self.assert_clean_run(case, 0, win(case.default_log()))
        self.assert_installed(case)
        log = engine_log_text(case.default_log())
        self.assertIn("Original Setup EXE: " + win(case.run_folder() / "setup.exe"), log)
        self.assertEqual(windows_folder(case.received()["source_folder"]), windows_folder(win(case.run_folder())))

    def test_slice_with_one_changed_byte_installs_nothing(self):
        case = Case("changed-slice")
        # The engine's error box takes its default answer, Abort, and the
        # engine exits with 5 as if cancelled: 1603, fatal error during installation.
        self.assertEqual(case.run("", exe=CHANGED_SLICE_LAUNCHER), 1603)
        self.assert_clean_run(case, 1603, win(case.default_log()))
        log = engine_log_text(case.default_log())
        self.assertIn(CORRUPTED_FILE_LINE, log)
        self.assertRegex(log, r"Defaulting to Abort for suppressed message box \(Abort/Retry/Ignore\):"
                              r"(.|\n)*User canceled the installation process\.")
        self.assertIn("Rolling back changes.", log)
        self.assertNotIn("Creating new uninstall key", log)
        self.assertFalse(case.install.exists())
        self.assertEqual(case.run_ended(), {"exit_code": 1603, "engine_exit_code": 5,
                                            "decided_by": "suppressed-box-cancel"})

    def test_folder_names_like_markers_do_not_steer_the_code(self):
        # The engine repeats its own path, its command line and the files and
        # folders it makes; a failed run's 1603 stays 1603 whatever they are
        # called, while the setup's own report in the same folders counts.
        # (LOCALAPPDATA, install folder, launcher, outcome, code, echoed text,
        #  what is there before the run)
        table = [
            ("newer-installed-version", "restart-required", REAL_ENGINE_LAUNCHER, "refuse", 1603,
             ["Original Setup EXE: ", "Setup command line: ", " temporary directory: "], None),
            # The error box names the damaged file on a line of its own.
            ("L", "not enough space on the disk", CHANGED_SLICE_LAUNCHER, "", 1603,
             ["Creating directory: ", "Dest filename: ", "Defaulting to Abort"], None),
            ("newer-installed-version", "restart-required", REAL_ENGINE_LAUNCHER, "refuse-newer", 1638, [], None),
            # A reinstall names the uninstall log it goes on with.
            ("L", "not enough space on the disk", CHANGED_SLICE_LAUNCHER, "", 1603,
             ["Will append to existing uninstall log: "], "installed"),
            # A file of the install held open by a program: the box names it.
            ("L", "newer-installed-version", REAL_ENGINE_LAUNCHER, "", 1603,
             ["Defaulting to Abort"], "a file in use"),
        ]
        for index, (local_appdata, install, exe, outcome, code, echoes, before) in enumerate(table):
            with self.subTest(install=install, outcome=outcome, before=before):
                # A short case folder: LOCALAPPDATA's own name is long.
                case = Case(f"n{index}").place(local_appdata, install)
                holder, release = None, case.folder / "release"
                if before:
                    earlier = Case(f"e{index}")
                    earlier.install = case.install
                    self.assertEqual(earlier.run(""), 0)
                if before == "a file in use":
                    holder = runner.start(TOOLS / "tamper.exe", ["hold", win(case.install / "velmo.dat"), win(release)])
                    wait_for(lambda: Path(f"{release}.held").exists(), 30, "the program holding the file")
                try:
                    self.assertEqual(case.run(outcome, exe=exe), code)
                finally:
                    release.touch()
                if holder is not None:
                    self.assertEqual(holder.wait(60).stdout.splitlines()[0], "ok")
                self.assert_clean_run(case, code, win(case.default_log()))
                lines = engine_log_text(case.default_log()).splitlines()
                # The case is what it claims: the engine did repeat the names
                # that are markers, in each echo the row names (an entry's own
                # line, or the line after it, where a box names its file).
                marker_names = [name for name in (local_appdata, install) if name in MARKER_NAMES]
                for echo in echoes:
                    entries = [" ".join(lines[i:i + 2]) for i, line in enumerate(lines) if echo in line]
                    self.assertTrue(any(name in entry for entry in entries for name in marker_names),
                                    f"no {echo!r} entry names a folder named as a marker")
                self.assertTrue(any(name in line for line in lines for name in marker_names),
                                "the engine repeated no folder named as a marker")

    def test_cancel_in_the_wizard_is_the_users(self):
        # Not silent: the wizard shows; Escape cancels it, the engine asks
        # "Exit Setup?" and Y answers Yes. The engine exits with 2.
        case = Case("wizard-cancel")
        with screen.watch() as case.watch:
            pending = runner.start(REAL_ENGINE_LAUNCHER, ["/DIR=" + win(case.install)], env_set=case.env(""),
                                   display=screen)
            wizard = screen.wait_for_window("Setup - Nuvarel Fixture", timeout=120, exact=False)
            self.assertIsNotNone(wizard, "the wizard shows")
            screen.press_key(wizard, "Escape")
            confirm = screen.wait_for_window("Exit Setup", timeout=30)
            self.assertIsNotNone(confirm, "the engine asks before it exits")
            screen.press_key(confirm, "y")
            self.assertEqual(pending.wait(120).exit_code, 1602)
        log = engine_log_text(case.default_log())
        self.assertIn("User chose Yes.", log)
        self.assertNotIn("for suppressed message box", log)
        self.assertEqual(case.stages(), STAGES)
        [(_, code, shown)] = case.results()
        self.assertEqual((int(code), shown), (1602, win(case.default_log())))
        self.assertFalse(case.install.exists())
        self.assertEqual(tree(case.work), [])
        self.assertEqual(case.run_ended(), {"exit_code": 1602, "engine_exit_code": 2, "decided_by": "engine-exit-code"})

    def test_help_is_not_an_installation(self):
        # Silent: the engine, which would show its help in a box even under
        # /VERYSILENT, is not started at all.
        for label, args in (("silent", [*SILENT, "/?"]), ("silent-help", ["/help", *SILENT])):
            with self.subTest(label=label):
                case = Case(f"help-{label}")
                self.assertEqual(case.run("", args), 1639)
                self.assertEqual(case.stages(), STAGES[:1])
                self.assertEqual(case.run_ended(), {"exit_code": 1639, "decided_by": "help-requested"})
                [(_, code, _)] = case.results()
                self.assertEqual(int(code), 1639)
                self.assertFalse(case.install.exists())
                self.assertEqual(tree(case.work), [])
                self.assertEqual(case.watch.appeared, {}, "no window became visible")
        # Not silent: the engine shows its help; once it is closed, the run
        # still ends with 1639.
        for label, args in (("shown", ["/?"]), ("shown-help", ["/Help"])):
            with self.subTest(label=label):
                case = Case(f"help-{label}")
                pending = runner.start(REAL_ENGINE_LAUNCHER, args, env_set=case.env(""), display=screen)
                box = screen.wait_for_window("Setup", timeout=120)
                self.assertIsNotNone(box, "the engine shows its help")
                screen.press_return(box)
                self.assertEqual(pending.wait(120).exit_code, 1639)
                self.assertEqual(case.stages(), STAGES)
                self.assertEqual(case.run_ended(), {"exit_code": 1639, "engine_exit_code": 0,
                                                    "decided_by": "help-requested"})
                self.assertFalse(case.install.exists())
                self.assertEqual(tree(case.work), [])

    def test_engine_logs_named_by_the_caller(self):
        # A marker that only the engine log holds decides 1638: finding it
        # shows that the launcher read the log where the engine wrote it.
        spaced = Case("log-spaced")
        log = spaced.folder / "My Logs" / "engine log.txt"
        log.parent.mkdir()
        self.assertEqual(spaced.run("refuse-newer", spaced.args("/LOG=" + win(log))), 1638)
        self.assert_clean_run(spaced, 1638, win(log))
        self.assertIn(f"Setup version: Inno Setup version {ENGINE_VERSION}", engine_log_text(log))
        self.assertFalse(spaced.default_log().exists())

        relative = Case("log-relative")
        self.assertEqual(relative.run("refuse-newer", relative.args("/LOG=relative.log")), 1638)
        # The engine wrote it in its working directory, so the run folder stays with it alone.
        self.assertEqual(relative.stages(), STAGES)
        self.assertEqual(tree(relative.work), [relative.run_id(), f"{relative.run_id()}/relative.log"])
        self.assertIn("newer-installed-version", engine_log_text(relative.run_folder() / "relative.log"))
        [(_, code, shown)] = relative.results()
        # Named where the engine wrote it and the launcher read it.
        self.assertEqual((code, shown), ("1638", win(relative.run_folder() / "relative.log")))
        self.assertFalse(relative.shared_temp.exists())
        self.assertEqual(relative.watch.appeared, {})

    def test_second_launcher_gets_1618_while_a_real_engine_runs(self):
        first, second = Case("lock-first"), Case("lock-second")
        started, release = first.folder / "engine-started", first.folder / "release-engine"
        hold = {"VELMO_FIXTURE_STARTED": win(started), "VELMO_FIXTURE_RELEASE": win(release)}
        with screen.watch() as watch:
            pending = runner.start(REAL_ENGINE_LAUNCHER, first.args(), env_set=first.env("hold", hold),
                                   display=screen)
            try:
                wait_for(lambda: started.exists() or pending.done() or watch.appeared, 120,
                         "the engine to start installing")
                self.assertFalse(pending.done(), "the first run ended before it held the lock")
                second_run = runner.start(REAL_ENGINE_LAUNCHER, second.args(), env_set=second.env(""),
                                          display=screen)
                self.assertEqual(finish(second_run, watch, "lock-second"), 1618)
                self.assertEqual(tree(second.local_appdata), [])
                self.assertFalse(pending.done())
            finally:
                release.touch()
            self.assertEqual(finish(pending, watch, "lock-first"), 0)
        first.watch = watch
        self.assert_clean_run(first, 0, win(first.default_log()))
        self.assert_installed(first)
        self.assertIn("Fixture: released", engine_log_text(first.default_log()))

    def test_quoted_folder_ending_in_a_backslash_then_more_switches(self):
        # How administrators write a folder: quoted, with a trailing
        # backslash, and the switches after it. The engine must read the
        # folder and each switch, and the launcher's own two, as parameters
        # of their own.
        case = Case("dir-trailing-backslash")
        line = (f'"{win(REAL_ENGINE_LAUNCHER)}" /DIR="{win(case.install)}\\" '
                "/VERYSILENT /SUPPRESSMSGBOXES /NORESTART")
        with screen.watch() as case.watch:
            pending = runner.start(REAL_ENGINE_LAUNCHER, env_set=case.env(""), display=screen,
                                   command_line=line)
            self.assertEqual(finish(pending, case.watch, case.folder.name), 0)
        self.assert_installed(case)
        params = case.received()["params"]
        self.assertEqual(params[1:], ["/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                      "/LOG=" + win(case.default_log()), "/RESTARTEXITCODE=3010"], params)
        self.assertEqual(params[0].rstrip("\\"), "/DIR=" + win(case.install))
        self.assert_clean_run(case, 0, win(case.default_log()))
        self.assertIn("Installation process succeeded.", engine_log_text(case.default_log()))


class WholeEngine(unittest.TestCase):
    """The run waits for every process of the engine, and a program the setup
    leaves running keeps its TEMP."""

    def held_run(self, case: Case):
        """A run whose engine waits while installing, until released."""
        started, release = case.folder / "engine-started", case.folder / "release-engine"
        hold = {"VELMO_FIXTURE_STARTED": win(started), "VELMO_FIXTURE_RELEASE": win(release)}
        pending = runner.start(REAL_ENGINE_LAUNCHER, case.args(), env_set=case.env("hold", hold), display=screen)
        wait_for(lambda: started.exists() or pending.done(), 120, "the engine to start installing")
        self.assertFalse(pending.done(), "the run ended before the engine held")
        return pending, release

    def end_from_outside(self, image: str, code: int) -> None:
        ended = runner.run(FAULT_HELPER, ["terminate", image, str(code)])
        self.assertEqual(ended.exit_code, 0, ended.stdout)

    def assert_nothing_of_the_engine_runs(self, case: Case) -> None:
        gone = runner.run(FAULT_HELPER, ["wait-gone", win(case.work), "0"])
        self.assertEqual(gone.exit_code, 0, gone.stdout)
        self.assertEqual(tree(case.work), [], "the run folder is removed")

    def test_the_first_stage_ended_from_outside_leaves_the_run_waiting_for_its_second(self):
        case = Case("first-stage-ended")
        pending, release = self.held_run(case)
        try:
            # The program the launcher started; its second stage runs on.
            self.end_from_outside(win(case.run_folder_while_running() / ENGINE_NAME), 1)
            time.sleep(2)
            self.assertFalse(pending.done(), "the run waits for the second stage")
            self.assertTrue((case.run_folder_while_running() / SLICE_NAME).exists(), "the payload is still there")
        finally:
            release.touch()
        self.assertEqual(pending.wait(120).exit_code, 1603)
        self.assert_nothing_of_the_engine_runs(case)
        self.assertEqual(case.run_ended(), {"exit_code": 1603, "engine_exit_code": 1,
                                            "decided_by": "first-stage-ended-early"})
        # The second stage installed meanwhile, watched to its end.
        self.assertIn("Installation process succeeded.", engine_log_text(case.default_log()))

    def test_the_second_stage_ended_from_outside_is_no_success(self):
        case = Case("second-stage-ended")
        pending, release = self.held_run(case)
        try:
            # Ended with 0, as Wine reports a killed process: the first stage
            # hands that 0 on, but the engine log never shows the end.
            self.end_from_outside(win(case.run_folder_while_running() / "temp"), 0)
        finally:
            release.touch()
        self.assertEqual(pending.wait(120).exit_code, 1603)
        self.assert_nothing_of_the_engine_runs(case)
        self.assertEqual(case.run_ended(), {"exit_code": 1603, "engine_exit_code": 0,
                                            "decided_by": "engine-cut-short"})
        self.assertNotIn("Installation process succeeded.", engine_log_text(case.default_log()))

    def test_a_program_the_setup_leaves_running_keeps_its_temp(self):
        # [Run] starts it with nowait; it writes into its TEMP once released,
        # after the run has ended.
        case = Case("nowait")
        release, report = case.folder / "release-program", case.folder / "program-report.txt"
        program = {"VELMO_FIXTURE_NOWAIT": win(FAULT_HELPER),
                   "VELMO_FIXTURE_NOWAIT_PARAMETERS": f'use-temp "{win(release)}" "{win(report)}"'}
        try:
            self.assertEqual(case.run("nowait", extra_env=program), 0)
            run_id = case.run_id()
            # The staged files are gone; the TEMP stays, with the note of the
            # program for a later run.
            self.assertEqual(tree(case.work), [run_id, f"{run_id}/processes-left", f"{run_id}/temp"])
            # A later run while the program runs leaves it. Wine shows the
            # user as the owner of every folder: the test build takes it for an
            # elevated run's, as it is on Windows.
            self.assertEqual(runner.run(REAL_ENGINE_TEST_HOOKS_LAUNCHER, case.args(),
                                        env_set=case.env("", {"VELMO_TEST_SWEPT_OWNER": "administrators"}),
                                        display=screen).exit_code, 0)
            self.assertEqual(tree(case.work), [run_id, f"{run_id}/processes-left", f"{run_id}/temp"])
        finally:
            release.touch()
        wait_for(report.exists, 60, "the program to use its TEMP")
        self.assertEqual(report.read_text(), "wrote " + win(case.work / run_id / "temp" / "left-running.txt"))
        gone = runner.run(FAULT_HELPER, ["wait-gone", win(FAULT_HELPER), "30000"])
        self.assertEqual(gone.exit_code, 0, gone.stdout)
        # Once it has ended, the next run removes it.
        self.assertEqual(runner.run(REAL_ENGINE_TEST_HOOKS_LAUNCHER, case.args(),
                                    env_set=case.env("", {"VELMO_TEST_SWEPT_OWNER": "administrators"}),
                                    display=screen).exit_code, 0)
        self.assertEqual(tree(case.work), [])


class RealEngineLogs(unittest.TestCase):
    """The engine logs are the launcher's own files, with the real engine."""

    OUTSIDE_TEXT = b"an administrator's file outside the product's folders\n"

    def paused(self, case: Case, point: str, outcome: str):
        pause = Pause(case.folder / "pause", point)
        pending = runner.start(REAL_ENGINE_TEST_HOOKS_LAUNCHER, case.args(),
                               env_set=case.env(outcome, pause.test_hooks_env()), display=screen)
        pause.wait(pending, timeout=120)
        return pause, pending, next(case.work.iterdir()).name

    def test_a_link_planted_at_either_log_name_changes_nothing(self):
        # What the engine did before: truncate the link's target and write
        # its log into it.
        for log in ("log", "log.silent.log"):
            for kind in ("hard link", "symbolic link"):
                with self.subTest(log=log, kind=kind):
                    case = Case(f"planted-{log}-{kind}")
                    outside = case.folder / "outside.txt"
                    outside.write_bytes(self.OUTSIDE_TEXT)
                    # The run ends before the engine starts: no engine
                    # window to watch for (Wine's own desktop may come and go).
                    pause, pending, run_id = self.paused(case, "engine-log", "")
                    planted = case.logs / f"setup-{run_id}.{log}"
                    try:
                        if kind == "hard link":
                            planted.hardlink_to(outside)
                        else:
                            planted.symlink_to(outside)
                    finally:
                        pause.release()
                    self.assertEqual(pending.wait(120).exit_code, 1603)
                    self.assertEqual(outside.read_bytes(), self.OUTSIDE_TEXT)
                    self.assertFalse(case.install.exists(), "the engine ran")
                    self.assertEqual(case.stages(), STAGES[:1])
                    self.assertEqual(tree(case.work), [])

    def test_a_link_planted_at_the_log_after_the_engine_exits_is_not_read(self):
        # The engine refuses (exit code 1) and logs no marker; what is put in
        # its log's place would give 1638 if it were read.
        case = Case("log-re-pointed-after-exit")
        planted = case.folder / "planted.log"
        planted.write_bytes(b"newer-installed-version\n")
        with screen.watch() as case.watch:
            pause, pending, run_id = self.paused(case, "engine-exited", "refuse")
            log = case.logs / f"setup-{run_id}.log"
            try:
                self.assertIn("Fixture: refusing to install", engine_log_text(log))
                log.rename(f"{log}.moved")
                log.symlink_to(planted)
            finally:
                pause.release()
            self.assertEqual(finish(pending, case.watch, case.folder.name), 1603)
        self.assertEqual(planted.read_bytes(), b"newer-installed-version\n")

    def test_text_appended_while_the_engine_runs_cannot_steer_the_code(self):
        case = Case("appended-while-running")
        started, release = case.folder / "engine-started", case.folder / "release-engine"
        hold = {"VELMO_FIXTURE_STARTED": win(started), "VELMO_FIXTURE_RELEASE": win(release)}
        with screen.watch() as case.watch:
            pending = runner.start(REAL_ENGINE_LAUNCHER, case.args(), env_set=case.env("hold-fail", hold),
                                   display=screen)
            try:
                wait_for(lambda: started.exists() or pending.done(), 120, "the engine to reach its hold")
                self.assertFalse(pending.done(), "the run ended before the engine held")
                for operation in ("append", "overwrite"):
                    outcome = runner.run(TOOLS / "tamper.exe",
                                         [operation, win(case.default_log()), "newer-installed-version\r\n"])
                    self.assertRegex(outcome.stdout, r"^error=(5|32)\b", operation)
            finally:
                release.touch()
            self.assertEqual(finish(pending, case.watch, case.folder.name), 1603)
        self.assert_clean(case)

    def assert_clean(self, case: Case) -> None:
        log = engine_log_text(case.default_log())
        self.assertIn("PrepareToInstall failed: Fixture: failing after the hold.", log)
        self.assertNotIn("newer-installed-version", log)
        self.assertFalse(Path(f"{case.default_log()}.silent.log").exists(), "the empty companion is left")
        self.assertEqual(tree(case.work), [])
        self.assertFalse(case.shared_temp.exists())


if __name__ == "__main__":
    unittest.main()
