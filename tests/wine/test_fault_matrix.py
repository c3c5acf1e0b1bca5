#!/usr/bin/python3
"""The fault matrix: the real launcher and the stand-in engine, under Wine,
through disk faults, folder faults, log faults, engines that end badly or
outlive their run, load, hostile paths and arguments, and a huge log.

Every row states what must hold and what was seen; the table goes to
$VELMO_BUILD_DIR/test-artifacts/fault-matrix.txt and to standard output, and
any row whose observation differs makes the script exit 1.

The disk-full rows mount a small tmpfs and therefore need root; without it
they are reported as skipped.
"""

from __future__ import annotations

import fcntl
import math
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import traceback
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Iterable, List, Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))

import pefile  # noqa: E402

import layout  # noqa: E402
from layout import ARTIFACTS, BUILD, STAGES, folder_of_windows_length, milestone_lines  # noqa: E402
from winetest import (  # noqa: E402
    EngineReport, Runner, RunResult, WinePrefix, Xvfb, units_to_hex, units_to_str,
)

WORK_DIR = BUILD / "wine" / "test_fault_matrix"
# The programs are copied here first, names kept, so that a rebuild during
# the run cannot swap them between two rows.
BIN_DIR = WORK_DIR / "bin"
PROGRAMS = {
    "VelmoOffice-Setup.exe": layout.LAUNCHER,
    "no-engine-name.exe": layout.VARIANTS / "no-engine-name.exe",
    "runner.exe": layout.RUNNER_EXE,
    "standin_engine.exe": layout.STANDIN,
    "fault_helper.exe": layout.TOOLS / "fault_helper.exe",
}
LAUNCHER = BIN_DIR / "VelmoOffice-Setup.exe"
NO_ENGINE_NAME_VARIANT = BIN_DIR / "no-engine-name.exe"
RUNNER = BIN_DIR / "runner.exe"
STANDIN = BIN_DIR / "standin_engine.exe"
HELPER = BIN_DIR / "fault_helper.exe"
TABLE = ARTIFACTS / "fault-matrix.txt"

CAPTION = "Nuvarel安装"
# Matched on lines already split off without their line feed.
RESULT_LINE = re.compile(r"(\d+00) code=(\d+) log=(.*)")
TMPFS_PAGE = 4096
RSS_ANON_LIMIT_KIB = 64 * 1024
DISK_FULL_DRIVE = "s:"


