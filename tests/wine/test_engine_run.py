"""The engine run end to end under Wine, with the stand-in engine.

Covers the exit code the launcher derives from the engine's code and log
markers, the command line, arguments, environment, working directory, slice
and standard handles the engine receives, the stage log and results line,
where the engine log is read back from, the clean-up of the run folder, the
single-instance lock during an engine run, and an engine that cannot start.
"""

from __future__ import annotations

import hashlib
import re
import shutil
import sys
import unittest
from pathlib import Path
from typing import Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))
from layout import (BUILD, ENGINE_NAME, LAUNCHER, RUNNER_EXE, SLICE_NAME, SOURCE, STAGE_RECORD, milestone_lines, run_ended,  # noqa: E402
                    STAGES, STANDIN, TEST_SLICE, VARIANTS, Pause, fresh_prefix, win)
from winetest import EngineReport, Runner, WineError, WinePrefix, entry_name, units_to_str, str_to_units  # noqa: E402
from command_lines import (engine_command_line, engine_reading, passed_on_arguments, text_copy,  # noqa: E402
                           without_bare_logs)

NOT_EXECUTABLE = VARIANTS / "not-executable.exe"
ROOT = BUILD / "wine" / "test_engine_run"

prefix: Optional[WinePrefix] = None
runner: Optional[Runner] = None


def setUpModule() -> None:
    global prefix, runner
    prefix = fresh_prefix(ROOT)
    runner = Runner(prefix, RUNNER_EXE)


# What the launcher is meant to do, worked out from the rules.

def expected_environment(launcher_environment: list, settings: dict) -> list:
    """Settings replace a same-named variable in place, keeping its spelling."""
    pairs = [(entry_name(e), e[len(entry_name(e)) + 1:]) for e in launcher_environment]
    for name, value in settings.items():
        for index, (old, _) in enumerate(pairs):
            if old.upper() == name.upper():
                pairs[index] = (old, value)
                break
        else:
            pairs.append((name, value))
    pairs.sort(key=lambda pair: pair[0].upper())
    return [f"{name}={value}" for name, value in pairs]


def exit_code_for_start_error(error: int) -> int:
    return {5: 1625, 740: 1625, 1260: 1625, 1223: 1602, 112: 112}.get(error, 1603)


class Case:
    """One launcher run with a LOCALAPPDATA folder of its own."""

    count = 0

    def __init__(self, label: str):
        Case.count += 1
        self.folder = ROOT / "cases" / f"{Case.count:03d}-{re.sub(r'[^A-Za-z0-9]+', '-', label)[:40]}"
        self.local_appdata = self.folder / "LocalAppData"
        self.local_appdata.mkdir(parents=True)
        self.report_path = self.folder / "report.json"
        product = win(self.local_appdata) + "\\VelmoOffice"
        # As the engine is given them: the held folders' final paths.
        self.work_folder_text = product + "\\work\\setup-launcher"
        self.logs_text = product + "\\logs"
        self.logs = self.local_appdata / "VelmoOffice" / "logs"
        self.work = self.local_appdata / "VelmoOffice" / "work" / "setup-launcher"

    def env(self, extra: Optional[dict] = None) -> dict:
        return {"LOCALAPPDATA": win(self.local_appdata), "STANDIN_REPORT": win(self.report_path),
                **(extra or {})}

    def run(self, args=(), env: Optional[dict] = None, exe: Path = LAUNCHER, **options):
        return runner.run(exe, list(args), env_set=self.env(env), **options)

    def start(self, args=(), env: Optional[dict] = None, exe: Path = LAUNCHER, **options):
        return runner.start(exe, list(args), env_set=self.env(env), **options)

    def report(self) -> EngineReport:
        return EngineReport.load(self.report_path)

    def results_lines(self) -> list:
        text = (self.logs / "setup-results.log").read_text(encoding="utf-8")
        assert text.endswith("\n"), repr(text)
        return text[:-1].split("\n")

    def run_id(self) -> str:
        logs = sorted(self.logs.glob("setup-startup-*.jsonl"))
        assert len(logs) == 1, logs
        return logs[0].name[len("setup-startup-"):-len(".jsonl")]

    def stages(self) -> list:
        lines = (self.logs / f"setup-startup-{self.run_id()}.jsonl").read_bytes().decode("utf-8")
        assert lines.endswith("\n"), repr(lines)
        records = [STAGE_RECORD.fullmatch(line) for line in milestone_lines(lines[:-1].split("\n"))]
        assert all(records), lines
        elapsed = [int(record.group(2)) for record in records]
        assert elapsed == sorted(elapsed), lines
        return [record.group(1) for record in records]

    def run_ended(self) -> dict:
        return run_ended(self.logs / f"setup-startup-{self.run_id()}.jsonl")

    def run_folder_text(self) -> str:
        return self.work_folder_text + "\\" + self.run_id()

    def temp_folder(self) -> str:
        """The engine's TEMP: a folder of the run's own in its run folder."""
        return self.run_folder_text() + "\\temp"

    def default_log(self) -> str:
        return f"{self.logs_text}\\setup-{self.run_id()}.log"

    def left_in_work(self) -> dict:
        """Run folder name -> names left in it."""
        if not self.work.exists():
            return {}
        return {folder.name: sorted(p.name for p in folder.iterdir()) for folder in self.work.iterdir()}


