"""What the end-to-end scripts share: where the build puts the programs they
run, the launcher's record formats, and a script's own fresh prefix.

CTest sets VELMO_BUILD_DIR and VELMO_SOURCE_DIR; run by hand, a script finds
the windows preset's build in the source tree.
"""

from __future__ import annotations

import contextlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path
from typing import Optional

from winetest import WINE_LOADER, EngineReport, WinePrefix, Xvfb, file_lock, units_to_str

SOURCE = Path(os.environ.get("VELMO_SOURCE_DIR", Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE / "cmake"))
from pe_rcdata import rcdata_resources  # noqa: E402
BUILD = Path(os.environ.get("VELMO_BUILD_DIR", SOURCE / "build" / "windows")).resolve()
LAUNCHER = BUILD / "VelmoOffice-Setup.exe"
VARIANTS = BUILD / "variants"
TOOLS = BUILD / "tools"
RUNNER_EXE = TOOLS / "runner.exe"
ENGINE_READING_TOOL = TOOLS / "engine_reading.exe"
FAULT_HELPER = TOOLS / "fault_helper.exe"
STANDIN = TOOLS / "standin_engine.exe"
ARTIFACTS = BUILD / "test-artifacts"
TEST_SLICE = BUILD / "payload" / "test-slice.bin"
# The real engine: the fixture of tests/engine compiled by an Inno Setup
# compiler, and the launchers that carry it. CTest runs each real-engine
# script once per engine version, named in VELMO_ENGINE_VERSION; unset, it
# is the build's own, the version whose compiler the build fetched into
# innosetup/ (its stamp names it). The build's own fixture and launchers
# are in fixture/ and variants/real-engine*/, another version's in folders
# that end in "-<version>".
def _build_engine_version() -> Optional[str]:
    """None before the build has fetched its compiler: only the real-engine
    scripts need it."""
    stamps = sorted((BUILD / "innosetup").glob("innosetup-*.verified"))
    return stamps[0].name[len("innosetup-"):-len(".verified")] if stamps else None


BUILD_ENGINE_VERSION = _build_engine_version()
ENGINE_VERSION = os.environ.get("VELMO_ENGINE_VERSION") or BUILD_ENGINE_VERSION
_ENGINE_SUFFIX = "" if ENGINE_VERSION == BUILD_ENGINE_VERSION else f"-{ENGINE_VERSION}"
FIXTURE_DIR = BUILD / f"fixture{_ENGINE_SUFFIX}"
FIXTURE_FILES = SOURCE / "tests" / "engine" / "files"
REAL_ENGINE_LAUNCHER = VARIANTS / f"real-engine{_ENGINE_SUFFIX}" / "VelmoOffice-Setup.exe"
CHANGED_SLICE_LAUNCHER = VARIANTS / f"real-engine-changed-slice{_ENGINE_SUFFIX}" / "VelmoOffice-Setup.exe"
REAL_ENGINE_TEST_HOOKS_LAUNCHER = VARIANTS / f"real-engine-test-hooks{_ENGINE_SUFFIX}" / "VelmoOffice-Setup.exe"
# The build's own compiler's one-file setup, carried with no slice and no engine-name resource.
ONE_FILE_LAUNCHER = VARIANTS / "real-engine-one-file" / "VelmoOffice-Setup.exe"
FIXTURE_UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\NuvarelFixture_is1"
# The names the launcher stages under, as the build embedded them.
def slice_name_for(engine_name: str) -> str:
    """The slice name the launcher derives from an engine name."""
    return re.sub(r"(\.exe)+$", "", engine_name) + "-1.bin"


