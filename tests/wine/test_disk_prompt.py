"""Windows a silent run cannot answer, and the longest line, with the real
engine under Wine and Xvfb.

The engines are tests/engine/fixture.iss compiled by the Inno Setup
version VELMO_ENGINE_VERSION names: as the launcher carries it, steered to
each [Code] box that /SUPPRESSMSGBOXES leaves waiting (an OK box, a Yes/No
box whose default is No, a task dialog, a box once the files are in, a box
shown again for as long as it gets Retry), and as spanning setups: two
slices (-1.bin, -2.bin), and two slices to a disk (-1a.bin, -1b.bin). The
launcher carries one slice and stages it as -1.bin, so the first spanning
engine asks for -2.bin once it has installed what -1.bin holds, the second
at once for -1a.bin. A silent run answers each box with its default, and
cancels the disk window as a person would; a window that stays, or a box
shown again after three answers, is ended with the engine's processes; the
loader's own boxes (its TEMP it cannot write, a full disk) are answered
too; a run that is not silent leaves every window to the person at the
screen. The launcher decides on the windows alone: a prompt's text written
into a caller's log, or carried by an argument, sends no key. Then the
caller's longest line, which the engine must get whole with the launcher's
switches after it, and one unit more, which is refused before anything is
staged.
"""

from __future__ import annotations

import json
import re
import sys
import time
import unittest
from pathlib import Path
from typing import Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))
from layout import (BUILD, BUILD_ENGINE_VERSION, ENGINE_NAME, ENGINE_STEM, ENGINE_VERSION,  # noqa: E402
                    FIXTURE_DIR, FIXTURE_ENGINE, FIXTURE_UNINSTALL_KEY, LONGEST_CALLER_TEXT, REAL_ENGINE_LAUNCHER,
                    REAL_ENGINE_TEST_HOOKS_LAUNCHER, RESULT_LINE, RUNNER_EXE, SLICE_NAME, STAGE_RECORD, STAGES,
                    VARIANTS, box_records, milestone_lines, module_screen, real_engine_prefix, run_ended, small_disk,
                    user_local_appdata, wait_for, win, tree)
from winetest import Runner, WinePrefix, Xvfb  # noqa: E402

ROOT = BUILD / "wine" / f"test_disk_prompt-{ENGINE_VERSION}"
_SUFFIX = "" if ENGINE_VERSION == BUILD_ENGINE_VERSION else f"-{ENGINE_VERSION}"
SPANNING = VARIANTS / f"spanning{_SUFFIX}" / "VelmoOffice-Setup.exe"
PAIRED = VARIANTS / f"paired{_SUFFIX}" / "VelmoOffice-Setup.exe"
SPANNING_TEST_HOOKS = VARIANTS / f"spanning-test-hooks{_SUFFIX}" / "VelmoOffice-Setup.exe"
DISK_WINDOW = "Setup Needs the Next Disk"
# Measured: the launcher answers a window that has shown for a second, the
# engines take the answer within a second or two, and the launcher ends a
# window that stays 10 s after its answer.
BOUND_SECONDS = 40
SILENT = ["/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"]

screen: Optional[Xvfb] = None
prefix: Optional[WinePrefix] = None
runner: Optional[Runner] = None


def setUpModule() -> None:
    global screen, prefix, runner
    screen = module_screen()
    prefix = real_engine_prefix(ROOT, screen)
    runner = Runner(prefix, RUNNER_EXE)