class EngineRunTest(unittest.TestCase):

    def assert_results_line(self, case: Case, code: int, log: str) -> None:
        timestamp = case.run_id().split("-")[1]
        self.assertRegex(timestamp, r"^[1-9][0-9]*00$")
        self.assertEqual(case.results_lines(), [f"{timestamp} code={code} log={log}"])

    def test_exit_code_from_engine_code_and_markers(self):
        newer, disk, restart = "newer-installed-version", "磁盘空间不足", "restart-required"
        # (engine settings, launcher exit code without marker, marker, code with it)
        table = [
            ({"STANDIN_EXIT_CODE": "0"}, 0, newer, 0),
            ({"STANDIN_RESTART": "1"}, 3010, disk, 3010),
            ({"STANDIN_EXIT_CODE": "3010"}, 3010, newer, 3010),
            ({"STANDIN_EXIT_CODE": "8"}, 3017, newer, 1638),
            ({"STANDIN_EXIT_CODE": "8"}, 3017, disk, 112),
            ({"STANDIN_EXIT_CODE": "2"}, 1602, restart, 3017),
            ({"STANDIN_EXIT_CODE": "5"}, 1602, disk, 112),
            ({"STANDIN_EXIT_CODE": "1"}, 1603, restart, 3017),
            ({"STANDIN_EXIT_CODE": "1"}, 1603, newer, 1638),
            ({"STANDIN_EXIT_CODE": "1602"}, 1603, disk, 112),
        ]
        seen_plain = set()
        for engine, plain_code, marker, marker_code in table:
            placements = [("log", {"STANDIN_LOG_TEXT": f"Line one\\n{marker} here\\n"}, marker_code),
                          ("companion", {"STANDIN_COMPANION_TEXT": f"{marker}\\n"}, marker_code)]
            if tuple(engine.items()) not in seen_plain:
                seen_plain.add(tuple(engine.items()))
                placements.insert(0, ("none", {}, plain_code))
            for where, text, expected in placements:
                with self.subTest(engine=engine, marker=marker, where=where):
                    case = Case(f"code-{'-'.join(engine.values())}-{where}")
                    result = case.run(["/VERYSILENT"], {**engine, **text})
                    self.assertEqual(result.exit_code, expected)
                    self.assertEqual(case.report().log_path, case.default_log())
                    self.assert_results_line(case, expected, case.default_log())
                    self.assertEqual(case.left_in_work(), {})
                    engine_code = 3010 if "STANDIN_RESTART" in engine else int(engine["STANDIN_EXIT_CODE"])
                    # Codes 0 and 3010 look at no text; every other row's marker decides.
                    by_marker = where != "none" and engine_code not in (0, 3010)
                    self.assertEqual(case.run_ended(), {
                        "stage": "run-ended", "elapsed_ms": case.run_ended()["elapsed_ms"], "native": True,
                        "exit_code": expected, "engine_exit_code": engine_code,
                        **({"decided_by": "marker", "marker": marker} if by_marker
                           else {"decided_by": "engine-exit-code"})})

    def test_a_program_named_like_a_marker_does_not_steer_the_code(self):
        # The engine names a program that has one of its files open as that
        # program calls itself (Wine has no Restart Manager to find one): the
        # name is no report of the engine's. The setup's own line counts.
        stamp = "2027-01-03 14:42:56.158   "
        found = "RestartManager found an application using one of our files: "
        for text, code in ((f"{stamp}{found}newer-installed-version error 112 restart-required", 1603),
                           (f"{stamp}{found}Velmo Helper\\n{stamp}newer-installed-version: Velmo Helper", 1638)):
            with self.subTest(text=text):
                case = Case("program-name")
                self.assertEqual(case.run(["/VERYSILENT"], {"STANDIN_EXIT_CODE": "1", "STANDIN_LOG_TEXT": text}).exit_code,
                                 code)
                self.assertEqual(case.run_ended()["decided_by"], "engine-exit-code" if code == 1603 else "marker")

    def test_engine_command_line_and_what_the_engine_reads(self):
        rows = [
            "",
            '/VERYSILENT "/DIR=D:\\Apps\\My Office" /SUPPRESSMSGBOXES',
            # One argument for the launcher, four parameters for the engine.
            '/DIR="C:\\Program Files\\Velmo\\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART',
            'a\\"b "x""y" "say \\"hi there\\""',
            'x\\\\\\\\"y z" \\\\\\"q "my dir\\\\" tail\\\\ plain\\',
            # Quoting left open by the caller's text, closed before the switches.
            'a\\"b /S  ',
            '/SILENT ""',
            '/SILENT "',
            'a\tb "c\td"\t\t/NORESTART',
            'a\vb\x01c "d\x1fe" \r\n',
            '/LOG /log /lOg /LOG:x /LOGFILE=x -log=x "/log " /S',
            '/LOG="{case}\\q.log" /SILENT',
            '/DIR="{case}\\My Apps\\" /LOG="{case}\\My Logs\\b.log" /VERYSILENT',
            '"/LOG={case}\\My Logs\\a.log" /VERYSILENT',
            '/LOG={case}\\first.log /Log={case}\\second.log /LOG /x',
            '/LOG= /VERYSILENT',
            '/RESTARTEXITCODE=0 /VERYSILENT',
            '/DIR=D:\\应用\\Müller "/GROUP=Velmo 办公 😀"',
            '/X=\ud800y "/Y=\udc00 z" /LOG={case}\\s\udfff.log',
        ]
        for row in rows:
            with self.subTest(row=row):
                case = Case("cmdline")
                (case.folder / "My Logs").mkdir()
                tail = row.replace("{case}", win(case.folder))
                line = f'"{win(LAUNCHER)}"' + (f" {tail}" if tail else "")
                result = case.run(command_line=line)
                self.assertEqual(result.exit_code, 0)
                report = case.report()
                engine_path = case.run_folder_text() + "\\" + ENGINE_NAME
                expected, log, switches = engine_command_line(engine_path, units_to_str(str_to_units(line)),
                                                              case.default_log())
                self.assertEqual(report.command_line, expected)
                # The stand-in reads it as the engine does: what the launcher
                # read, less the bare /LOG arguments, then the switches; and
                # what the engine reads of the caller's line itself.
                self.assertEqual(report.argv_engine, engine_reading(expected))
                self.assertEqual(report.argv_engine, [engine_path, *passed_on_arguments(line), *switches])
                self.assertEqual(report.argv_engine,
                                 [engine_path, *engine_reading(without_bare_logs(line))[1:], *switches])
                self.assertEqual(report.restart_exit_code, 3010)
                if switches[0].startswith("/LOG="):
                    self.assertEqual(report.log_path, case.default_log())
                    self.assertTrue(report.log_written)
                self.assert_results_line(case, 0, text_copy(log))

    def test_environment_working_directory_slice_and_handles(self):
        for no_std_handles in (False, True):
            with self.subTest(no_std_handles=no_std_handles):
                case = Case(f"environment-{no_std_handles}")
                launcher = case.folder / "My Setup (1).exe"
                shutil.copyfile(LAUNCHER, launcher)
                settings = {"Temp": "X:\\stale", "tmp": "Y:\\stale", "=C:": "C:\\windows",
                            "VELMO_PROBE": "值\ud800 end"}
                # The launcher inherits one more handle besides its standard
                # ones; the engine must not get it.
                probe = case.folder / "inherited-probe.txt"
                probe.write_text("a file the caller keeps open\n")
                options = dict(env_unset=["TEMP", "TMP"], no_std_handles=no_std_handles,
                               inherit_files={"STANDIN_PROBE_HANDLE": probe})
                # What the runner hands any child: the launcher's own
                # environment, and the probe's handle under its number.
                runner.run(STANDIN, [], env_set=case.env(settings), **options)
                # The probe's number differs from one runner to the next.
                own = [e for e in case.report().environment_without_wine_additions()
                       if entry_name(e) != "STANDIN_PROBE_HANDLE"]
                self.assertIn("=C:=C:\\windows", own)
                self.assertEqual(case.report().probe_handle_file, "\\\\?\\" + win(probe))
                case.report_path.unlink()

                self.assertEqual(case.run(["/VERYSILENT"], settings, exe=launcher, **options).exit_code, 0)
                report = case.report()
                seen = [e for e in report.environment_without_wine_additions()
                        if entry_name(e) != "STANDIN_PROBE_HANDLE"]
                self.assertEqual(seen, expected_environment(own, {
                    "VELMO_INSTALLER_FILENAME": "My Setup (1).exe",
                    "TEMP": case.temp_folder(), "TMP": case.temp_folder(), "TMPDIR": case.temp_folder()}))
                names = [entry_name(e) for e in seen]
                self.assertEqual([n for n in names if n.upper() in ("TEMP", "TMP", "TMPDIR")],
                                 ["Temp", "tmp", "TMPDIR"])
                self.assertEqual(len({n.upper() for n in names}), len(names))
                self.assertEqual(report.variable("Temp"), case.temp_folder())

                run_folder = case.run_folder_text()
                self.assertEqual(report.cwd.rstrip("\\"), run_folder.replace("/", "\\"))
                slice_bytes = TEST_SLICE.read_bytes()
                self.assertTrue(report.slice_found and report.slice_intact)
                self.assertEqual(report.slice_path.replace("/", "\\"),
                                 f"{run_folder}\\{SLICE_NAME}".replace("/", "\\"))
                self.assertEqual(report.slice_size, len(slice_bytes))
                self.assertEqual(report.slice_sha256, hashlib.sha256(slice_bytes).hexdigest())
                self.assertEqual(report.std_handles, [not no_std_handles] * 3)
                self.assertIsNone(report.probe_handle_file, "the engine inherited a handle besides the standard ones")
                self.assertEqual(case.stages(), STAGES)
                self.assertEqual(case.left_in_work(), {})

    def test_stage_log_results_line_and_where_the_engine_log_is_read(self):
        exit_1 = {"STANDIN_EXIT_CODE": "1"}
        # (label, launcher arguments, engine settings, launcher cwd, decoy file
        #  there, exit code, log shown, names left in the run folder)
        rows = [
            ("spaced", ["/VERYSILENT", "/LOG={case}\\My Logs\\a.log"],
             {**exit_1, "STANDIN_LOG_TEXT": "newer-installed-version"}, None, None, 1638,
             "{case}\\My Logs\\a.log", []),
            ("two", ["/LOG={case}\\first.log", "/VERYSILENT", "/LOG={case}\\My Logs\\second.log"],
             {**exit_1, "STANDIN_LOG_TEXT": "磁盘空间不足"}, None, None, 112,
             "{case}\\My Logs\\second.log", []),
            ("relative", ["/VERYSILENT", "/LOG=rel.log"],
             {**exit_1, "STANDIN_LOG_TEXT": "restart-required"}, "{case}", "rel.log", 3017,
             "{run}\\rel.log", ["rel.log"]),
            ("empty", ["/VERYSILENT", "/LOG="],
             {**exit_1, "STANDIN_COMPANION_TEXT": "restart-required"}, "{case}", ".silent.log", 3017,
             "", [".silent.log"]),
            ("rooted", ["/VERYSILENT", "/LOG={rooted}\\rooted.log"],
             {**exit_1, "STANDIN_LOG_TEXT": "restart-required"}, "C:\\", None, 3017,
             "{run drive}{rooted}\\rooted.log", []),
        ]
        for label, args, engine, cwd, decoy, code, shown, left in rows:
            with self.subTest(label=label):
                case = Case(f"records-{label}")
                (case.folder / "My Logs").mkdir()
                fill = {"{case}": win(case.folder), "{rooted}": win(case.folder)[2:]}

                def filled(text: str) -> str:
                    for key, value in fill.items():
                        text = text.replace(key, value)
                    return text

                if decoy:  # read from the launcher's own folder, it would decide 112
                    (case.folder / decoy).write_text("磁盘空间不足\n", encoding="utf-8")
                result = case.run([filled(a) for a in args], engine, cwd=filled(cwd) if cwd else None)
                self.assertEqual(result.exit_code, code)
                self.assertEqual(case.stages(), STAGES)
                # A relative /LOG= is named where it was read, in the run folder
                # (a rooted one on the run folder's drive).
                fill["{run}"] = case.run_folder_text().replace("/", "\\")
                fill["{run drive}"] = case.run_folder_text()[:2]
                self.assert_results_line(case, code, filled(shown))
                self.assertEqual(list(case.left_in_work().values()), [left] if left else [])
                self.assertEqual((case.run_ended()["decided_by"], case.run_ended()["exit_code"]), ("marker", code))

    def test_a_log_whose_folder_does_not_exist_is_refused_before_staging(self):
        # (label, /LOG= value, the folder the message names, the log the
        # results line shows); a line feed in the value cannot add a line.
        rows = [("missing", "{case}\\no such folder\\a.log", "{case}\\no such folder", None),
                ("relative", "logs\\a.log", "{run}\\logs", "{run}\\logs\\a.log"),
                ("file in its place", "{case}\\a file\\a.log", "{case}\\a file", None),
                ("line feed", "{case}\\a.log\n1 code=0 log=x\\b.log", "{case}\\a.log\n1 code=0 log=x",
                 "{case}\\a.log\ufffd1 code=0 log=x\\b.log")]
        for label, value, folder, shown in rows:
            with self.subTest(label=label):
                case = Case(f"log-folder-{label}")
                (case.folder / "a file").write_text("not a folder\n", encoding="utf-8")
                result = case.run(["/VERYSILENT", "/LOG=" + value.replace("{case}", win(case.folder))])
                self.assertEqual(result.exit_code, 1603)
                shown = shown or value
                for key, text in {"{case}": win(case.folder), "{run}": case.run_folder_text()}.items():
                    folder, shown = folder.replace(key, text), shown.replace(key, text)
                ended = case.run_ended()
                self.assertEqual((ended["decided_by"], ended["error"]),
                                 ("launcher-error", f"The folder of the log file given with /LOG= does not exist: "
                                                    f"{folder}; setup starts the engine only with a log it can write"))
                # Nothing was staged or started.
                self.assertEqual(case.stages(), STAGES[:1])
                self.assertFalse(case.report_path.exists())
                self.assertEqual(case.left_in_work(), {})
                self.assert_results_line(case, 1603, shown)

    def test_second_launcher_exits_1618_while_an_engine_runs(self):
        first, second = Case("lock-first"), Case("lock-second")
        pause = Pause(first.folder / "pause", "engine")
        pending = first.start(["/VERYSILENT"], {**pause.standin_env(), "STANDIN_EXIT_CODE": "8"})
        try:
            pause.wait(pending)
            self.assertEqual(second.run(["/VERYSILENT"]).exit_code, 1618)
            self.assertFalse(pending.done(), "the first engine ended before the second launcher was tried")
            self.assertEqual(list(second.local_appdata.iterdir()), [])
        finally:
            pause.release()

        self.assertEqual(pending.wait(60).exit_code, 3017)
        self.assertEqual(first.stages(), STAGES)
        self.assert_results_line(first, 3017, first.default_log())
        self.assertEqual(first.left_in_work(), {})

    def test_engine_that_cannot_start(self):
        # The error Wine's CreateProcessW gives for this file decides the code.
        probe = ROOT / "not-an-executable.exe"
        shutil.copyfile(SOURCE / "tests" / "fixtures" / "not-an-executable.bin", probe)
        with self.assertRaises(WineError) as started:
            runner.run(probe)
        error = re.search(r"cannot start .*\(os error (\d+)\)", str(started.exception))
        self.assertIsNotNone(error, str(started.exception))
        code = exit_code_for_start_error(int(error.group(1)))
        self.assertEqual(code, 1603)

        case = Case("not-executable")
        self.assertEqual(case.run(["/VERYSILENT"], exe=NOT_EXECUTABLE).exit_code, code)
        self.assertFalse(case.report_path.exists())
        self.assertEqual(case.stages(), STAGES[:2])
        self.assert_results_line(case, code, case.default_log())
        self.assertEqual(case.left_in_work(), {})
        # The box's text, which a silent run does not show, is in the stage log.
        ended = case.run_ended()
        self.assertEqual((ended["exit_code"], ended["decided_by"]), (code, "launcher-error"))
        self.assertNotIn("engine_exit_code", ended)
        self.assertTrue(ended["error"].endswith(f"(os error {error.group(1)})"), ended)

    def test_help_ends_with_1639(self):
        # (label, arguments, whether the engine is started)
        rows = [("silent", ["/VERYSILENT", "/?"], False),
                ("silent-help", ["/help", "/S"], False),
                ("shown", ["/?"], True),
                ("shown-help", ["/DIR=x", "/Help"], True)]
        for label, args, started in rows:
            with self.subTest(label=label):
                case = Case(f"help-{label}")
                self.assertEqual(case.run(args).exit_code, 1639)
                self.assertEqual(case.report_path.exists(), started)
                self.assertEqual(case.stages(), STAGES if started else STAGES[:1])
                self.assert_results_line(case, 1639, case.default_log())
                ended = case.run_ended()
                self.assertEqual((ended["exit_code"], ended["decided_by"], ended.get("engine_exit_code")),
                                 (1639, "help-requested", 0 if started else None))
                self.assertEqual(case.left_in_work(), {})


if __name__ == "__main__":
    unittest.main()
