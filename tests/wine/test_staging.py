"""Staging, removal and the launcher's records, for real under Wine.

Covers the staged engine and slice (exact bytes, exact names), a file already
at the engine path (never opened, the run fails), read-only staged files that
are still removed, a file left in the run folder that keeps it, the payload
resource errors, a results log that is read-only or lacks its final line
feed, and the exact form of the results lines and stage records of normal
runs.

Stale runs: a launcher killed while its engine runs leaves its run folder; a
later run removes its engine, slice and folder once that engine has ended,
and only those names, only in folders named as runs name them, only for runs
whose process is gone or was created after their timestamp, and never
through a link.
"""

from __future__ import annotations

import ctypes
import errno
import hashlib
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import threading
import time
import unittest
from pathlib import Path, PureWindowsPath
from typing import Callable, Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))
import layout  # noqa: E402
from layout import (BUILD, ENGINE_NAME, LAUNCHER, RESULT_LINE, RUNNER_EXE, SHIPPED_ENGINE_NAME,  # noqa: E402
                    SHIPPED_SLICE_NAME, SLICE_NAME, STAGES, STANDIN, TEST_SLICE, TOOLS, VARIANTS, Pause,
                    folder_of_windows_length, fresh_prefix, load_report, win, tree)
from winetest import WINE_LOADER, EngineReport, Runner, WinePrefix  # noqa: E402

ROOT = BUILD / "wine" / "test_staging"
FAULT_HELPER = TOOLS / "fault_helper.exe"
TEST_HOOKS = VARIANTS / "test-hooks.exe"
# A process id that no process of a Wine prefix gets.
NO_SUCH_PROCESS = 4000000000
# 2020-09-13, before any process of the test: whatever has these ids now
# was created after it.
LONG_AGO = 1600000000000000000
READ_ONLY_LOG_CASE = "read-only results log"

# The same record form, matched on the stage log's raw bytes.
STAGE_RECORD = re.compile(layout.STAGE_RECORD.pattern.encode())

prefix: Optional[WinePrefix] = None
runner: Optional[Runner] = None


def setUpModule() -> None:
    global prefix, runner
    set_immutable(Case.folder_for(READ_ONLY_LOG_CASE) / "localappdata" / "VelmoOffice" / "logs"
                  / "setup-results.log", False)
    prefix = fresh_prefix(ROOT)
    runner = Runner(prefix, RUNNER_EXE)