ENGINE_NAME = (BUILD / "payload" / "engine-name.txt").read_text(encoding="utf-8")
ENGINE_STEM = re.sub(r"(\.exe)+$", "", ENGINE_NAME)
SLICE_NAME = slice_name_for(ENGINE_NAME)
# The fixture's setup program itself, for starting it without the launcher.
FIXTURE_ENGINE = FIXTURE_DIR / f"{ENGINE_STEM}.exe"
# The names the shipped launcher stages under, written out rather than read
# from the build: the released engine name and the slice name an Inno Setup
# program of that name looks for.
VERSION = re.search(r"project\(\w+ VERSION ([0-9]+\.[0-9]+\.[0-9]+)",
                    (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")).group(1)
SHIPPED_ENGINE_NAME = f"VelmoOffice-{VERSION}-win-x86_64-parvik.exe"
SHIPPED_SLICE_NAME = f"VelmoOffice-{VERSION}-win-x86_64-parvik-1.bin"
# The longest text after the program name that the launcher passes on: at
# the longest engine path it takes, the engines' second stage got 31,995
# units whole (measured with 6.0.5 to 6.4.1), and the launcher keeps a
# margin below that.
LONGEST_CALLER_TEXT = 31900

# The stage records of a whole run, in order.
STAGES = ["storage-ready", "engine-written", "engine-process-created"]
# One line of setup-results.log: timestamp in ns (a multiple of 100), code, log path.
RESULT_LINE = re.compile(r"([1-9][0-9]*00) code=(-?[0-9]+) log=([^\n]*)\n")
# One line of a stage log, without its line feed: stage, elapsed milliseconds.
STAGE_RECORD = re.compile(r'\{"stage":"([a-z-]+)","elapsed_ms":(0|[1-9][0-9]*),"native":true\}')
# A JSON string as the launcher writes one.
_JSON_TEXT = r'"(?:[^"\\\x00-\x1f]|\\.)*"'
# The stage log's last line, how the run ended: elapsed milliseconds, the
# launcher's exit code, the engine's when it ran, what decided, and the
# marker, slice or error text, or the box's title and text, that go with it.
RUN_ENDED = re.compile(r'\{"stage":"run-ended","elapsed_ms":(0|[1-9][0-9]*),"native":true,"exit_code":(0|[1-9][0-9]*)'
                       r'(?:,"engine_exit_code":(0|[1-9][0-9]*))?,"decided_by":"([a-z-]+)"'
                       r'(?:,"(marker|slice|error)":' + _JSON_TEXT + r'|,"title":' + _JSON_TEXT + r',"text":' +
                       _JSON_TEXT + r')?\}')
# A window of the engine's that a silent run answered, between the milestones
# and the last line.
BOX_ANSWERED = re.compile(r'\{"stage":"box-answered","elapsed_ms":(0|[1-9][0-9]*),"native":true,"title":' +
                          _JSON_TEXT + r',"text":' + _JSON_TEXT + r',"answer":' + _JSON_TEXT + r'\}')


def _text(line) -> str:
    return line if isinstance(line, str) else line.decode("utf-8")


def milestone_lines(lines: list) -> list:
    """The lines of a stage log without its box-answered records and its
    run-ended record, when its last line is a well-formed one."""
    if lines and RUN_ENDED.fullmatch(_text(lines[-1])):
        lines = lines[:-1]
    return [line for line in lines if not BOX_ANSWERED.fullmatch(_text(line))]


def box_records(stage_log: Path) -> list:
    """The box-answered records of a stage log, as JSON, in their order."""
    return [json.loads(line) for line in stage_log.read_text(encoding="utf-8").splitlines()
            if BOX_ANSWERED.fullmatch(line)]


def run_ended(stage_log: Path) -> dict:
    """The run-ended record of a stage log as JSON, or {} when its last
    line is none."""
    lines = stage_log.read_text(encoding="utf-8").splitlines()
    return json.loads(lines[-1]) if lines and RUN_ENDED.fullmatch(lines[-1]) else {}


def win(path) -> str:
    return WinePrefix.windows_path(path)


def folder_of_windows_length(stem: Path, units: int) -> Path:
    """A folder below `stem` whose Windows path is `units` long."""
    parts, left = [], units - len(win(stem)) - 1
    while left > 0:
        part = min(left, 60)
        parts.append("p" * part)
        left -= part + 1
    return stem.joinpath(*parts) if parts else stem


def user_local_appdata(folder: Path) -> Path:
    """A LOCALAPPDATA of its own below folder, made, with the space most
    users' has (C:\\Users\\First Last\\AppData\\Local): the launcher then
    hands the engine its /LOG= in quotes. Shorter than theirs: the engine's
    second stage runs from the run's TEMP, about 200 units below the
    checkout, and no program starts from a path of 260 units."""
    path = folder / "U" / "First Last" / "Local"
    path.mkdir(parents=True)
    return path


def tree(folder: Path) -> list:
    """Everything below folder, as sorted relative paths."""
    return sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*"))


def wait_for(condition, timeout: float, what: str) -> None:
    """Waits for a file system condition that another process brings about."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


def load_report(path: Path, timeout: float = 30) -> EngineReport:
    """The stand-in's report, once it is there and complete."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return EngineReport.load(path)
        except (OSError, ValueError):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.02)


def engine_reading_tool(runner, command_line: str, env: Optional[dict] = None):
    """What tests/windows/engine_reading.cpp prints for its command line: the
    parameters the engine's rules read (a JSON list), or, with
    VELMO_ENGINE_READING=launcher in env, the line the launcher would build
    (a JSON object)."""
    result = runner.run(ENGINE_READING_TOOL, env_set=env, command_line=command_line)
    assert result.exit_code == 0, result
    [printed] = [text for text in result.stdout.splitlines() if text[:1] in "[{"]
    return json.loads(printed)


class Pause:
    """A pause point: the program creates <point>.reached in folder, then
    waits until the test creates <point>.go there.

    The stand-in engine pauses at "engine" (while it runs, its report
    written) and, in the copy it leaves running, at "child"; the test-hooks
    launcher at the points VELMO_TEST_PAUSE names.
    """

    def __init__(self, folder: Path, point: str):
        self.folder = folder
        self.point = point
        folder.mkdir(parents=True, exist_ok=True)
        for suffix in (".reached", ".go"):
            (folder / f"{point}{suffix}").unlink(missing_ok=True)

    def standin_env(self) -> dict:
        return {"STANDIN_PAUSE": self.point, "STANDIN_PAUSE_DIR": win(self.folder)}

    def test_hooks_env(self) -> dict:
        return {"VELMO_TEST_PAUSE": self.point, "VELMO_TEST_PAUSE_DIR": win(self.folder)}

    def reached(self) -> bool:
        return (self.folder / f"{self.point}.reached").exists()

    def wait(self, pending=None, timeout: float = 60) -> None:
        """Until the point is reached; fails when pending (a PendingRun)
        ends first or the time runs out."""
        deadline = time.monotonic() + timeout
        while not self.reached():
            if pending is not None and pending.done():
                result = pending.wait(0)
                raise AssertionError(f"the run ended before its pause at {self.point}: {result.exit_codes}")
            if time.monotonic() > deadline:
                raise AssertionError(f"the pause at {self.point} was not reached within {timeout} s")
            time.sleep(0.02)

    def release(self) -> None:
        (self.folder / f"{self.point}.go").touch()


# Made by the build (scripts/wine-prefix.sh template); a script run by hand
# makes it when it is missing or of another Wine.
TEMPLATE_PREFIX = Path(os.environ.get("VELMO_WINE_TEMPLATE") or BUILD / "wine" / "template-prefix")


def template_prefix() -> Path:
    """The closed prefix that the scripts of this build copy rather than each
    making its own: a copy shares its program files and starts no process,
    where wineboot starts dozens and takes 1.3 GB."""
    version = subprocess.run([WINE_LOADER, "--version"], capture_output=True, text=True,
                             check=True).stdout
    marker = TEMPLATE_PREFIX / "velmo-wine-version"
    TEMPLATE_PREFIX.parent.mkdir(parents=True, exist_ok=True)
    with file_lock(TEMPLATE_PREFIX.parent / "template-prefix.lock"):
        if not marker.is_file() or marker.read_text() != version:
            subprocess.run([str(SOURCE / "scripts" / "wine-prefix.sh"), "template", str(TEMPLATE_PREFIX)],
                           check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=600)
    return TEMPLATE_PREFIX


def fresh_prefix(root: Path, **options) -> WinePrefix:
    """A new prefix at root/prefix, a copy of the build's template prefix (the
    CJK font link included), stopped and removed when the module's tests are done.

    root is the script's own folder, BUILD/wine/<script>; all else in it is
    removed first. The old prefix is left to create(): it stops a server an
    earlier, killed run left on it, which the old prefix's removal would put
    out of reach.
    """
    if root.is_dir():
        for entry in root.iterdir():
            if entry.name == "prefix":
                continue
            if entry.is_dir() and not entry.is_symlink():
                shutil.rmtree(entry, ignore_errors=True)
            else:
                entry.unlink(missing_ok=True)
    root.mkdir(parents=True, exist_ok=True)
    options.setdefault("template", template_prefix())
    prefix = WinePrefix(root / "prefix", **options)
    # Cleanups run last first: once its server is stopped the prefix goes;
    # one a killed run left behind is removed by create().
    unittest.addModuleCleanup(shutil.rmtree, prefix.path, ignore_errors=True)
    unittest.addModuleCleanup(prefix.close)
    prefix.create()
    return prefix


# The launcher's message box: its caption, and the child that holds its text.
BOX_CAPTION = "Nuvarel安装"
BOX_TEXT_ID = 65535


def box_children(runner, screen: Xvfb, caption: str = BOX_CAPTION) -> list:
    """The child windows of the open box titled caption, as fault_helper.exe
    reads them (id, class, text, visible, icon); the text is in the child
    of id BOX_TEXT_ID."""
    def text(hex_units: str) -> str:
        return units_to_str(int(hex_units[i:i + 4], 16) for i in range(0, len(hex_units), 4))

    read = runner.run(FAULT_HELPER, ["window-text", caption], display=screen)
    children = []
    for line in read.stdout.splitlines():
        if not line.startswith("child "):
            continue
        fields = dict(part.split("=", 1) for part in line.split()[1:])
        children.append({"id": int(fields["id"]), "class": text(fields["class"]), "text": text(fields["text"]),
                         "visible": fields["visible"] == "1", "icon": fields["icon"] == "1"})
    return children


def embedded(exe: Path, resource_id: int) -> bytes:
    """The RT_RCDATA resource resource_id that exe carries."""
    resources = rcdata_resources(exe)
    if resource_id not in resources:
        raise AssertionError(f"{exe.name} has no RCDATA {resource_id}")
    return resources[resource_id]


def real_engine_prefix(root: Path, screen: Xvfb) -> WinePrefix:
    """fresh_prefix for the real engine: its windows unmanaged. A test screen
    has no window manager, and Wine waits up to 2 s for one to confirm each
    map and unmap of a managed window: engines before 6.4 map and unmap
    their application window, which cost them 6 s a run."""
    prefix = fresh_prefix(root, display=screen)
    prefix.wine(["reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t", "REG_SZ",
                 "/d", "N", "/f"])
    return prefix


def module_screen() -> Xvfb:
    """An X server of the module's own for message boxes, closed after its tests."""
    screen = Xvfb()
    unittest.addModuleCleanup(screen.close)
    screen.start()
    return screen


def unmount(mount_point: Path) -> None:
    if not os.path.ismount(mount_point):
        return
    for _ in range(20):
        if subprocess.run(["umount", str(mount_point)], stderr=subprocess.DEVNULL).returncode == 0:
            return
        time.sleep(0.25)  # a Wine process may still be letting go of a file
    subprocess.run(["umount", "-l", str(mount_point)], check=True)


@contextlib.contextmanager
def small_disk(prefix: WinePrefix, mount_point: Path, size: int, drive: str = "s", read_only: bool = False):
    """A tmpfs of size bytes at mount_point, seen as drive (a letter) while
    the block runs, unmounted after; skips the test where it cannot be
    mounted (it needs root)."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("mounting a small tmpfs needs root")
    unmount(mount_point)
    mount_point.mkdir(parents=True, exist_ok=True)
    options = f"size={size}" + (",ro" if read_only else "")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(mount_point)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        raise unittest.SkipTest(f"cannot mount a tmpfs: {mounted.stderr.strip()}")
    link = prefix.path / "dosdevices" / f"{drive}:"
    try:
        link.unlink(missing_ok=True)
        link.symlink_to(mount_point)
        yield mount_point
    finally:
        link.unlink(missing_ok=True)
        unmount(mount_point)