class Case:
    count = 0

    def __init__(self, padding: int = 0):
        Case.count += 1
        # Short: the staged engine's path must stay under 260 units.
        self.folder = Case.folder_for(Case.count, padding)
        self.local_appdata = user_local_appdata(self.folder)
        self.install = self.folder / "Nuvarel Office Install"
        self.product = self.local_appdata / "VelmoOffice"
        self.logs = self.product / "logs"
        self.work = self.product / "work" / "setup-launcher"
        self.shared_temp = self.product / "work" / "temp"

    @staticmethod
    def folder_for(number: int, padding: int) -> Path:
        return ROOT / "cases" / f"{number:02d}{'p' * padding}"

    def env(self, outcome: str = "", extra: Optional[dict] = None) -> dict:
        return {"LOCALAPPDATA": win(self.local_appdata), "VELMO_FIXTURE_OUTCOME": outcome, **(extra or {})}

    def run_id(self) -> str:
        [log] = self.logs.glob("setup-startup-*.jsonl")
        return log.name[len("setup-startup-"):-len(".jsonl")]

    def stage_log(self) -> Path:
        return self.logs / f"setup-startup-{self.run_id()}.jsonl"

    def stages(self) -> list:
        lines = milestone_lines(self.stage_log().read_text(encoding="utf-8").splitlines())
        return [STAGE_RECORD.fullmatch(line).group(1) for line in lines]

    def ended(self) -> dict:
        return run_ended(self.stage_log())

    def results(self) -> list:
        text = (self.logs / "setup-results.log").read_text(encoding="utf-8")
        return [RESULT_LINE.fullmatch(line + "\n").groups() for line in text.splitlines()]

    def boxes(self) -> list:
        """The windows the run answered: (title, text, answer)."""
        return [(box["title"], box["text"], box["answer"]) for box in box_records(self.stage_log())]

    def args(self, *extra: str) -> list:
        return [*SILENT, "/DIR=" + win(self.install), *extra]

    def engine_log(self, path: Optional[Path] = None) -> str:
        data = (path or self.logs / f"setup-{self.run_id()}.log").read_bytes()
        assert data.startswith(b"\xef\xbb\xbf"), data[:20]
        return data[3:].decode("utf-8")


def shown(title: str) -> list:
    """The windows of that title that show something: engines before 6.4 map
    their application window, titled Setup too, as one pixel."""
    return [window for window in screen.windows(title)
            if (lambda size: size is not None and size[0] * size[1] > 1)(screen.window_size(window))]


def cancel_as_a_person(pending, window: str) -> None:
    """Escape on the window, then Yes to the engine's "Exit Setup?": the
    person's cancel, 1602."""
    screen.press_key(window, "Escape")
    confirm = screen.wait_for_window("Exit Setup", timeout=30)
    assert confirm is not None, "the engine asks before it exits"
    screen.press_key(confirm, "y")
    assert pending.wait(120).exit_code == 1602


def timed_run(exe: Path, args: list, env: dict, command_line: Optional[str] = None) -> tuple:
    started = time.monotonic()
    pending = runner.start(exe, args, env_set=env, display=screen, command_line=command_line)
    result = pending.wait(BOUND_SECONDS + 60)
    return result.exit_code, time.monotonic() - started