def sha256(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def set_immutable(path: Path, on: bool) -> bool:
    if not path.exists() or shutil.which("chattr") is None:
        return False
    flag = "+i" if on else "-i"
    return subprocess.run(["chattr", flag, str(path)], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class Case:
    """Folders of one test: its LOCALAPPDATA and the stand-in's report."""

    def __init__(self, name: str):
        self.folder = self.folder_for(name)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.local_app_data = self.folder / "localappdata"
        self.local_app_data.mkdir(parents=True)
        self.report = self.folder / "report.json"

    @staticmethod
    def folder_for(name: str) -> Path:
        return ROOT / "cases" / re.sub(r"[^A-Za-z0-9_.-]+", "_", name)

    @property
    def product(self) -> Path:
        return self.local_app_data / "VelmoOffice"

    @property
    def logs(self) -> Path:
        return self.product / "logs"

    @property
    def results_log(self) -> Path:
        return self.logs / "setup-results.log"

    @property
    def run_folders(self) -> Path:
        return self.product / "work" / "setup-launcher"

    def env(self, **extra: str) -> dict:
        return {"LOCALAPPDATA": win(self.local_app_data), "STANDIN_REPORT": win(self.report), **extra}

    def run_ids(self) -> list:
        names = [p.name for p in self.logs.glob("setup-startup-*.jsonl")]
        return sorted(re.fullmatch(r"setup-startup-(.*)\.jsonl", n).group(1) for n in names)

    def stage_log(self, run_id: str) -> bytes:
        return (self.logs / f"setup-startup-{run_id}.jsonl").read_bytes()

    def stage_names(self, run_id: str) -> list:
        return [STAGE_RECORD.fullmatch(line).group(1).decode()
                for line in layout.milestone_lines(self.stage_log(run_id).splitlines())]

    def results(self) -> list:
        return self.results_log.read_text(encoding="utf-8").splitlines(keepends=True)


class OpenGate:
    """Holds each open of a file in one folder until on_open(path) has run.

    fanotify permission events stop the opening process (for Wine, the
    wineserver) inside open(); the test acts meanwhile, between two steps of
    the launcher that otherwise follow each other within microseconds.
    """

    FAN_CLOEXEC, FAN_CLASS_CONTENT = 0x1, 0x4
    FAN_MARK_ADD, FAN_OPEN_PERM, FAN_EVENT_ON_CHILD, FAN_ALLOW = 0x1, 0x10000, 0x08000000, 0x1
    EVENT = struct.Struct("=IBBHQii")  # struct fanotify_event_metadata

    def __init__(self, folder: Path, on_open: Callable[[str], None]):
        self.on_open = on_open
        self.error: Optional[BaseException] = None
        libc = ctypes.CDLL(None, use_errno=True)
        libc.fanotify_mark.argtypes = [ctypes.c_int, ctypes.c_uint, ctypes.c_uint64, ctypes.c_int,
                                       ctypes.c_char_p]
        self.fd = libc.fanotify_init(self.FAN_CLASS_CONTENT | self.FAN_CLOEXEC, os.O_RDONLY | os.O_LARGEFILE)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), f"fanotify_init: {os.strerror(ctypes.get_errno())}")
        if libc.fanotify_mark(self.fd, self.FAN_MARK_ADD, self.FAN_OPEN_PERM | self.FAN_EVENT_ON_CHILD,
                              -100, os.fsencode(folder)) != 0:
            code = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(code, f"fanotify_mark: {os.strerror(code)}")
        self._stop = False
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self) -> None:
        while not self._stop:
            if not select.select([self.fd], [], [], 0.1)[0]:
                continue
            data = os.read(self.fd, 4096)
            offset = 0
            while offset < len(data):
                length, _, _, _, mask, event_fd, _ = self.EVENT.unpack_from(data, offset)
                offset += length
                try:
                    if self.error is None:
                        self.on_open(os.readlink(f"/proc/self/fd/{event_fd}"))
                except BaseException as error:
                    self.error = error
                finally:
                    os.write(self.fd, struct.pack("=iI", event_fd, self.FAN_ALLOW))
                    os.close(event_fd)

    def close(self) -> None:
        self._stop = True
        self._thread.join()
        os.close(self.fd)  # answers whatever is still pending
        if self.error is not None:
            raise self.error


