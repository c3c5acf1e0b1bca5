"""The launch sequence end to end under Wine, through the runner.

Covers the single-instance lock (a second launcher exits 1618 and touches
nothing while the first runs on unaffected), the early failures that leave
nothing on disk (LOCALAPPDATA empty or absent, a bad or invalid engine
name), silent switches that change neither exit code nor records, the
engine and slice names staged with and without the engine-name resource,
and one run id tying the run folder, stage log, engine log and results line
together.
"""

from __future__ import annotations

import re
import shutil
import sys
import time
import unittest
from pathlib import Path, PureWindowsPath
from typing import Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))
from layout import (BUILD, LAUNCHER, RUNNER_EXE, SHIPPED_ENGINE_NAME, SHIPPED_SLICE_NAME,  # noqa: E402
                    STAGE_RECORD, STAGES, milestone_lines, VARIANTS, Pause, fresh_prefix, load_report, win, tree)
from winetest import Runner, WinePrefix  # noqa: E402

ROOT = BUILD / "wine" / "test_launch"

# Looser than the shared form: test_one_run_id_names_every_record_of_a_run
# checks the timestamp's digits itself.
RESULT_LINE = re.compile(r"([0-9]+) code=(-?[0-9]+) log=([^\n]*)\n")
RUN_ID = re.compile(r"([1-9][0-9]*)-([1-9][0-9]*)")

prefix: Optional[WinePrefix] = None
runner: Optional[Runner] = None


def setUpModule() -> None:
    global prefix, runner
    prefix = fresh_prefix(ROOT)
    runner = Runner(prefix, RUNNER_EXE)


class Case:
    """Folders of one run: its LOCALAPPDATA, a working folder, a report path."""

    def __init__(self, name: str):
        self.folder = ROOT / "cases" / re.sub(r"[^A-Za-z0-9_.-]+", "_", name)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.local_app_data = self.folder / "localappdata"
        self.cwd = self.folder / "cwd"
        self.local_app_data.mkdir(parents=True)
        self.cwd.mkdir()
        self.report = self.folder / "report.json"

    @property
    def product(self) -> Path:
        return self.local_app_data / "VelmoOffice"

    @property
    def run_folders(self) -> Path:
        return self.product / "work" / "setup-launcher"

    def env(self, **extra: str) -> dict:
        return {"LOCALAPPDATA": win(self.local_app_data), "STANDIN_REPORT": win(self.report), **extra}

    def results(self) -> list:
        data = (self.product / "logs" / "setup-results.log").read_text(encoding="utf-8")
        return data.splitlines(keepends=True)

    def stage_names(self, run_id: str) -> list:
        text = (self.product / "logs" / f"setup-startup-{run_id}.jsonl").read_text(encoding="utf-8")
        return [re.fullmatch(r'\{"stage":"([a-z-]+)",.*', line).group(1) for line in milestone_lines(text.splitlines())]

    def stage_elapsed_ms(self, run_id: str) -> list:
        text = (self.product / "logs" / f"setup-startup-{run_id}.jsonl").read_text(encoding="utf-8")
        return [int(STAGE_RECORD.fullmatch(line).group(2)) for line in milestone_lines(text.splitlines())]

    def run_ids(self) -> list:
        names = [p.name for p in (self.product / "logs").glob("setup-startup-*.jsonl")]
        return sorted(re.fullmatch(r"setup-startup-(.*)\.jsonl", n).group(1) for n in names)