class DiskPromptTest(unittest.TestCase):

    def assert_run_ended(self, case: Case, code: int, seconds: float, slice_name: str,
                         decided_by: str = "disk-prompt-cancelled") -> None:
        self.assertEqual(code, 1603)
        self.assertLess(seconds, BOUND_SECONDS)
        self.assertEqual(case.stages(), STAGES)
        ended = case.ended()
        self.assertEqual((ended.get("exit_code"), ended.get("decided_by"), ended.get("slice")),
                         (1603, decided_by, slice_name), ended)
        self.assertIn("engine_exit_code", ended)
        [(_, results_code, _)] = case.results()
        self.assertEqual(results_code, "1603")
        self.assertEqual(tree(case.work), [], "the run folder is removed")
        self.assertEqual(screen.windows(DISK_WINDOW), [], "no disk window is left")
        self.assertEqual(screen.windows("Exit Setup"), [])

    def test_a_silent_run_cancels_the_prompt_and_the_engine_rolls_back(self):
        # An earlier run's log, longer than all this run's engine writes
        # before it asks for the disk: read first, then made anew by the engine.
        earlier = b"".join(b"2027-01-02 09:00:00.000   An earlier run's line %06d, long enough to take room.\r\n" % i
                           for i in range(8000))
        # (label, launcher, silent switch, slice asked for, the caller's /LOG=
        #  in the case folder, what that file holds before the run)
        table = [
            ("two slices, very silent", SPANNING, "/VERYSILENT", f"{ENGINE_STEM}-2.bin", None, None),
            ("two slices a disk, silent", PAIRED, "/SILENT", f"{ENGINE_STEM}-1a.bin", None, None),
            ("the caller's log", SPANNING, "/VERYSILENT", f"{ENGINE_STEM}-2.bin", "my logs/engine log.txt", None),
            ("the caller's log, holding a longer earlier log", SPANNING, "/VERYSILENT", f"{ENGINE_STEM}-2.bin",
             "my logs/engine log.txt", earlier),
        ]
        for label, exe, switch, slice_name, caller_log, before in table:
            with self.subTest(label):
                case = Case()
                args = [switch, "/SUPPRESSMSGBOXES", "/NORESTART", "/DIR=" + win(case.install)]
                log_path = None
                if caller_log:
                    log_path = case.folder / caller_log
                    log_path.parent.mkdir()
                    if before:
                        log_path.write_bytes(before)
                    args.append("/LOG=" + win(log_path))
                code, seconds = timed_run(exe, args, case.env())
                self.assert_run_ended(case, code, seconds, slice_name)
                # The disk window cancelled, then the engine's "Exit Setup?" answered Yes.
                [(disk_title, disk_text, cancel), (exit_title, exit_text, yes)] = case.boxes()
                self.assertEqual((disk_title, cancel, exit_title, yes),
                                 (DISK_WINDOW, "Cancel", "Exit Setup", "Yes"))
                self.assertTrue(disk_text.startswith("Please insert Disk "), disk_text)
                self.assertTrue(exit_text.endswith("Exit Setup?"), exit_text)
                log = case.engine_log(log_path)
                self.assertIn(f'Asking user for new disk containing "{slice_name}".', log)
                self.assertRegex(log, r"User chose Yes\.\r\n.*User canceled the installation process\.\r\n"
                                      r".*Rolling back changes\.")
                # The engine's rollback leaves nothing.
                self.assertFalse(case.install.exists())
                self.assertIsNone(prefix.reg_query(FIXTURE_UNINSTALL_KEY))
                self.assertFalse(case.shared_temp.exists(), "no shared temporary folder")

    def test_an_earlier_runs_prompt_in_the_callers_log_is_not_taken(self):
        # The caller's /LOG= still holds a failed run's log; this run's
        # engine installs (one slice) and rewrites it.
        case = Case()
        log = case.folder / "velmo.log"
        log.write_bytes(b"\xef\xbb\xbf2027-01-02 09:00:00.000   Original Setup EXE: C:\\old\\setup.exe\r\n"
                        b"2027-01-02 09:00:01.000   Asking user for new disk containing \"old-2.bin\".\r\n")
        code, seconds = timed_run(REAL_ENGINE_LAUNCHER, ["/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                         "/DIR=" + win(case.install), "/LOG=" + win(log)],
                                  case.env())
        self.assertEqual(code, 0)
        self.assertIn("Installation process succeeded.", case.engine_log(log))
        self.assertTrue((case.install / "unins000.exe").is_file())

    def test_a_prompt_that_stays_is_ended_with_the_engines_processes(self):
        case = Case()
        code, seconds = timed_run(SPANNING_TEST_HOOKS, ["/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                        "/DIR=" + win(case.install)],
                                  case.env(extra={"VELMO_TEST_PROMPT_ANSWERS": "none"}))
        self.assert_run_ended(case, code, seconds, f"{ENGINE_STEM}-2.bin", "disk-prompt-ended")
        self.assertGreaterEqual(seconds, 10, "the prompt had its time to go")
        log = case.engine_log()
        self.assertIn(f'Asking user for new disk containing "{ENGINE_STEM}-2.bin".', log)
        self.assertNotIn("User canceled the installation process.", log)
        # Ended, the engine rolls nothing back: what it copied so far, a
        # partial file and its uninstaller stay; it has registered nothing yet.
        left = tree(case.install)
        self.assertIn("unins000.exe", left)
        self.assertTrue(any(re.fullmatch(r"is-[0-9A-Z]+\.tmp", name) for name in left), left)
        self.assertIsNone(prefix.reg_query(FIXTURE_UNINSTALL_KEY))
        # Its temporary folders were in the run's own TEMP, removed with the run folder.
        self.assertFalse(case.shared_temp.exists())

    def test_a_run_that_is_not_silent_leaves_the_prompt_to_the_user(self):
        case = Case()
        pending = runner.start(SPANNING, ["/DIR=" + win(case.install)], env_set=case.env("no-pages"),
                               display=screen)
        try:
            # The wizard stops at its last page, whose default button installs.
            wizard = screen.wait_for_window("Setup - Nuvarel Fixture", timeout=120, exact=False)
            self.assertIsNotNone(wizard, "the wizard shows")
            screen.press_key(wizard, "Return")
            window = screen.wait_for_window(DISK_WINDOW, timeout=120)
            self.assertIsNotNone(window, "the disk window shows")
            # A silent run answers within half a second.
            time.sleep(3)
            self.assertEqual(screen.windows(DISK_WINDOW), [window], "the disk window stays")
            self.assertFalse(pending.done())
            cancel_as_a_person(pending, window)
        except BaseException:
            prefix.restart()  # nothing of this run may hold the lock for the next
            raise
        self.assertIn("User chose Yes.", case.engine_log())
        self.assertEqual(case.boxes(), [], "nothing was answered for the person")
        self.assertEqual(tree(case.work), [])


class BoxTest(unittest.TestCase):
    """The boxes of a setup's [Code], and the loader's own, in a silent run."""

    def tearDown(self) -> None:
        # What installed is left, but not its key: the rollback tests look for none.
        prefix.wine(["reg", "delete", FIXTURE_UNINSTALL_KEY, "/f"])

    def assert_ended(self, case: Case, code: int, seconds: float, boxes: list, ended: dict) -> None:
        self.assertEqual(code, ended["exit_code"])
        self.assertLess(seconds, BOUND_SECONDS)
        self.assertEqual(case.stages(), STAGES)
        self.assertEqual(case.boxes(), boxes)
        self.assertEqual({key: value for key, value in case.ended().items()
                          if key not in ("stage", "elapsed_ms", "native")}, ended)
        [(_, results_code, _)] = case.results()
        self.assertEqual(results_code, str(code))
        self.assertEqual(tree(case.work), [], "the run folder is removed")
        self.assertEqual(shown("Setup"), [], "no box is left")

    def test_each_box_is_answered_by_its_default_and_the_engine_goes_on(self):
        # (fixture outcome, box text, answer, launcher and engine exit code, installs)
        table = [
            ("box-ok", "The runtime 4.8 is missing; the product installs without it.", "OK", 0, 0, True),
            ("box-yes-no", "A newer version is installed. Install this one anyway?", "No", 1603, 1, False),
            ("task-dialog", "Install the optional component?\nIt takes 1 MB more.", "Yes", 0, 0, True),
            # After the files are in.
            ("box-installed", "The product is installed. Restart your browser to use it.", "OK", 0, 0, True),
        ]
        for outcome, text, answer, code, engine_code, installs in table:
            with self.subTest(outcome):
                case = Case()
                code_seen, seconds = timed_run(REAL_ENGINE_LAUNCHER, case.args(), case.env(outcome))
                self.assert_ended(case, code_seen, seconds, [("Setup", text, answer)],
                                  {"exit_code": code, "engine_exit_code": engine_code,
                                   "decided_by": "engine-exit-code"})
                self.assertEqual((case.install / "unins000.exe").is_file(), installs)

    def test_a_box_shown_again_after_three_answers_ends_the_engines_processes(self):
        case = Case()
        text = "The product is running. Close it, then choose Retry."
        code, seconds = timed_run(REAL_ENGINE_LAUNCHER, case.args(), case.env("box-again"))
        self.assert_ended(case, code, seconds, [("Setup", text, "Retry")] * 3,
                          {"exit_code": 1603, "engine_exit_code": 1603, "decided_by": "box-repeated",
                           "title": "Setup", "text": text})
        self.assertEqual(case.engine_log().count("Fixture: retrying"), 3)

    def test_a_box_still_there_after_its_answer_ends_the_engines_processes(self):
        # A test build that does not answer: the box stays, as one that does
        # not take the answer would.
        case = Case()
        text = "The runtime 4.8 is missing; the product installs without it."
        code, seconds = timed_run(REAL_ENGINE_TEST_HOOKS_LAUNCHER, case.args(),
                                  case.env("box-ok", {"VELMO_TEST_PROMPT_ANSWERS": "none"}))
        self.assert_ended(case, code, seconds, [("Setup", text, "OK")],
                          {"exit_code": 1603, "engine_exit_code": 1603, "decided_by": "box-stayed",
                           "title": "Setup", "text": text})
        self.assertGreaterEqual(seconds, 10, "the box had its time to go")
        self.assertFalse(case.install.exists())

    def test_the_loaders_own_boxes_are_answered(self):
        # Before any engine log: a TEMP the loader cannot write (a read-only
        # volume, given to it by a test build), and LOCALAPPDATA on a volume
        # that fills once the engine is staged.
        staged = FIXTURE_ENGINE.stat().st_size + (FIXTURE_DIR / SLICE_NAME).stat().st_size
        rows = [
            ("TEMP", REAL_ENGINE_TEST_HOOKS_LAUNCHER, 1 << 20, True,
             r'Setup was unable to create the directory "R:\\is-[0-9A-Z]{5}\.tmp"\.\r\n\r\nError 5: Access denied\.'),
            ("full", REAL_ENGINE_LAUNCHER, staged + 256 * 1024, False,
             r"Unable to create a temporary file\. Setup aborted\.\r\n\r\nError 29: Write fault\."),
        ]
        for label, exe, size, read_only, text in rows:
            with self.subTest(label):
                with small_disk(prefix, ROOT / "disks" / label, size, "r", read_only) as disk:
                    case = Case()
                    env = case.env("", {"VELMO_TEST_ENGINE_TEMP": "R:\\"} if read_only else {})
                    if not read_only:
                        env["LOCALAPPDATA"] = "R:\\"
                        case.logs, case.work = disk / "VelmoOffice" / "logs", disk / "VelmoOffice" / "work" / "setup-launcher"
                    code, seconds = timed_run(exe, case.args(), env)
                    [(title, shown, answer)] = case.boxes()
                    self.assertEqual((title, answer), ("Error", "OK"))
                    self.assertRegex(shown, text)
                    self.assert_ended(case, code, seconds, case.boxes(),
                                      {"exit_code": 1603, "engine_exit_code": 1, "decided_by": "engine-exit-code"})
                    self.assertFalse(case.install.exists())

    def test_a_box_of_a_run_that_is_not_silent_waits_for_the_person(self):
        case = Case()
        pending = runner.start(REAL_ENGINE_LAUNCHER, ["/DIR=" + win(case.install)], env_set=case.env("box-ok"),
                               display=screen)
        try:
            wait_for(lambda: shown("Setup") or pending.done(), 120, "the box to show")
            [box] = shown("Setup")
            # A silent run answers within two seconds.
            time.sleep(3)
            self.assertEqual(shown("Setup"), [box], "the box stays")
            self.assertFalse(pending.done())
            screen.press_return(box)
            wizard = screen.wait_for_window("Setup - Nuvarel Fixture", timeout=120, exact=False)
            self.assertIsNotNone(wizard, "the wizard shows once the box is answered")
            cancel_as_a_person(pending, wizard)
        except BaseException:
            prefix.restart()  # nothing of this run may hold the lock for the next
            raise
        self.assertEqual(case.boxes(), [])
        self.assertIn("User chose OK.", case.engine_log())


class ForgedPromptTest(unittest.TestCase):
    """Text that others can write decides nothing: no key is sent and the
    install ends as the engine decides."""

    tearDown = BoxTest.tearDown

    def assert_installed_untouched(self, case: Case, code: int, seconds: float) -> None:
        self.assertEqual(code, 0)
        self.assertLess(seconds, 10, "nothing waited for a prompt")
        self.assertEqual(case.boxes(), [])
        self.assertEqual(case.ended().get("decided_by"), "engine-exit-code")
        self.assertTrue((case.install / "unins000.exe").is_file())
        self.assertEqual(tree(case.work), [])

    def test_a_prompt_written_into_the_callers_log_sends_no_key(self):
        # The caller's /LOG= lies in a folder the user can write: while the
        # engine runs, the user renames the log and writes a prompt into it
        # (from the Linux side, past the engine's sharing).
        case = Case()
        log = case.folder / "logs" / "velmo.log"
        log.parent.mkdir()
        started, release = case.folder / "engine-started", case.folder / "release-engine"
        hold = {"VELMO_FIXTURE_STARTED": win(started), "VELMO_FIXTURE_RELEASE": win(release)}
        pending = runner.start(REAL_ENGINE_LAUNCHER, case.args("/LOG=" + win(log)), env_set=case.env("hold", hold),
                               display=screen)
        try:
            wait_for(lambda: started.exists() or pending.done(), 120, "the engine to start installing")
            self.assertFalse(pending.done())
            [run_folder] = case.work.iterdir()
            moved = log.rename(log.with_name("moved.log"))
            with moved.open("ab") as forged:
                forged.write(b"2027-01-04 02:00:00.000   Original Setup EXE: " + win(run_folder / ENGINE_NAME).encode() +
                             b"\r\n2027-01-04 02:00:01.000   Asking user for new disk containing \"x\".\r\n")
            time.sleep(3)  # the forged lines stay there meanwhile
            self.assertFalse(pending.done())
        finally:
            released_at = time.monotonic()
            release.touch()
        self.assert_installed_untouched(case, pending.wait(120).exit_code, time.monotonic() - released_at)
        # The engine wrote on over the forged lines once released.
        self.assertIn("Installation process succeeded.", case.engine_log(log.with_name("moved.log")))

    def test_an_argument_that_holds_a_prompt_sends_no_key(self):
        # The engine logs its command line as it stands, this part of it on
        # a line of its own.
        case = Case()
        prompt = '2027-01-04 02:00:01.000   Asking user for new disk containing "x".'
        line = f'"{win(REAL_ENGINE_LAUNCHER)}" {" ".join(SILENT)} "/DIR={win(case.install)}" "/X=a\n{prompt}\nb"'
        code, seconds = timed_run(REAL_ENGINE_LAUNCHER, [], case.env(), command_line=line)
        self.assert_installed_untouched(case, code, seconds)
        self.assertRegex(case.engine_log(), "\\n +" + re.escape(prompt) + "\r?\n")


class LongestLineTest(unittest.TestCase):

    def run_at_the_longest_path(self, units: int) -> tuple:
        """A run with a caller's text of `units` from the longest LOCALAPPDATA
        the run takes: the run refuses a longer one before it stages
        anything ("File name is too long", os error 206), so each try is
        one unit shorter, from one that fits only with a one-digit process
        id. Gives the case and the exit code."""
        product = Case.folder_for(0, 0) / "U" / "First Last"
        # The engine's second stage, in TEMP: the deepest path of a run.
        second_stage = (win(product / "Local" / "VelmoOffice") + "\\work\\setup-launcher\\" +
                        "9-" + "9" * 19 + "\\temp\\is-XXXXX.tmp\\" + ENGINE_NAME)
        for padding in range(259 - len(second_stage), 0, -1):
            case = Case(padding=padding)
            switches = ["/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"]
            start = " ".join(switches) + f' "/DIR={win(case.install)}" /X='
            filler = "a" * (units - len(start))
            line = f'"{win(REAL_ENGINE_LAUNCHER)}" {start}{filler}'
            code = runner.run(REAL_ENGINE_LAUNCHER, env_set=case.env(), display=screen, command_line=line).exit_code
            if code == 1603 and case.ended().get("error", "").endswith("(os error 206)"):
                continue
            return case, code, switches, filler
        raise AssertionError("no LOCALAPPDATA was short enough")

    def test_the_longest_line_reaches_the_engine_whole_and_a_longer_one_is_refused(self):
        for extra in (0, 1):
            with self.subTest(units=LONGEST_CALLER_TEXT + extra):
                case, code, switches, filler = self.run_at_the_longest_path(LONGEST_CALLER_TEXT + extra)
                [(_, results_code, log)] = case.results()
                if extra == 0:
                    self.assertEqual(code, 0)
                    params = json.loads((case.install / "received.json").read_text(encoding="utf-8"))["params"]
                    self.assertEqual(params, [*switches, "/DIR=" + win(case.install), "/X=" + filler,
                                              "/LOG=" + log, "/RESTARTEXITCODE=3010"])
                    self.assertEqual(case.stages(), STAGES)
                else:
                    self.assertEqual(code, 1603)
                    # Refused before anything was staged or started.
                    self.assertEqual(case.stages(), STAGES[:1])
                    ended = case.ended()
                    self.assertEqual(ended.get("decided_by"), "launcher-error", ended)
                    self.assertEqual(ended.get("error"), "The command line is too long: setup passes on at most "
                                                         "31900 characters after the program name")
                    self.assertFalse(case.install.exists())
                    self.assertFalse((case.logs / f"setup-{case.run_id()}.log").exists())
                self.assertEqual(results_code, str(code))
                self.assertEqual(tree(case.work), [])


if __name__ == "__main__":
    unittest.main()