def resource_bytes(exe: Path, resource_id: int) -> bytes:
    """RT_RCDATA resource of a module, as the launcher would find it."""
    pe = pefile.PE(str(exe), fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != 10:
            continue
        for entry in kind.directory.entries:
            if entry.id == resource_id:
                data = entry.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    raise LookupError(f"{exe} has no RCDATA {resource_id}")


# Set from the launcher's own resources once it is copied.
ENGINE_NAME = ""
SLICE_NAME = ""
ENGINE_SIZE = 0
# Wine names a process after its image file, cut to 15 bytes.
ENGINE_COMM = b""
LAUNCHER_COMM = LAUNCHER.name.encode()[:15] + b"\n"


def payload_names() -> List[str]:
    """The engine and slice file names, in the order they are staged."""
    return [ENGINE_NAME, SLICE_NAME]


def read_payload() -> None:
    global ENGINE_NAME, SLICE_NAME, ENGINE_SIZE, ENGINE_COMM
    ENGINE_NAME = resource_bytes(LAUNCHER, 103).decode("utf-8")
    SLICE_NAME = layout.slice_name_for(ENGINE_NAME)
    ENGINE_SIZE = len(resource_bytes(LAUNCHER, 101))
    ENGINE_COMM = ENGINE_NAME.encode()[:15] + b"\n"


# ---------------------------------------------------------------- the table

@dataclass
class Check:
    name: str
    expected: str
    observed: str
    ok: bool


def same(name: str, expected, observed) -> Check:
    return Check(name, str(expected), str(observed), expected == observed)


def holds(name: str, expected: str, observed: str, ok: bool) -> Check:
    return Check(name, expected, observed, bool(ok))


@dataclass
class Row:
    fault: str
    checks: List[Check] = field(default_factory=list)
    skipped: Optional[str] = None

    @property
    def ok(self) -> bool:
        return self.skipped is None and bool(self.checks) and all(c.ok for c in self.checks)

    def cells(self) -> List[str]:
        if self.skipped:
            return [self.fault, "-", "-", f"skipped: {self.skipped}"]
        expected = "; ".join(f"{c.name} {c.expected}" for c in self.checks)
        observed = "; ".join(f"{c.name} {c.observed}" + ("" if c.ok else " [differs]") for c in self.checks)
        return [self.fault, expected, observed, "ok" if self.ok else "FAILED"]


def render(rows: List[Row]) -> str:
    lines = ["fault | expected | observed | ok"]
    lines += [" | ".join(cell.replace("\n", " ") for cell in row.cells()) for row in rows]
    return "\n".join(lines) + "\n"


# ------------------------------------------------------------ the run's files

class Home:
    """A LOCALAPPDATA folder of one case and what the launcher left in it."""

    def __init__(self, folder: Path, windows: Optional[str] = None):
        self.folder = folder
        self.windows = windows if windows is not None else WinePrefix.windows_path(folder)
        self.product = folder / "VelmoOffice"
        self.logs = self.product / "logs"
        self.launcher_work = self.product / "work" / "setup-launcher"
        self.results_log = self.logs / "setup-results.log"

    @classmethod
    def fresh(cls, folder: Path, windows: Optional[str] = None) -> "Home":
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        return cls(folder, windows)

    def stage_logs(self) -> dict:
        """Run id to the stage names of its startup stage log, in order."""
        found = {}
        if self.logs.is_dir():
            for path in self.logs.glob("setup-startup-*.jsonl"):
                run_id = path.name[len("setup-startup-"):-len(".jsonl")]
                found[run_id] = [re.fullmatch(r'\{"stage":"([a-z-]+)","elapsed_ms":\d+,"native":true\}', line)
                                 for line in milestone_lines(path.read_text(encoding="utf-8").split("\n")[:-1])]
                found[run_id] = [m.group(1) if m else "<malformed>" for m in found[run_id]]
        return found

    def any_stage_log(self) -> List[str]:
        return sorted(str(p.relative_to(self.folder)) for p in self.folder.rglob("setup-startup-*.jsonl"))

    def only_stage_records(self) -> object:
        logs = self.stage_logs()
        return next(iter(logs.values())) if len(logs) == 1 else f"{len(logs)} stage logs"

    def result_lines(self) -> List[str]:
        if not self.results_log.is_file():
            return []
        text = self.results_log.read_bytes().decode("utf-8")
        return text.split("\n")[:-1] if text.endswith("\n") else text.split("\n")

    def left_in_work(self) -> List[str]:
        """Everything under work/setup-launcher: run folders and their files."""
        if not self.launcher_work.is_dir():
            return []
        return sorted(str(p.relative_to(self.launcher_work)).replace(os.sep, "/")
                      for p in self.launcher_work.rglob("*"))


def parse_result(line: str):
    match = RESULT_LINE.fullmatch(line)
    return (int(match.group(1)), int(match.group(2)), match.group(3)) if match else None


def run_id_of(home: Home, timestamp: int) -> Optional[str]:
    for run_id in home.stage_logs():
        if run_id.endswith(f"-{timestamp}"):
            return run_id
    return None


def stage_logs_of_a_failure(home, code: int, logs_passed: bool, error_ending: str = "") -> Check:
    """A run that failed before its first milestone has a stage log only
    where the logs folder was there, holding only how the run ended: the
    launcher's error, as its box shows it."""
    found = home.any_stage_log()
    if not logs_passed:
        return same("stage logs", [], found)
    ended = [layout.run_ended(home.folder / path) for path in found]
    return holds("stage logs", f"one, only run-ended: code {code}, launcher-error ending {error_ending!r}", repr(ended),
                 len(ended) == 1 and list(home.stage_logs().values()) == [[]]
                 and ended[0].get("exit_code") == code and ended[0].get("decided_by") == "launcher-error"
                 and "engine_exit_code" not in ended[0] and ended[0].get("error", "").endswith(error_ending))


def short(items, limit: int = 4) -> str:
    items = list(items)
    text = ", ".join(map(str, items[:limit]))
    return f"[{text}{', ...' if len(items) > limit else ''}] ({len(items)})" if len(items) > limit else f"[{text}]"


# ------------------------------------------------------- watching processes

def wine_processes(comm: bytes, needle: bytes, prefix_env: Optional[bytes] = None) -> List[str]:
    """Linux pids of Wine processes named comm whose command line holds
    needle (or, with prefix_env, whose environment holds that entry)."""
    pids = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/comm", "rb") as f:
                if f.read() != comm:
                    continue
            source = "environ" if prefix_env is not None else "cmdline"
            with open(f"/proc/{pid}/{source}", "rb") as f:
                if (prefix_env if prefix_env is not None else needle) in b"\0" + f.read():
                    pids.append(pid)
        except OSError:
            continue
    return pids


class EngineWatch:
    """Counts this home's engine processes every few milliseconds."""

    def __init__(self, home: Home):
        self._needle = (home.windows + "\\VelmoOffice\\").encode()
        self._stop = threading.Event()
        self.most_at_once = 0
        self.seen: set = set()
        self.samples = 0
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def _watch(self) -> None:
        while not self._stop.is_set():
            live = wine_processes(ENGINE_COMM, self._needle)
            self.seen.update(live)
            self.most_at_once = max(self.most_at_once, len(live))
            self.samples += 1
            time.sleep(0.002)

    def __enter__(self) -> "EngineWatch":
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._stop.set()
        self._thread.join()


class MemoryWatch:
    """Peak VmRSS and RssAnon (KiB) of the launcher's Wine process."""

    def __init__(self, prefix: WinePrefix):
        self._env_entry = b"\0WINEPREFIX=" + str(prefix.path).encode() + b"\0"
        self._stop = threading.Event()
        self.peak = {"VmRSS": 0, "RssAnon": 0}
        self.samples = 0
        self._thread = threading.Thread(target=self._watch, daemon=True)

    def _watch(self) -> None:
        pid = None
        while not self._stop.is_set():
            if pid is None:
                found = wine_processes(LAUNCHER_COMM, b"", prefix_env=self._env_entry)
                pid = found[0] if found else None
            if pid is not None:
                try:
                    with open(f"/proc/{pid}/status") as status:
                        for line in status:
                            key = line.split(":", 1)[0]
                            if key in self.peak:
                                self.peak[key] = max(self.peak[key], int(line.split()[1]))
                    self.samples += 1
                except OSError:
                    pass  # ended
            time.sleep(0.002)

    def __enter__(self) -> "MemoryWatch":
        self._thread.start()
        return self

    def __exit__(self, *exc) -> None:
        self._stop.set()
        self._thread.join()


# ---------------------------------------------------------------- the cases

class Matrix:
    def __init__(self, prefix: WinePrefix, screen: Xvfb):
        self.prefix = prefix
        self.screen = screen
        self.runner = Runner(prefix, RUNNER)
        self.cases = WORK_DIR / "cases"
        self.root = os.geteuid() == 0

    def home(self, name: str) -> Home:
        return Home.fresh(self.cases / name)

    def launch(self, home_windows: str, args=(), env=None, **options) -> RunResult:
        env_set = {"LOCALAPPDATA": home_windows, **(env or {})}
        return self.runner.run(LAUNCHER, list(args), env_set=env_set, **options)

    @staticmethod
    def payload_created(result: RunResult) -> List[str]:
        """The staged files the run created (CREATE_NEW, creation 1), by name,
        from Wine's file trace of a run made with wine_debug="+file"."""
        created = []
        for line in result.stderr.splitlines():
            # CREATE_NEW by path, or FILE_CREATE (2) relative to a folder handle.
            match = (re.search(r':trace:file:CreateFileW L"(.*?)" .* creation 1 ', line)
                     or re.search(r':trace:file:NtCreateFile .*name=L"(.*?)" .* disp=2 ', line))
            name = match.group(1).replace("\\\\", "\\").rsplit("\\", 1)[-1] if match else None
            if name in payload_names():
                created.append(name)
        return created

    def message_box(self, timeout: float = 20) -> dict:
        """Waits for the launcher's box and reads its title and text."""
        window = self.screen.wait_for_window(CAPTION, timeout)
        if window is None:
            return {"title": None, "text": None}
        title = self.screen.window_name(window)
        read = self.runner.run(HELPER, ["window-text", CAPTION], display=self.screen)
        text = None
        for line in read.stdout.splitlines():
            fields = dict(part.split("=", 1) for part in line.split()[1:] if "=" in part)
            if line.startswith("child ") and fields.get("id") == "65535":
                text = units_to_str(int(fields["text"][i:i + 4], 16) for i in range(0, len(fields["text"]), 4))
        return {"title": title, "text": text, "window": window}

    def close_box(self, box: dict, shot_name: str) -> Optional[Path]:
        """Keeps a picture of the screen, then presses Return in the box."""
        if not box.get("window"):
            return None
        shot = self.screen.screenshot(ARTIFACTS / shot_name)
        self.screen.press_return(box["window"])
        self.screen.window_gone(CAPTION)
        return shot

    def run_watching_for_box(self, home: Home, env: dict, during: Optional[Callable[[Home], RunResult]] = None):
        """A run that is not silent, on screen; counts the boxes that showed.
        during, if given, acts on the run while it goes on."""
        pending = self.runner.start(LAUNCHER, [], env_set={"LOCALAPPDATA": home.windows, **env},
                                    display=self.screen, timeout_ms=60000)
        side = during(home) if during else None
        boxes = 0
        while not pending.done():
            window = self.screen.wait_for_window(CAPTION, 0.2)
            if window:
                boxes += 1
                self.screen.press_return(window)
                self.screen.window_gone(CAPTION)
        if not self.screen.no_window(CAPTION, 1.0):
            boxes += 1
        return pending.wait(10), boxes, side

    # -- disk full ---------------------------------------------------------

    def disk_full(self) -> Iterable[Row]:
        engine_pages = math.ceil(ENGINE_SIZE / TMPFS_PAGE)
        cases = [
            # The stage log takes one page; the engine gets half of its own.
            ("disk full while staging the engine", 1 + engine_pages // 2, "engine"),
            # Room for the stage log and the whole engine, not one page more.
            ("disk full while staging the slice", 1 + engine_pages, "slice"),
        ]
        for fault, pages, name in cases:
            fault = f"{fault} (tmpfs of {pages} pages as drive S:, engine {ENGINE_SIZE} bytes = {engine_pages} pages)"
            if not self.root:
                yield Row(fault, skipped="not root")
                continue
            yield self._disk_full_case(fault, pages, name)

    def _disk_full_case(self, fault: str, pages: int, name: str) -> Row:
        row = Row(fault)
        mount_point = WORK_DIR / f"tmpfs-{name}"
        with Tmpfs(mount_point, pages * TMPFS_PAGE), DriveLink(self.prefix, DISK_FULL_DRIVE, mount_point):
            home = Home(mount_point, "S:\\")
            row.checks.append(same("free pages before", pages, os.statvfs(mount_point).f_bavail))
            pending = self.runner.start(LAUNCHER, [], env_set={"LOCALAPPDATA": home.windows},
                                        display=self.screen, timeout_ms=60000)
            box = self.message_box()
            shot = self.close_box(box, f"fault-matrix-disk-full-{name}.png")
            result = pending.wait(60)
            row.checks += [
                same("exit", 112, result.exit_code),
                same("box title", CAPTION, box["title"]),
                holds("box text", "ends with (os error 112)", repr(box["text"]),
                      (box["text"] or "").endswith("(os error 112)")),
                same("stage records", ["storage-ready"], home.only_stage_records()),
                same("staged files left", [], home.left_in_work()),
            ]
            if shot:
                row.checks.append(holds("screenshot", "kept", str(shot.relative_to(BUILD)), shot.is_file()))
        if name == "slice":
            # Control: the same space holds the engine when no slice is staged,
            # so the 112 above came from the slice.
            with Tmpfs(mount_point, pages * TMPFS_PAGE), DriveLink(self.prefix, DISK_FULL_DRIVE, mount_point):
                home = Home(mount_point, "S:\\")
                self.runner.run(NO_ENGINE_NAME_VARIANT, ["/S"], env_set={"LOCALAPPDATA": home.windows})
                row.checks.append(same("same space, no slice: stage records",
                                       ["storage-ready", "engine-written"],
                                       home.only_stage_records()[:2]))
        return row

    # -- folders taken by files -------------------------------------------

    def folders_taken(self) -> Iterable[Row]:
        cases = [
            ("logs folder path is a plain file", ["logs"], []),
            ("launcher work folder path (work/setup-launcher) is a plain file", ["work/setup-launcher"],
             ["work", "logs"]),
        ]
        for index, (fault, files, folders) in enumerate(cases):
            row = Row(fault)
            home = self.home(f"folder-taken-{index}")
            for folder in folders:
                (home.product / folder).mkdir(parents=True, exist_ok=True)
            for name in files:
                (home.product / name).parent.mkdir(parents=True, exist_ok=True)
                (home.product / name).write_bytes(b"a file, not a folder\n")
            pending = self.runner.start(LAUNCHER, [], env_set={"LOCALAPPDATA": home.windows},
                                        display=self.screen, timeout_ms=60000)
            box = self.message_box()
            self.close_box(box, f"fault-matrix-folder-taken-{index}.png")
            result = pending.wait(60)
            row.checks += [
                same("exit", 1603, result.exit_code),
                holds("box text", "ends with (os error 183)", repr(box["text"]),
                      (box["text"] or "").endswith("(os error 183)")),
                stage_logs_of_a_failure(home, 1603, "logs" in folders, "(os error 183)"),
                same("run folders", [], home.left_in_work()),
                same("files kept", [b"a file, not a folder\n"] * len(files),
                     [(home.product / name).read_bytes() for name in files]),
            ]
            lines = home.result_lines()
            if "logs" in folders:
                parsed = [parse_result(line) for line in lines]
                row.checks.append(holds("results", "one line, code=1603, default log path",
                                        short(lines, 1),
                                        len(parsed) == 1 and parsed[0] is not None and parsed[0][1] == 1603
                                        and parsed[0][2].startswith(home.windows + "\\VelmoOffice\\logs\\setup-")))
            else:
                row.checks.append(same("results lines", [], lines))
            yield row

    # -- links in the product's folders --------------------------------------

    def links_planted(self) -> Iterable[Row]:
        """A Unix symbolic link (under Wine what a junction is on Windows),
        planted before the run in the place of a product folder, leading to a
        folder of the user's that holds a program under the engine's name."""
        for index, folder in enumerate(["VelmoOffice", "logs", "work", "work/setup-launcher"]):
            silent = folder == "logs"
            row = Row(f"link planted at {folder}, to a folder of the user's with a program named like the engine"
                      + (" (silent)" if silent else ""))
            home = self.home(f"link-{index}")
            if folder not in ("VelmoOffice", "logs"):
                home.logs.mkdir(parents=True)  # left by an earlier run
            users = home.folder / "users-folder"
            users.mkdir()
            shutil.copy2(STANDIN, users / ENGINE_NAME)
            (users / SLICE_NAME).write_bytes(b"idskb32\x1a a slice of the user's\n")
            before = tree_of(users)
            link = home.product if folder == "VelmoOffice" else home.product / folder
            link.parent.mkdir(parents=True, exist_ok=True)
            link.symlink_to(users, target_is_directory=True)
            report = home.folder / "report.json"
            env = {"LOCALAPPDATA": home.windows, "STANDIN_REPORT": WinePrefix.windows_path(report)}
            pending = self.runner.start(LAUNCHER, ["/S"] if silent else [], env_set=env, display=self.screen,
                                        timeout_ms=60000)
            # A silent run ends without a box; one that shows a box waits for it.
            box = {"title": None, "text": None} if silent else self.message_box()
            self.close_box(box, f"fault-matrix-link-{index}.png")
            result = pending.wait(60)
            named = home.windows + "\\VelmoOffice" + ("" if folder == "VelmoOffice" else "\\" + folder)
            text = f"The folder {named} is a link whose owner is not an administrator; setup does not follow it"
            logs_passed = folder not in ("VelmoOffice", "logs")
            lines = home.result_lines() if logs_passed else []
            parsed = [parse_result(line) for line in lines]
            row.checks += [
                same("exit", 1603, result.exit_code),
                same("box text", None if silent else text, box["text"]),
                same("program in the link's target ran", False, report.exists()),
                same("link's target changed", False, tree_of(users) != before),
                same("link still in place", True, link.is_symlink()),
                stage_logs_of_a_failure(home, 1603, logs_passed, text),
                holds("results", "one line, code=1603" if logs_passed else "none (the logs folder did not pass)",
                      short(lines, 1) if logs_passed else short(home.result_lines(), 1),
                      (len(parsed) == 1 and parsed[0] is not None and parsed[0][1] == 1603) if logs_passed
                      else not (home.logs / "setup-results.log").exists()),
            ]
            yield row

    # -- folder creation: a full disk and a refused folder at every depth --------

    def folder_creation_faults(self) -> Iterable[Row]:
        # A tmpfs with few inodes: each folder takes one, its root one more.
        cases = [
            ("LOCALAPPDATA itself, after its missing parent", "a\\lad", 2, []),
            ("VelmoOffice", "", 1, []),
            ("logs", "", 2, []),
            ("work", "", 3, []),
            ("work/setup-launcher, its parents already there", "", 4,
             ["VelmoOffice", "VelmoOffice/logs", "VelmoOffice/work"]),
        ]
        for index, (depth, below, inodes, present) in enumerate(cases):
            fault = f"disk full creating {depth} (tmpfs of {inodes} inodes as drive S:)"
            if not self.root:
                yield Row(fault, skipped="not root")
                continue
            row = Row(fault)
            mount_point = WORK_DIR / f"tmpfs-inodes-{index}"
            with Tmpfs(mount_point, 64 * TMPFS_PAGE, inodes=inodes), \
                    DriveLink(self.prefix, DISK_FULL_DRIVE, mount_point):
                for folder in present:
                    (mount_point / folder).mkdir()
                home = Home(mount_point / below.replace("\\", "/") if below else mount_point, "S:\\" + below)
                result = self.launch(home.windows, ["/S"])
                row.checks += [
                    same("exit", 112, result.exit_code),
                    same("stage logs", [], home.any_stage_log()),
                    same("results lines", [], home.result_lines()),
                ]
            yield row

        # A folder whose parent refuses new entries (immutable: root's writes
        # fail there as a user's do on Windows): Windows error 5.
        cases = [
            ("VelmoOffice", "", []),
            ("logs", "VelmoOffice", ["VelmoOffice"]),
            ("work/setup-launcher", "VelmoOffice/work", ["VelmoOffice/logs", "VelmoOffice/work"]),
            ("the run folder", "VelmoOffice/work/setup-launcher",
             ["VelmoOffice/logs", "VelmoOffice/work/setup-launcher"]),
        ]
        for index, (depth, refusing, present) in enumerate(cases):
            fault = f"folder refused creating {depth} (its parent immutable)"
            if not self.root:
                yield Row(fault, skipped="not root")
                continue
            row = Row(fault)
            home = self.home(f"refused-{index}")
            for folder in present:
                (home.folder / folder).mkdir(parents=True)
            with Immutable(home.folder / refusing if refusing else home.folder):
                result = self.launch(home.windows, ["/S"])
            lines = home.result_lines()
            parsed = [parse_result(line) for line in lines]
            row.checks += [
                same("exit", 1625, result.exit_code),
                stage_logs_of_a_failure(home, 1625, "VelmoOffice/logs" in present, "(os error 5)"),
                holds("results", "one line, code=1625" if "VelmoOffice/logs" in present else "none",
                      short(lines, 1),
                      (len(parsed) == 1 and parsed[0] is not None and parsed[0][1] == 1625)
                      if "VelmoOffice/logs" in present else lines == []),
            ]
            yield row

    # -- results log faults -----------------------------------------------

    def results_log_faults(self) -> Iterable[Row]:
        row = Row("results log is read-only")
        home = self.home("results-read-only")
        home.logs.mkdir(parents=True)
        earlier = b"1 code=0 log=earlier run\n"
        home.results_log.write_bytes(earlier)
        os.chmod(home.results_log, 0o444)  # what Wine shows as FILE_ATTRIBUTE_READONLY
        immutable = self.root  # root writes through mode bits, and Wine with it
        if immutable:
            subprocess.run(["chattr", "+i", str(home.results_log)], check=True)
        try:
            result = self.launch(home.windows, ["/S"])
            row.checks += [
                same("exit", 0, result.exit_code),
                same("results log bytes", earlier, home.results_log.read_bytes()),
                same("stage records", STAGES, home.only_stage_records()),
                same("run folders", [], home.left_in_work()),
            ]
        finally:
            if immutable:
                subprocess.run(["chattr", "-i", str(home.results_log)], check=False)
        yield row

        row = Row("results log without its final line feed")
        home = self.home("results-cut-line")
        home.logs.mkdir(parents=True)
        cut = b"1797000000000000000 code=0 log=cut shor"
        home.results_log.write_bytes(cut)
        result = self.launch(home.windows, ["/S"])
        content = home.results_log.read_bytes()
        tail = content[len(cut):].decode("utf-8", "replace")
        parsed = parse_result(tail[:-1]) if tail.endswith("\n") else None
        row.checks += [
            same("exit", 0, result.exit_code),
            same("old bytes kept", cut, content[:len(cut)]),
            holds("appended", "glued: one well-formed line right after, one LF",
                  repr(tail), parsed is not None and parsed[1] == 0 and tail.count("\n") == 1),
        ]
        yield row

    # -- engines that end badly -------------------------------------------

    def bad_engine_ends(self) -> Iterable[Row]:
        crash_alone = self._standin_alone({"STANDIN_CRASH": "1"})
        row = self._bad_end("engine crashes with an access violation", "bad-end-crash",
                            {"STANDIN_CRASH": "1"})
        row.checks.insert(0, same("engine alone exits", 0xC0000005, crash_alone))
        yield row

        def terminate(home: Home) -> RunResult:
            # Only once the launcher has seen the start through: Wine fails a
            # CreateProcessW whose child dies while it starts up.
            deadline = time.monotonic() + 30
            while STAGES not in home.stage_logs().values() and time.monotonic() < deadline:
                time.sleep(0.02)
            # Exit code 1, as taskkill /F gives on Windows (Wine's gives 0).
            return self.runner.run(HELPER, ["terminate", home.windows + "\\VelmoOffice", "1", "30000"])

        yield self._bad_end("engine ended from outside while it runs (TerminateProcess, code 1)",
                            "bad-end-killed", {"STANDIN_SLEEP_MS": "60000"}, terminate)

        code_alone = self._standin_alone({"STANDIN_EXIT_CODE": "4294967295"})
        row = self._bad_end("engine exits with 0xFFFFFFFF", "bad-end-ffffffff",
                            {"STANDIN_EXIT_CODE": "4294967295"})
        row.checks.insert(0, same("engine alone exits", 0xFFFFFFFF, code_alone))
        yield row

    def _standin_alone(self, env: dict) -> int:
        return self.runner.run(STANDIN, [], env_set={"STANDIN_NO_SLICE_CHECK": "1", **env}).exit_code

    def _bad_end(self, fault: str, name: str, env: dict, during=None) -> Row:
        row = Row(fault)
        home = self.home(name)
        result, boxes, side = self.run_watching_for_box(home, env, during)
        if side is not None:
            # The code Windows keeps for the ended engine, which the launcher reads.
            match = re.search(r"terminated pid=\d+ exit=(\d+)", side.stdout)
            row.checks.append(same("engine's exit code after the kill", 1, int(match.group(1)) if match else None))
        lines = home.result_lines()
        row.checks += [
            same("exit", 1603, result.exit_code),
            same("boxes", 0, boxes),
            same("results codes", [1603], [p[1] if p else line for line, p in ((l, parse_result(l)) for l in lines)]),
            same("stage records", STAGES, home.only_stage_records()),
            same("staged files left", [], home.left_in_work()),
        ]
        return row

    # -- an engine that leaves a child running ----------------------------

    def child_outlives_engine(self) -> Iterable[Row]:
        # The child runs from the run folder, as an engine's second stage
        # does, and waits at its pause point until released (at most this long).
        child_limit_ms = 120000
        cases = [
            ("engine starts a child from its own file and exits at once", {}),
            ("the same child also holding child-held.tmp open", {"STANDIN_CHILD_HOLD": "1"}),
        ]
        for index, (fault, extra) in enumerate(cases):
            row = Row(f"{fault} (child waits until released)")
            home = self.home(f"child-{index}")
            pause = layout.Pause(home.folder / "pause", "child")
            env = {"LOCALAPPDATA": home.windows, "STANDIN_SPAWN_CHILD": str(child_limit_ms), **pause.standin_env(),
                   **extra}
            needle = (home.windows + "\\VelmoOffice\\").encode()
            pending = self.runner.start(LAUNCHER, ["/S"], env_set=env)
            try:
                pause.wait(pending, timeout=60)
                time.sleep(1)
                launcher_waiting = not pending.done()
                children = wine_processes(ENGINE_COMM, needle)
            finally:
                pause.release()
            result = pending.wait(120)
            row.checks += [
                # The program it started ended first: its code is not the engine's.
                same("exit", 1603, result.exit_code),
                same("launcher waited for the child", (True, 1), (launcher_waiting, len(children))),
                same("decided by", ["first-stage-ended-early"],
                     [layout.run_ended(log).get("decided_by") for log in home.logs.glob("setup-startup-*.jsonl")]),
                same("child processes left", [], wine_processes(ENGINE_COMM, needle)),
                same("left in work", [], home.left_in_work()),
            ]
            yield row

    # -- many launchers at once -------------------------------------------

    def concurrent_launchers(self) -> Iterable[Row]:
        count, sleep_ms = 20, 1500
        row = Row(f"{count} launchers started at the same moment, engine sleeps {sleep_ms} ms")
        home = self.home("concurrent")
        with EngineWatch(home) as watch:
            result = self.launch(home.windows, ["/S"], {"STANDIN_SLEEP_MS": str(sleep_ms)}, count=count)
        codes = result.exit_codes
        lines = home.result_lines()
        parsed = [parse_result(line) for line in lines]
        engine_logs = sorted(home.logs.glob("setup-*-*[0-9].log"))
        runs = len(engine_logs)
        # Each engine writes its log as it starts and then sleeps, so two
        # engine runs that overlapped would have logs written less than the
        # sleep apart; the watch counts the live engine processes directly.
        starts = sorted(p.stat().st_mtime_ns for p in engine_logs)
        gaps_ms = [(b - a) / 1e6 for a, b in zip(starts, starts[1:])]
        row.checks += [
            same("exit codes other than 0 and 1618", [], [c for c in codes if c not in (0, 1618)]),
            holds("engine runs", ">= 1, one per exit 0", f"{runs}, exit 0 x{codes.count(0)}",
                  runs >= 1 and runs == codes.count(0)),
            same("exit 1618", count - runs, codes.count(1618)),
            holds("engines alive at once", "1", f"{watch.most_at_once} ({len(watch.seen)} engine processes, "
                  f"{watch.samples} samples)", watch.most_at_once == 1 and len(watch.seen) == runs),
            holds("engine starts apart", f">= {sleep_ms} ms",
                  f"{[round(g) for g in gaps_ms]} ms" if gaps_ms else "one engine run only",
                  all(g >= sleep_ms for g in gaps_ms)),
            holds("results lines", f"{runs}, well-formed, code=0, one per engine log",
                  short(lines, 2),
                  len(lines) == runs and all(p and p[1] == 0 for p in parsed)
                  and sorted(Path(p[2].replace("\\", "/")).name for p in parsed) == [p.name for p in engine_logs]),
            same("stage logs with all records", runs,
                 sum(1 for stages in home.stage_logs().values() if stages == STAGES)),
            same("run folders", [], home.left_in_work()),
        ]
        yield row

    def runs_in_a_row(self) -> Iterable[Row]:
        count = 200
        row = Row(f"{count} silent runs in a row, one LOCALAPPDATA")
        home = self.home("in-a-row")
        started = time.monotonic()
        codes = [self.launch(home.windows, ["/S"]).exit_code for _ in range(count)]
        seconds = time.monotonic() - started
        lines = home.result_lines()
        parsed = [parse_result(line) for line in lines]
        stamps = [p[0] for p in parsed if p]
        stage_logs = home.stage_logs()
        run_ids = {run_id_of(home, stamp) for stamp in stamps}
        row.checks += [
            same("exit codes other than 0", [], [c for c in codes if c != 0]),
            holds("results lines", f"{count}, well-formed, code=0",
                  f"{len(lines)}, malformed {sum(1 for p in parsed if not p)}",
                  len(lines) == count and all(p and p[1] == 0 for p in parsed)),
            holds("timestamps", "strictly increasing", "increasing" if stamps == sorted(set(stamps)) else "not",
                  stamps == sorted(set(stamps))),
            same("stage logs with the three records", count,
                 sum(1 for stages in stage_logs.values() if stages == STAGES)),
            same("stage logs matching results lines", count, len(run_ids & set(stage_logs))),
            same("left under work/setup-launcher", [], home.left_in_work()),
        ]
        row.fault += f" ({seconds / count:.2f} s a run)"
        yield row

    # -- LOCALAPPDATA forms -----------------------------------------------

    def local_app_data_forms(self) -> Iterable[Row]:
        base = self.cases / "lad"
        shutil.rmtree(base, ignore_errors=True)
        base.mkdir(parents=True)
        # Run ids of a fresh prefix hold a process id of three digits (four at
        # most): either keeps the engine path inside the band a case aims at.
        engine_tail = len("\\VelmoOffice\\work/setup-launcher\\") + len("NNN-") + 19 + 1 + len(ENGINE_NAME)

        def folder_of_length(name: str, units: int) -> Path:
            return folder_of_windows_length(base / name, units)

        cases = []
        folder = base / "本地 数据"
        cases.append(("Chinese letters and a space", Home.fresh(folder), None))
        folder = base / "trailing"
        cases.append(("ending in a backslash", Home.fresh(folder, WinePrefix.windows_path(folder) + "\\"), None))
        folder = base / "relative-root" / "rel" / "data"
        cwd = WinePrefix.windows_path(base / "relative-root")
        cases.append(("relative (rel\\data from the launcher's working directory)", Home.fresh(folder, "rel\\data"),
                      cwd))
        # Engine path 239-240 units: the engine's second stage, 18 units
        # deeper in the run's TEMP, at 257-258, just under 260.
        folder = folder_of_length("long-a", 239 - engine_tail)
        cases.append(("long, the engine's second stage just under 260 units", Home.fresh(folder), None))

        for fault, home, cwd in cases:
            row = Row(f"LOCALAPPDATA {fault}: {len(home.windows)} units")
            result = self.launch(home.windows, ["/S"], cwd=cwd, timeout_ms=30000, wine_debug="+file")
            lines = home.result_lines()
            parsed = parse_result(lines[0]) if len(lines) == 1 else None
            run_id = run_id_of(home, parsed[0]) if parsed else None
            run_ids = list(home.stage_logs())
            engine_path_units = (len(home.windows.rstrip("\\")) + len("\\VelmoOffice\\work/setup-launcher\\")
                                 + len(run_ids[0]) + 1 + len(ENGINE_NAME)) if run_ids else None
            engine_log = home.logs / f"setup-{run_id}.log" if run_id else None
            row.fault += f", engine path {engine_path_units} units"
            row.checks += [
                same("exit", 0, result.exit_code),
                same("stage records", STAGES, home.only_stage_records()),
                holds("results line", "code=0, log= names this run's engine log",
                      repr(lines[0]) if len(lines) == 1 else short(lines),
                      parsed is not None and parsed[1] == 0 and engine_log is not None
                      and self.names_file(parsed[2], cwd, engine_log)),
                holds("engine log", "in the logs folder",
                      "present" if engine_log and engine_log.is_file() else "missing",
                      engine_log is not None and engine_log.is_file()),
                same("staged files created (Wine's file trace)", payload_names(), self.payload_created(result)),
                same("left under work/setup-launcher", [], home.left_in_work()),
            ]
            yield row

    def too_long_to_start(self) -> Iterable[Row]:
        # Every path of the run past 260 units: Windows starts no program
        # from there, so the run must end cleanly with the start's error,
        # and before it writes a payload that could never be started.
        # The engine path alone under 260 units is not enough: the engine's
        # loader starts its second stage 18 units deeper, from the run's TEMP.
        base = self.cases / "lad-too-long"
        shutil.rmtree(base, ignore_errors=True)
        engine_tail = len("\\VelmoOffice\\work/setup-launcher\\") + len("NNN-") + 19 + 1 + len(ENGINE_NAME)
        for label, units in [("the engine path under 260 units, its second stage past it", 251 - engine_tail),
                             ("every path of the run past 260 units", 270)]:
            home = Home.fresh(folder_of_windows_length(base / f"long-{units}", units))
            row = Row(f"LOCALAPPDATA long, {label}: {len(home.windows)} units")
            result = self.launch(home.windows, ["/S"], timeout_ms=30000, wine_debug="+file")
            lines = home.result_lines()
            parsed = parse_result(lines[0]) if len(lines) == 1 else None
            row.checks += [
                same("exit", 1603, result.exit_code),
                same("stage records", STAGES[:1], home.only_stage_records()),
                same("staged files created (Wine's file trace)", [], self.payload_created(result)),
                holds("results line", "one, code=1603", short(lines),
                      parsed is not None and parsed[1] == 1603),
                same("left under work/setup-launcher", [], home.left_in_work()),
            ]
            yield row

    def names_file(self, windows_path: str, cwd: Optional[str], linux_file: Path) -> bool:
        """Whether a path as a reader of the logs would take it, relative ones
        from the launcher's working directory, is that file."""
        if not re.match(r"[A-Za-z]:[\\/]", windows_path):
            windows_path = (cwd or "") + "\\" + windows_path
        try:
            return self.prefix.linux_path(windows_path).resolve() == linux_file.resolve()
        except ValueError:
            return False

    # -- arguments that are not valid UTF-16 ------------------------------

    def lone_surrogates(self) -> Iterable[Row]:
        row = Row("launcher arguments with unpaired surrogates")
        home = self.home("surrogates")
        report = home.folder / "report.json"
        # As the engine reads them: the doubled backslash stays, as it would
        # with this line given to the engine itself.
        parameters = ["/S", "\ud800", "a\udc00 b", "\udc00\ud800", "x\udbffy", "/DIR=C:\\\udfff\\\\"]
        line = f'"{WinePrefix.windows_path(LAUNCHER)}" /S \ud800 "a\udc00 b" \udc00\ud800 x\udbffy "/DIR=C:\\\udfff\\\\"'
        result = self.runner.run(LAUNCHER, env_set={"LOCALAPPDATA": home.windows,
                                                    "STANDIN_REPORT": WinePrefix.windows_path(report)},
                                 command_line=line)
        received = EngineReport.load(report).argv_engine[1:] if report.is_file() else []
        row.checks += [
            same("exit", 0, result.exit_code),
            same("engine's parameters before the two switches", [units_to_hex(a) for a in parameters],
                 [units_to_hex(a) for a in received[:-2]]),
            holds("then", "/LOG=<default>, /RESTARTEXITCODE=3010", repr(received[-2:]),
                  len(received) == len(parameters) + 2 and received[-2].startswith("/LOG=")
                  and received[-1] == "/RESTARTEXITCODE=3010"),
        ]
        yield row

    # -- a huge engine log ------------------------------------------------

    def huge_log(self) -> Iterable[Row]:
        size = 200 * 1024 * 1024
        marker = b"restart-required"
        row = Row(f"engine exits 1, its silent companion log is {size} bytes with {marker.decode()} as its last bytes")
        home = self.home("huge-log")
        log = home.folder / "engine.log"
        companion = home.folder / "engine.log.silent.log"
        filler = b"a long and uneventful line of the engine's silent log, nothing to see .............\n"
        block = filler * (1024 * 1024 // len(filler))
        with open(companion, "wb") as out:
            written = 0
            while written + len(block) <= size - len(marker):
                out.write(block)
                written += len(block)
            out.write(b"." * (size - len(marker) - written) + marker)
        try:
            with MemoryWatch(self.prefix) as memory:
                result = self.launch(home.windows, ["/S", f"/LOG={WinePrefix.windows_path(log)}"],
                                     {"STANDIN_EXIT_CODE": "1"})
            with open(companion, "rb") as data:
                data.seek(-len(marker), os.SEEK_END)
                ends_with_marker = data.read() == marker
            peak = memory.peak
            row.checks += [
                same("companion size, marker last", (size, True), (companion.stat().st_size, ends_with_marker)),
                same("exit", 3017, result.exit_code),
                holds("launcher peak RssAnon", f"<= {RSS_ANON_LIMIT_KIB // 1024} MiB",
                      f"{peak['RssAnon'] / 1024:.1f} MiB (VmRSS {peak['VmRSS'] / 1024:.1f} MiB, "
                      f"{memory.samples} samples)",
                      memory.samples > 0 and 0 < peak["RssAnon"] <= RSS_ANON_LIMIT_KIB),
            ]
        finally:
            companion.unlink(missing_ok=True)
        yield row


class Tmpfs:
    def __init__(self, mount_point: Path, size: int, inodes: Optional[int] = None):
        self.mount_point = mount_point
        self.size = size
        self.inodes = inodes

    def __enter__(self) -> "Tmpfs":
        self.mount_point.mkdir(parents=True, exist_ok=True)
        options = f"size={self.size},mode=0755" + (f",nr_inodes={self.inodes}" if self.inodes else "")
        subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(self.mount_point)], check=True)
        return self

    def __exit__(self, *exc) -> None:
        unmount(self.mount_point)


class DriveLink:
    """A drive letter of the prefix pointing at a Linux folder."""

    def __init__(self, prefix: WinePrefix, drive: str, target: Path):
        self.link = prefix.path / "dosdevices" / drive
        self.target = target

    def __enter__(self) -> "DriveLink":
        if self.link.is_symlink() or self.link.exists():
            self.link.unlink()
        self.link.symlink_to(self.target)
        return self

    def __exit__(self, *exc) -> None:
        if self.link.is_symlink():
            self.link.unlink()


class Immutable:
    """chattr +i on a folder for the time of a case: nothing can be made in it."""

    def __init__(self, folder: Path):
        self.folder = folder

    def __enter__(self) -> "Immutable":
        subprocess.run(["chattr", "+i", str(self.folder)], check=True)
        return self

    def __exit__(self, *exc) -> None:
        subprocess.run(["chattr", "-i", str(self.folder)], check=False)


def tree_of(folder: Path) -> dict:
    """Every entry below a folder, with the bytes of each file."""
    return {str(p.relative_to(folder)): p.read_bytes() if p.is_file() else None for p in folder.rglob("*")}


def unmount(mount_point: Path) -> None:
    if subprocess.run(["umount", str(mount_point)], capture_output=True).returncode != 0:
        subprocess.run(["umount", "-l", str(mount_point)], capture_output=True)


def clear_old_work() -> None:
    """Undoes what an interrupted earlier run may have left: mounts, then
    immutable files, then the folder itself."""
    if not WORK_DIR.exists():
        return
    work = str(WORK_DIR.resolve())
    with open("/proc/mounts") as mounts:
        points = [line.split()[1] for line in mounts]
    for point in sorted(points, reverse=True):
        if point == work or point.startswith(work + "/"):
            unmount(Path(point))
    if os.geteuid() == 0:
        for path in (WORK_DIR / "cases").glob("*/VelmoOffice/logs/setup-results.log"):
            subprocess.run(["chattr", "-i", str(path)], capture_output=True)
        for path in (WORK_DIR / "cases").glob("refused-*"):
            subprocess.run(["chattr", "-R", "-i", str(path)], capture_output=True)
    shutil.rmtree(WORK_DIR)


def main() -> int:
    started = time.monotonic()
    # One run at a time: a second one would share the prefix's wineserver,
    # and with it the launchers' single-instance lock.
    WORK_DIR.parent.mkdir(parents=True, exist_ok=True)
    lock = open(WORK_DIR.parent / "test_fault_matrix.lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    for program in PROGRAMS.values():
        if not program.is_file():
            print(f"missing {program}: build the windows preset first", file=sys.stderr)
            return 1
    clear_old_work()
    BIN_DIR.mkdir(parents=True)
    for name, program in PROGRAMS.items():
        shutil.copy2(program, BIN_DIR / name)
    read_payload()
    ARTIFACTS.mkdir(parents=True, exist_ok=True)

    rows: List[Row] = []
    with Xvfb() as screen, WinePrefix(WORK_DIR / "prefix", display=screen,
                                      template=layout.template_prefix()) as prefix:
        matrix = Matrix(prefix, screen)
        # The path-length rows come first: they assume run ids of short pids.
        groups = [matrix.local_app_data_forms, matrix.too_long_to_start, matrix.disk_full, matrix.folders_taken,
                  matrix.links_planted, matrix.folder_creation_faults,
                  matrix.results_log_faults, matrix.bad_engine_ends, matrix.child_outlives_engine,
                  matrix.lone_surrogates, matrix.huge_log, matrix.concurrent_launchers, matrix.runs_in_a_row]
        for group in groups:
            produced = group()
            while True:
                try:
                    row = next(produced)
                except StopIteration:
                    break
                except Exception as error:  # the row could not even be observed
                    traceback.print_exc()
                    row = Row(f"{group.__name__}: next case",
                              [holds("run", "completes", f"error: {error!r}", False)])
                    rows.append(row)
                    break
                rows.append(row)
                print(f"{row.cells()[3]}: {row.fault}", flush=True)

    shutil.rmtree(WORK_DIR / "prefix", ignore_errors=True)  # 1.3 GB, made again by the next run
    table = render(rows)
    TABLE.write_text(table, encoding="utf-8")
    print()
    print(table, end="")
    print(f"run time {time.monotonic() - started:.0f} s; table in {TABLE}")
    failed = [row for row in rows if not row.ok and not row.skipped]
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