class LaunchSequence(unittest.TestCase):
    def test_second_launcher_exits_1618_while_the_first_holds_the_lock(self):
        first = Case("holder")
        # The test build waits before starting its engine until told to go
        # on, holding the lock however slowly the second launchers start.
        pause = first.folder / "pause"
        pause.mkdir()
        pending = runner.start(VARIANTS / "test-hooks.exe", ["/S"],
                               env_set=first.env(VELMO_TEST_PAUSE="pinned", VELMO_TEST_PAUSE_DIR=win(pause)))
        try:
            deadline = time.monotonic() + 60
            while not (pause / "pinned.reached").exists():
                self.assertFalse(pending.done(), "the first run ended before it took the lock")
                self.assertLess(time.monotonic(), deadline, "the first run never reached its pause")
                time.sleep(0.05)
            paused_at = time.monotonic()
            for args in ([], ["/S"]):
                with self.subTest(args=args):
                    second = Case(f"second {args}")
                    result = runner.run(LAUNCHER, args, env_set=second.env(), cwd=second.cwd)
                    self.assertEqual(result.exit_code, 1618)
                    self.assertEqual(tree(second.local_app_data), [])
                    self.assertEqual(tree(second.cwd), [])
                    self.assertFalse(second.report.exists())
            self.assertFalse(pending.done(), "the first run ended before the second launchers ran")
        finally:
            released_at = time.monotonic()
            (pause / "pinned.go").touch()
            held = pending.wait(60)

        self.assertEqual(held.exit_code, 0)
        [run_id] = first.run_ids()
        [line] = first.results()
        match = RESULT_LINE.fullmatch(line)
        self.assertIsNotNone(match, line)
        self.assertEqual(match.group(2), "0")
        self.assertEqual(match.group(1), RUN_ID.fullmatch(run_id).group(2))
        self.assertEqual(first.stage_names(run_id), STAGES)
        self.assertEqual(tree(first.run_folders), [])
        # The stage records count from the launcher's start: the pause lies
        # between the last two, and the whole count within the run.
        elapsed = dict(zip(STAGES, first.stage_elapsed_ms(run_id)))
        paused_ms = (released_at - paused_at) * 1000
        self.assertGreaterEqual(elapsed["engine-process-created"] - elapsed["engine-written"], int(paused_ms) - 1)
        self.assertLessEqual(elapsed["engine-process-created"], held.seconds * 1000)

    def test_missing_local_app_data_exits_1603_and_creates_nothing(self):
        # Where a product folder could land when the value is unusable.
        candidates = [prefix.local_appdata() / "VelmoOffice", prefix.drive_c / "VelmoOffice",
                      Path("/VelmoOffice")]
        for name, env_set, env_unset in [("empty", {"LOCALAPPDATA": ""}, []),
                                         ("absent", {}, ["LOCALAPPDATA"])]:
            with self.subTest(name):
                case = Case(f"localappdata {name}")
                before = [p.exists() for p in candidates]
                result = runner.run(LAUNCHER, [], env_set={"STANDIN_REPORT": win(case.report), **env_set},
                                    env_unset=env_unset, cwd=case.cwd)
                self.assertEqual(result.exit_code, 1603)
                self.assertEqual(tree(case.cwd), [])
                self.assertEqual([p.exists() for p in candidates], before)
                self.assertFalse(case.report.exists())

    def test_bad_engine_name_exits_1603_and_creates_nothing(self):
        for variant in ("invalid-name.exe", "bad-utf8-name.exe"):
            with self.subTest(variant):
                case = Case(variant)
                result = runner.run(VARIANTS / variant, [], env_set=case.env(), cwd=case.cwd)
                self.assertEqual(result.exit_code, 1603)
                self.assertEqual(tree(case.local_app_data), [])
                self.assertEqual(tree(case.cwd), [])
                self.assertFalse(case.report.exists())

    def test_silent_switches_change_neither_exit_code_nor_records(self):
        switches = [
            ("none", []),
            ("/S", ["/S"]),
            ("/silent", ["/silent"]),
            ("quoted /VERYSILENT", '"/VERYSILENT"'),
            ("/SILENT=1", ["/SILENT=1"]),
        ]
        # A run that succeeds and one whose engine run fails while staging.
        for exe, expected_code in [(LAUNCHER, 0), (VARIANTS / "no-engine.exe", 1603)]:
            outcomes = {}
            for name, args in switches:
                with self.subTest(exe=exe.name, switch=name):
                    case = Case(f"silent {exe.name} {name}")
                    if isinstance(args, str):
                        result = runner.run(exe, env_set=case.env(), command_line=f'"{win(exe)}" {args}')
                        passed_on = args.strip('"')
                    else:
                        result = runner.run(exe, args, env_set=case.env())
                        passed_on = args[0] if args else None
                    self.assertEqual(result.exit_code, expected_code)
                    if expected_code == 0 and passed_on:
                        self.assertIn(passed_on, load_report(case.report).argv_engine)
                    outcomes[name] = self.record_shape(case)
            if "none" not in outcomes:
                continue  # its own failure is reported above
            for name, shape in outcomes.items():
                self.assertEqual(shape, outcomes["none"], f"{exe.name} with {name}")
            [line] = outcomes["none"][2]
            self.assertIsNotNone(re.fullmatch(rf"<time> code={expected_code} log=[^\n]*\n", line), line)

    def record_shape(self, case: Case) -> tuple:
        """What a run left behind, with its run id and timestamp blanked."""
        [run_id] = case.run_ids()
        timestamp = RUN_ID.fullmatch(run_id).group(2)

        def blank(text: str) -> str:
            text = text.replace(win(case.local_app_data), "<localappdata>")
            return text.replace(run_id, "<id>").replace(timestamp, "<time>")

        return (
            [blank(p) for p in tree(case.product)],
            case.stage_names(run_id),
            [blank(line) for line in case.results()],
        )

    def test_engine_and_slice_names_with_and_without_the_name_resource(self):
        cases = [
            (LAUNCHER, {}, SHIPPED_ENGINE_NAME, sorted([SHIPPED_ENGINE_NAME, SHIPPED_SLICE_NAME, "temp"]), True),
            # Without resource 103 the slice is not staged though 104 is there.
            (VARIANTS / "no-engine-name.exe", {"STANDIN_NO_SLICE_CHECK": "1"}, "setup.exe",
             ["setup.exe", "temp"], False),
        ]
        for exe, extra, engine_name, staged, slice_found in cases:
            with self.subTest(exe.name):
                case = Case(f"names {exe.name}")
                pause = Pause(case.folder / "pause", "engine")
                pending = runner.start(exe, ["/S"], env_set=case.env(**pause.standin_env(), **extra))
                try:
                    pause.wait(pending)
                    report = load_report(case.report)
                    run_folder = prefix.linux_path(report.cwd)
                    self.assertEqual(sorted(p.name for p in run_folder.iterdir()), staged)
                finally:
                    pause.release()
                    result = pending.wait(60)
                self.assertEqual(result.exit_code, 0)
                self.assertEqual(prefix.linux_path(report.module_path).name, engine_name)
                self.assertEqual(prefix.linux_path(report.module_path).parent, run_folder)
                # The engine looks for the slice it was built with, beside itself.
                self.assertEqual(prefix.linux_path(report.slice_path), run_folder / SHIPPED_SLICE_NAME)
                self.assertEqual(report.slice_found, slice_found)
                self.assertEqual(tree(case.run_folders), [])

    def test_one_run_id_names_every_record_of_a_run(self):
        case = Case("run id")
        before_ns = time.time_ns()
        result = runner.run(LAUNCHER, [], env_set=case.env())
        after_ns = time.time_ns()
        self.assertEqual(result.exit_code, 0)

        [line] = case.results()
        match = RESULT_LINE.fullmatch(line)
        self.assertIsNotNone(match, line)
        timestamp, code, log = match.groups()
        self.assertEqual(code, "0")
        self.assertTrue(timestamp.endswith("00"), timestamp)
        self.assertFalse(timestamp.startswith("0"), timestamp)
        # The clock of the prefix is the machine's: the stamp lies within the run.
        self.assertLessEqual(before_ns - 10**9, int(timestamp))
        self.assertLessEqual(int(timestamp), after_ns + 10**9)

        report = load_report(case.report)
        run_folder_name = PureWindowsPath(report.cwd).name
        run_id = RUN_ID.fullmatch(run_folder_name)
        self.assertIsNotNone(run_id, run_folder_name)
        self.assertEqual(run_id.group(2), timestamp)
        self.assertEqual(case.run_ids(), [run_folder_name])
        self.assertEqual(PureWindowsPath(log).name, f"setup-{run_folder_name}.log")
        self.assertEqual(report.log_path, log)
        self.assertTrue(prefix.linux_path(log).is_file())


if __name__ == "__main__":
    unittest.main()