class Staging(unittest.TestCase):
    def run_while_engine_paused(self, case: Case, act: Callable[[EngineReport], None], **env: str):
        """A normal run; act(report) runs from Linux while the engine waits."""
        pause = Pause(case.folder / "pause", "engine")
        pending = runner.start(LAUNCHER, ["/S"], env_set=case.env(**pause.standin_env(), **env))
        try:
            pause.wait(pending)
            act(load_report(case.report))
        finally:
            pause.release()
            result = pending.wait(60)
        return result

    def assert_run_recorded(self, case: Case, code: int, stages: list) -> str:
        """One results line with this code, the stage records; gives the run id."""
        [run_id] = case.run_ids()
        [line] = case.results()
        match = RESULT_LINE.fullmatch(line)
        self.assertIsNotNone(match, line)
        self.assertEqual(match.group(2), str(code))
        self.assertEqual(match.group(1), run_id.split("-")[1])
        self.assertEqual(case.stage_names(run_id), stages)
        return run_id

    def test_staged_engine_and_slice_hold_the_embedded_bytes(self):
        case = Case("staged bytes")
        seen = {}

        def copy_staged(report: EngineReport) -> None:
            run_folder = prefix.linux_path(report.cwd)
            seen["names"] = sorted(p.name for p in run_folder.iterdir() if p.name != "temp")
            seen["engine"] = prefix.linux_path(report.module_path).read_bytes()
            seen["slice"] = (run_folder / SLICE_NAME).read_bytes()
            seen["report"] = report

        result = self.run_while_engine_paused(case, copy_staged)
        self.assertEqual(result.exit_code, 0)
        report = seen["report"]
        self.assertEqual(seen["names"], sorted([SHIPPED_ENGINE_NAME, SHIPPED_SLICE_NAME]))
        self.assertEqual(PureWindowsPath(report.module_path).name, SHIPPED_ENGINE_NAME)
        self.assertEqual(hashlib.sha256(seen["engine"]).hexdigest(), sha256(STANDIN))
        self.assertEqual(hashlib.sha256(seen["slice"]).hexdigest(), sha256(TEST_SLICE))
        self.assertTrue(report.slice_intact)
        self.assertEqual(report.slice_size, TEST_SLICE.stat().st_size)
        self.assertEqual(report.slice_sha256, sha256(TEST_SLICE))
        self.assert_run_recorded(case, 0, STAGES)
        self.assertEqual(tree(case.run_folders), [])

    def test_a_file_already_at_the_engine_path_is_never_opened(self):
        if os.geteuid() != 0:
            self.skipTest("fanotify permission events need root")
        case = Case("existing engine file")
        case.logs.mkdir(parents=True)
        content = b"MZ a file that was here first\n"
        keep = case.folder / "planted-link"
        planted = {}

        def plant(path: str) -> None:
            # The stage log opens after the run folder exists and before staging.
            match = re.search(r"setup-startup-([0-9]+-[0-9]+)\.jsonl$", path)
            if not match or planted:
                return
            target = case.run_folders / match.group(1) / ENGINE_NAME
            with open(target, "xb") as file:
                file.write(content)
            os.utime(target, ns=(10**18, 10**18))
            os.link(target, keep)  # the end of the run removes the engine path
            planted["stat"] = keep.stat()

        try:
            gate = OpenGate(case.logs, plant)
        except OSError as error:
            if error.errno in (errno.EPERM, errno.ENOSYS, errno.EINVAL, errno.ENOTSUP):
                self.skipTest(f"no fanotify permission events here: {error}")
            raise
        try:
            result = runner.run(LAUNCHER, ["/S"], env_set=case.env())
        finally:
            gate.close()
        self.assertTrue(planted, "the launcher never opened its stage log")
        self.assertEqual(result.exit_code, 1603)
        self.assertEqual(keep.read_bytes(), content)
        self.assertEqual(keep.stat().st_mtime_ns, planted["stat"].st_mtime_ns)
        self.assertFalse(case.report.exists(), "the engine ran")
        self.assert_run_recorded(case, 1603, ["storage-ready"])

    def test_read_only_staged_files_are_still_removed(self):
        case = Case("read-only staged files")

        def make_read_only(report: EngineReport) -> None:
            run_folder = prefix.linux_path(report.cwd)
            for name in (ENGINE_NAME, SLICE_NAME):
                (run_folder / name).chmod(0o444)
                shown = subprocess.run([WINE_LOADER, "attrib", f"{report.cwd}\\{name}"], env=prefix.env,
                                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
                flags = re.match(r"([A-Z ]*?)\s*[A-Za-z]:\\", shown.stdout)
                self.assertIsNotNone(flags, shown.stdout)
                self.assertIn("R", flags.group(1).split(), f"Wine does not see {name} as read-only")

        result = self.run_while_engine_paused(case, make_read_only)
        self.assertEqual(result.exit_code, 0)
        self.assert_run_recorded(case, 0, STAGES)
        self.assertEqual(tree(case.run_folders), [])

    def test_a_file_left_in_the_run_folder_keeps_only_the_folder(self):
        case = Case("left file")
        result = runner.run(LAUNCHER, ["/S"], env_set=case.env(STANDIN_LEAVE_FILE="left-behind.txt"))
        self.assertEqual(result.exit_code, 0)
        run_id = self.assert_run_recorded(case, 0, STAGES)
        self.assertEqual(tree(case.run_folders), [run_id, f"{run_id}/left-behind.txt"])

    def test_payload_resource_errors_end_the_run_and_clean_up(self):
        # Resource 101 absent; 103 present with 104 absent; a zero-length 101.
        for variant in ("no-engine.exe", "no-slice.exe", "empty-engine.exe"):
            with self.subTest(variant):
                case = Case(variant)
                result = runner.run(VARIANTS / variant, ["/S"], env_set=case.env())
                self.assertEqual(result.exit_code, 1603)
                self.assert_run_recorded(case, 1603, ["storage-ready"])
                self.assertEqual(tree(case.run_folders), [])
                self.assertFalse(case.report.exists(), "the engine ran")

    def test_a_read_only_results_log_gains_no_line(self):
        case = Case(READ_ONLY_LOG_CASE)
        case.logs.mkdir(parents=True)
        old = b"1700000000000000000 code=0 log=C:\\earlier.log\n"
        case.results_log.write_bytes(old)
        case.results_log.chmod(0o444)
        if os.geteuid() == 0:
            # Wine run by root opens a read-only file for writing all the same
            # (the kernel lets root write); immutable, the open fails as on Windows.
            if not set_immutable(case.results_log, True):
                self.skipTest("as root a read-only log needs chattr +i, which this file system refuses")
            self.addCleanup(set_immutable, case.results_log, False)
        result = runner.run(LAUNCHER, ["/S"], env_set=case.env())
        self.assertEqual(result.exit_code, 0)
        self.assertEqual(case.results_log.read_bytes(), old)
        [run_id] = case.run_ids()
        self.assertEqual(case.stage_names(run_id), STAGES)
        self.assertEqual(tree(case.run_folders), [])

    def test_a_results_log_without_final_line_feed_is_appended_to(self):
        case = Case("cut results log")
        case.logs.mkdir(parents=True)
        old = b"1700000000000000000 code=0 log=C:\\cut sho"
        case.results_log.write_bytes(old)
        result = runner.run(LAUNCHER, ["/S"], env_set=case.env())
        self.assertEqual(result.exit_code, 0)
        data = case.results_log.read_bytes()
        self.assertTrue(data.startswith(old), data)
        [run_id] = case.run_ids()
        new = data[len(old):].decode("utf-8")
        match = RESULT_LINE.fullmatch(new)
        self.assertIsNotNone(match, new)
        self.assertEqual((match.group(1), match.group(2)), (run_id.split("-")[1], "0"))

    def test_two_runs_leave_two_results_lines_and_exact_stage_logs(self):
        case = Case("two runs")
        for _ in range(2):
            self.assertEqual(runner.run(LAUNCHER, ["/S"], env_set=case.env()).exit_code, 0)

        data = case.results_log.read_bytes()
        self.assertFalse(data.startswith(b"\xef\xbb\xbf"))
        self.assertNotIn(b"\r", data)
        lines = case.results()
        self.assertEqual(len(lines), 2, lines)
        matches = [RESULT_LINE.fullmatch(line) for line in lines]
        self.assertNotIn(None, matches, lines)
        stamps = [int(m.group(1)) for m in matches]
        self.assertLess(stamps[0], stamps[1], "the older run's line comes first")

        run_ids = sorted(case.run_ids(), key=lambda run_id: int(run_id.split("-")[1]))
        self.assertEqual([int(run_id.split("-")[1]) for run_id in run_ids], stamps)
        for run_id, match in zip(run_ids, matches):
            self.assertEqual(match.group(2), "0")
            self.assertEqual(PureWindowsPath(match.group(3)).name, f"setup-{run_id}.log")
            stage_log = case.stage_log(run_id)
            self.assertFalse(stage_log.startswith(b"\xef\xbb\xbf"))
            self.assertNotIn(b"\r", stage_log)
            self.assertTrue(stage_log.endswith(b"\n"))
            records = [STAGE_RECORD.fullmatch(line) for line in layout.milestone_lines(stage_log[:-1].split(b"\n"))]
            self.assertNotIn(None, records, stage_log)
            self.assertEqual([r.group(1).decode() for r in records], STAGES)
            elapsed = [int(r.group(2)) for r in records]
            self.assertEqual(elapsed, sorted(elapsed), stage_log)
        self.assertEqual(tree(case.run_folders), [])


def now_as_timestamp() -> int:
    """Now in nanoseconds since 1970, as a run timestamp (whole 100 ns)."""
    return time.time_ns() // 100 * 100


class StaleRuns(unittest.TestCase):
    """What later runs do with the run folders of runs that are over."""

    def run_normally(self, case: Case, launcher: Path = LAUNCHER, **env: str) -> str:
        """One whole run; it is recorded exactly as usual. Gives its run id."""
        before = set(case.run_ids())
        result = runner.run(launcher, ["/S"], env_set=case.env(**env))
        self.assertEqual(result.exit_code, 0, result.stdout)
        [run_id] = set(case.run_ids()) - before
        self.assertEqual(case.stage_names(run_id), STAGES)
        self.assertEqual(RESULT_LINE.fullmatch(case.results()[-1]).group(1, 2), (run_id.split("-")[1], "0"))
        self.assertFalse((case.run_folders / run_id).exists())
        return run_id

    def paused_standin(self, folder: Path):
        """A stand-in engine run directly, held at its pause: a live process
        that is not the launcher. Gives the pending run and its report."""
        pause = Pause(folder / "pause", "engine")
        report = folder / "report.json"
        pending = runner.start(STANDIN, [], env_set={**pause.standin_env(), "STANDIN_REPORT": win(report),
                                                     "STANDIN_NO_SLICE_CHECK": "1"})
        pause.wait(pending)
        self.addCleanup(lambda: (pause.release(), pending.wait(60)))
        return pending, EngineReport.load(report)

    def test_a_killed_run_is_removed_by_a_later_run_once_its_engine_has_ended(self):
        case = Case("killed run")
        # Its own copy, so that the launcher is the one process whose image is there.
        launcher = case.folder / "launcher" / LAUNCHER.name
        launcher.parent.mkdir()
        shutil.copy2(LAUNCHER, launcher)
        pause = Pause(case.folder / "pause", "engine")
        pending = runner.start(launcher, ["/S"], env_set=case.env(**pause.standin_env()))
        pause.wait(pending)
        killed_folder = prefix.linux_path(load_report(case.report).cwd)
        killed = runner.run(FAULT_HELPER, ["terminate", win(launcher.parent), "1", "30000"])
        self.assertRegex(killed.stdout, r"terminated pid=\d+ exit=1")
        self.assertEqual(pending.wait(60).exit_code, 1)
        [killed_id] = case.run_ids()
        self.assertEqual(killed_folder.name, killed_id)
        self.assertFalse(case.results_log.exists(), "the killed run wrote a results line")
        # What an engine ended with its launcher leaves in its TEMP.
        left = killed_folder / "temp" / "is-KILLED.tmp"
        (left / "_isetup").mkdir(parents=True)
        (left / "_setup64.tmp").write_bytes(b"left by the engine\n")
        (left / "_isetup" / "_iswin32.dll").write_bytes(b"left by the engine\n")
        whole = sorted([killed_id, f"{killed_id}/{ENGINE_NAME}", f"{killed_id}/{SLICE_NAME}", f"{killed_id}/temp",
                        f"{killed_id}/temp/is-KILLED.tmp", f"{killed_id}/temp/is-KILLED.tmp/_isetup",
                        f"{killed_id}/temp/is-KILLED.tmp/_isetup/_iswin32.dll",
                        f"{killed_id}/temp/is-KILLED.tmp/_setup64.tmp"])
        self.assertEqual(tree(case.run_folders), whole, "what a killed run leaves")

        try:
            # Its engine still runs: a later run leaves the folder whole.
            self.run_normally(case, TEST_HOOKS, VELMO_TEST_SWEPT_OWNER="administrators")
            self.assertEqual(tree(case.run_folders), whole, "a running engine's folder was touched")
        finally:
            pause.release()
            gone = runner.run(FAULT_HELPER, ["wait-gone", win(killed_folder), "30000"])
            self.assertEqual(gone.stdout.splitlines()[0], "gone", gone.stdout)
        # Now it has ended: the next run removes the engine, the slice, the
        # engine's TEMP with what is in it, and the folder. Wine shows the
        # user as the owner of every folder: the test build takes it for an
        # elevated run's, as it is on Windows.
        self.run_normally(case, TEST_HOOKS, VELMO_TEST_SWEPT_OWNER="administrators")
        self.assertEqual(tree(case.run_folders), [])
        self.assertEqual(len(case.results()), 2, "one results line per whole run, none for the sweep")

    def test_an_elevated_run_leaves_a_dead_runs_folder_that_no_elevated_run_made(self):
        # Wine's processes are elevated, and it shows the user as the owner of
        # every folder: on Windows such a folder is the user's, and could be
        # held with an oplock that its delete would wait for.
        case = Case("folder of the user's")
        planted = case.run_folders / f"{NO_SUCH_PROCESS}-{LONG_AGO}"
        planted.mkdir(parents=True)
        for name in (ENGINE_NAME, SLICE_NAME):
            (planted / name).write_bytes(f"{name} of the user's\n".encode())
        self.run_normally(case)
        self.assertEqual(tree(planted), sorted([ENGINE_NAME, SLICE_NAME]))
        # The same folder, its owner claimed to be Administrators, goes.
        self.run_normally(case, TEST_HOOKS, VELMO_TEST_SWEPT_OWNER="administrators")
        self.assertFalse(planted.exists())

    def test_only_the_staged_names_of_runs_that_are_over_go(self):
        case = Case("stale run folders")
        work = case.run_folders
        work.mkdir(parents=True)
        decoy = case.folder / "decoy"
        decoy.mkdir()
        for name in (ENGINE_NAME, SLICE_NAME, "outside.txt", "linked.exe"):
            (decoy / name).write_bytes(f"the user's {name}\n".encode())
        decoy_tree = {p.name: p.read_bytes() for p in decoy.iterdir()}

        before_live = now_as_timestamp() - 100
        _, live = self.paused_standin(case.folder / "live")
        after_live = now_as_timestamp()
        dead = NO_SUCH_PROCESS

        def folder(name: str, *files: str, read_only: str = "") -> str:
            (work / name).mkdir()
            for file in files:
                path = work / name / file
                if file.endswith("/"):
                    path.mkdir()
                else:
                    path.write_bytes(f"{file} of {name}\n".encode())
            if read_only:
                (work / name / read_only).chmod(0o444)
            return name

        staged = (ENGINE_NAME, SLICE_NAME)
        # name -> what stays of it
        cases = {
            folder(f"{dead}-{LONG_AGO}", *staged): None,
            folder(f"{dead + 4}-{LONG_AGO}", *staged, read_only=SLICE_NAME): None,
            folder(f"{dead + 8}-{LONG_AGO}", SLICE_NAME): None,  # killed in its removal
            folder(f"{dead + 12}-{LONG_AGO}", *staged, "setup.log"): ["setup.log"],
            folder(f"{dead + 16}-{LONG_AGO}", *staged, "other.exe", "sub/"): ["other.exe", "sub"],
            # The live process's id, a run timestamp after its creation: may
            # be a launcher of another logon session.
            folder(f"{live.raw['process_id']}-{after_live}", *staged): list(staged),
            # The same id, a run timestamp before it was created: used again.
            folder(f"{live.raw['process_id']}-{before_live}", *staged): None,
            # Not named as runs name their folders.
            folder("setup-launcher", *staged): list(staged),
            folder(f"0{dead}-{LONG_AGO}", *staged): list(staged),
            folder(f"{dead}-{LONG_AGO + 1}", *staged): list(staged),
            folder(f"{dead}-{LONG_AGO}.old", *staged): list(staged),
            folder(f"{dead}-{LONG_AGO}-1", *staged): list(staged),
            # Staged names that are not plain files keep the whole folder.
            folder(f"{dead + 20}-{LONG_AGO}", f"{ENGINE_NAME}/", SLICE_NAME): [ENGINE_NAME, SLICE_NAME],
        }
        # A link at the engine's name, to a file of one name: only the link
        # check refuses it. Wine shows such a link as the plain file it leads
        # to, by path and through a handle opened on it, but the handle's
        # final path is the target's, not the run folder's entry.
        linked_engine = f"{dead + 24}-{LONG_AGO}"
        folder(linked_engine, SLICE_NAME)
        (work / linked_engine / ENGINE_NAME).symlink_to(decoy / "linked.exe")
        self.assertEqual((decoy / "linked.exe").stat().st_nlink, 1)
        cases[linked_engine] = [ENGINE_NAME, SLICE_NAME]
        second_name = f"{dead + 28}-{LONG_AGO}"
        folder(second_name, SLICE_NAME)
        os.link(decoy / ENGINE_NAME, work / second_name / ENGINE_NAME)
        cases[second_name] = [ENGINE_NAME, SLICE_NAME]
        # The engine's TEMP goes with all that is in it, but not through a
        # link: one in it keeps it, and the folder, and what it leads to.
        left_temp = folder(f"{dead + 36}-{LONG_AGO}", *staged, "temp/", "temp/is-A.tmp/", "temp/is-A.tmp/x.tmp")
        cases[left_temp] = None
        linked_temp = folder(f"{dead + 40}-{LONG_AGO}", *staged, "temp/", "temp/is-B.tmp/")
        (work / linked_temp / "temp" / "is-B.tmp" / "decoy").symlink_to(decoy, target_is_directory=True)
        cases[linked_temp] = ["temp"]
        # A link at the name of a dead run's TEMP is not followed either.
        linked_at_temp = folder(f"{dead + 44}-{LONG_AGO}", *staged)
        (work / linked_at_temp / "temp").symlink_to(decoy, target_is_directory=True)
        cases[linked_at_temp] = ["temp"]
        # Nor one in it to a folder whose final path Wine cannot give (260
        # units or more), which only the listing shows as a link.
        far = folder_of_windows_length(case.folder / "far", 270)
        far.mkdir(parents=True)
        (far / "kept.txt").write_bytes(b"far away\n")
        linked_far = folder(f"{dead + 48}-{LONG_AGO}", *staged, "temp/")
        (work / linked_far / "temp" / "far").symlink_to(far, target_is_directory=True)
        cases[linked_far] = ["temp"]
        linked_folder = f"{dead + 32}-{LONG_AGO}"
        (work / linked_folder).symlink_to(decoy, target_is_directory=True)
        (work / "notes.txt").write_bytes(b"a file of the user's\n")

        # Wine shows the user as the owner of every folder: the test build
        # takes the ones planted here for folders elevated runs made.
        self.run_normally(case, TEST_HOOKS, VELMO_TEST_SWEPT_OWNER="administrators")

        for name, stays in cases.items():
            with self.subTest(name):
                if stays is None:
                    self.assertFalse((work / name).exists(), "not removed")
                else:
                    self.assertEqual(sorted(p.name for p in (work / name).iterdir()), sorted(stays))
                    for kept in stays:
                        path = work / name / kept
                        if path.is_file() and not path.is_symlink() and path.stat().st_nlink == 1:
                            self.assertEqual(path.read_bytes(), f"{kept} of {name}\n".encode())
        self.assertTrue((work / linked_folder).is_symlink())
        self.assertEqual((far / "kept.txt").read_bytes(), b"far away\n")
        self.assertEqual({p.name: p.read_bytes() for p in decoy.iterdir()}, decoy_tree, "the decoy changed")
        self.assertEqual((work / "notes.txt").read_bytes(), b"a file of the user's\n")


if __name__ == "__main__":
    unittest.main()
