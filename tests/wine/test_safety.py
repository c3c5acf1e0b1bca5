"""The launcher's guards for its elevated run, under Wine.

Staged files: from right after staging until their removal, before, while
and after the engine runs, another process of the user can neither
overwrite, append to, rename nor delete the staged engine or slice, and the
engine still reads both; an engine changed before the hold, or either file
replaced, fails the run with 1603 and its own message, and the engine never
runs; a slice changed in place reaches the engine as it is (the engine checks
it). The test build's pause points and the stand-in's own hold the run.

Folders: the product's folders cannot be renamed or removed while the run
holds them; the run folder, the engine's TEMP in it and the engine log let
nobody but their owner in, and a work/temp of the user's, whose old handle
still writes its DACL, is not the engine's; a link put at the run folder's name
is refused, a run folder name pointed elsewhere during the run makes the
removal delete nothing there, and a link at the results log's name is not
written through.

Engine logs: a hard or symbolic link planted at the engine log's or the
companion's name ends the run and its target stays as it was; a link put at
the logs' names after the engine has ended is not read back; text another
process appends while the engine runs cannot steer the exit code; an empty
companion is removed, a written one kept.

DLL search: a DLL planted beside the launcher under the name of a system DLL
that the launcher loads at run time is not taken, although Wine takes it for
a program that leaves the search alone.

Table of the attempts and screenshots of the boxes go to
$VELMO_BUILD_DIR/test-artifacts/.
"""

from __future__ import annotations

import contextlib
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path
from typing import Optional


sys.path.insert(0, str(Path(__file__).resolve().parent))
from layout import (ARTIFACTS, BOX_TEXT_ID, BUILD, ENGINE_NAME, LAUNCHER, RUNNER_EXE, SLICE_NAME,  # noqa: E402
                    STAGES, TOOLS, VARIANTS, Pause, box_children, embedded, fresh_prefix, milestone_lines, module_screen,
                    run_ended, wait_for, win)
from winetest import (WINE_LOADER, EngineReport, Runner, WinePrefix, Xvfb,  # noqa: E402
                      wine_environment)

TEST_HOOKS = VARIANTS / "test-hooks.exe"
ROOT = BUILD / "wine" / "test_safety"

CAPTION = "Nuvarel安装"
IDR_ENGINE, IDR_ENGINE_SLICE = 101, 104
TAMPERING = ["overwrite", "append", "rename", "delete"]
# What Windows gives a caller whose access the open handle's sharing denies.
ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION = 5, 32
ERROR_DIR_NOT_EMPTY = 145
# A system DLL that user32 loads by name when it draws the message box.
PLANTED_NAME = "uxtheme"
# The DLL the launcher itself loads, at run time, to show the box.
PLANTED_USER32 = "user32"

screen: Optional[Xvfb] = None
prefix: Optional[WinePrefix] = None
runner: Optional[Runner] = None
attempts: list = []  # (moment, file, operation, outcome) for the artefact table


def setUpModule() -> None:
    global screen, prefix, runner
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    if shutil.which("Xvfb") and shutil.which("xdotool"):
        screen = module_screen()
    prefix = fresh_prefix(ROOT, display=screen)
    runner = Runner(prefix, RUNNER_EXE)
    unittest.addModuleCleanup(write_attempts_table)


def write_attempts_table() -> None:
    if not attempts:
        return
    lines = ["moment\tfile\toperation\toutcome"]
    lines += ["\t".join(str(field) for field in row) for row in attempts]
    (ARTIFACTS / "staged-file-tampering.tsv").write_text("\n".join(lines) + "\n", encoding="utf-8")


def needs_screen(test):
    return unittest.skipIf(shutil.which("Xvfb") is None or shutil.which("xdotool") is None,
                           "Xvfb and xdotool are needed to see the message box")(test)


def box_text() -> str:
    """The text of the launcher's open message box."""
    return "\n".join(child["text"] for child in box_children(runner, screen) if child["id"] == BOX_TEXT_ID)


def closed_box_text() -> str:
    """The text of the launcher's message box, once it shows; it is then closed."""
    window = screen.wait_for_window(CAPTION, timeout=30)
    if window is None:
        raise AssertionError("no box")
    try:
        return box_text()
    finally:
        screen.press_return(window)


def fresh_folder(name: str) -> Path:
    folder = ROOT / "cases" / re.sub(r"[^A-Za-z0-9_.-]+", "_", name)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


def sha256(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def tamper(operation: str, path: Path, text: Optional[str] = None):
    """Gives "ok", or the Windows error code the attempt failed with."""
    result = runner.run(TOOLS / "tamper.exe", [operation, win(path)] + ([text] if text is not None else []))
    outcome = result.stdout.splitlines()[0].strip()
    if outcome == "ok":
        return outcome
    match = re.fullmatch(r"error=(\d+)", outcome)
    if not match:
        raise AssertionError(f"tamper {operation}: {result.stdout!r}")
    return int(match.group(1))


class Workspace:
    """One run's LOCALAPPDATA, and what the run leaves in it."""

    def __init__(self, name: str):
        self.folder = fresh_folder(name)
        self.local_app_data = self.folder / "localappdata"
        self.local_app_data.mkdir()
        self.report = self.folder / "report.json"
        self.product = self.local_app_data / "VelmoOffice"
        self.logs = self.product / "logs"
        self.work = self.product / "work" / "setup-launcher"

    def env(self, **extra) -> dict:
        return {"LOCALAPPDATA": win(self.local_app_data), "STANDIN_REPORT": win(self.report), **extra}

    def run_ids(self) -> list:
        return sorted(p.name[len("setup-startup-"):-len(".jsonl")] for p in self.logs.glob("setup-startup-*.jsonl"))

    def run_ended(self, run_id: str) -> dict:
        return run_ended(self.logs / f"setup-startup-{run_id}.jsonl")

    def stages(self, run_id: str) -> list:
        text = (self.logs / f"setup-startup-{run_id}.jsonl").read_text(encoding="utf-8")
        lines = milestone_lines(text.splitlines())
        records = [re.fullmatch(r'\{"stage":"([a-z-]+)","elapsed_ms":\d+,"native":true\}', line) for line in lines]
        # A malformed line stays as it is, so the comparison shows it.
        return [record.group(1) if record else line for record, line in zip(records, lines)]

    def results(self) -> list:
        return (self.logs / "setup-results.log").read_text(encoding="utf-8").splitlines()

    def engine_log(self, run_id: str) -> Path:
        return self.logs / f"setup-{run_id}.log"

    def companion_log(self, run_id: str) -> Path:
        return self.logs / f"setup-{run_id}.log.silent.log"


class PausedRun:
    """A test-build launcher held at a pause point, its staged files on disk.

    The point "engine" is the stand-in engine's own pause while it runs; the
    others are the launcher's. At "run-folder" the run folder does not exist
    yet and only its name is known.
    """

    def __init__(self, workspace: Workspace, point: str, args=("/S",), display=None, env=None):
        self.pause = Pause(workspace.folder / "pause", point)
        pause_env = self.pause.standin_env() if point == "engine" else self.pause.test_hooks_env()
        self.pending = runner.start(TEST_HOOKS, list(args), env_set=workspace.env(**pause_env, **(env or {})),
                                    display=display)
        self.pause.wait(self.pending)
        note = (self.pause.folder / f"{point}.reached").read_text(encoding="utf-8")
        self.run_id = note or next(workspace.work.iterdir()).name
        self.run_folder = workspace.work / self.run_id
        self.engine = self.run_folder / ENGINE_NAME
        self.slice = self.run_folder / SLICE_NAME

    def go(self) -> None:
        self.pause.release()

    def finish(self, timeout: float = 60):
        self.go()
        return self.pending.wait(timeout)

    def finish_with_box(self, screenshot: str) -> tuple:
        """Lets the run go on to its message box: gives the box's text and,
        once the box is closed, the run's result. The launcher must wait for
        the box and end only after it is closed."""
        self.go()
        window = screen.wait_for_window(CAPTION, timeout=30)
        if window is None:
            raise AssertionError(f"no box; the launcher exited {self.pending.wait(60).exit_code}")
        try:
            if self.pending.done():
                raise AssertionError("the launcher ended with its box open")
            text = box_text()
            time.sleep(0.3)  # let the box finish drawing before the capture
            screen.screenshot(ARTIFACTS / screenshot)
        finally:
            screen.press_return(window)
        if not screen.window_gone(CAPTION, timeout=15):
            raise AssertionError("the box stayed open")
        return text, self.pending.wait(30)


class SafetyCase(unittest.TestCase):
    engine_bytes = b""
    slice_bytes = b""

    @classmethod
    def setUpClass(cls) -> None:
        cls.engine_bytes = embedded(TEST_HOOKS, IDR_ENGINE)
        cls.slice_bytes = embedded(TEST_HOOKS, IDR_ENGINE_SLICE)

    def assert_completed(self, workspace: Workspace, result) -> EngineReport:
        """A whole run as usual: code 0, three stages, one results line, nothing staged left."""
        self.assertEqual(result.exit_code, 0, result.stdout)
        (run_id,) = workspace.run_ids()
        self.assertEqual(workspace.stages(run_id), STAGES)
        timestamp = run_id.split("-")[1]
        self.assertEqual(workspace.results(),
                         [f"{timestamp} code=0 log={win(workspace.engine_log(run_id))}"])
        self.assertTrue(workspace.engine_log(run_id).is_file())
        self.assertFalse(workspace.companion_log(run_id).exists(), "the empty companion log is left")
        self.assertEqual(list(workspace.work.iterdir()), [], "run folder left behind")
        report = EngineReport.load(workspace.report)
        self.assertTrue(report.slice_found and report.slice_intact, "the engine saw a changed slice")
        self.assertTrue(report.raw["module_reopened"], "the engine could not read itself back by name")
        return report

    def assert_refused(self, workspace: Workspace, run_id: str, result, left=()) -> None:
        """Failed before the engine start: 1603, two stages, no engine run, and
        nothing of the launcher's left; files put in the run folder by someone
        else (`left`) are never the launcher's to remove, so they stay."""
        self.assertEqual(result.exit_code, 1603, result.stdout)
        self.assertEqual(workspace.stages(run_id), STAGES[:2])
        timestamp = run_id.split("-")[1]
        self.assertEqual(workspace.results(),
                         [f"{timestamp} code=1603 log={win(workspace.engine_log(run_id))}"])
        if left:
            self.assertEqual(sorted(p.name for p in (workspace.work / run_id).iterdir()), sorted(left))
        else:
            self.assertEqual(list(workspace.work.iterdir()), [], "staged files or run folder left behind")
        # The launcher made the log before staging; nobody wrote to it.
        self.assertEqual(workspace.engine_log(run_id).read_bytes(), b"", "the engine ran and wrote its log")
        self.assertFalse(workspace.companion_log(run_id).exists(), "the empty companion log is left")
        self.assertFalse(workspace.report.exists(), "the engine ran and wrote its report")


class StagedFileHold(SafetyCase):
    def test_held_files_cannot_be_changed_for_the_whole_engine_run(self):
        # Before the start, while the engine runs (the stand-in holds neither
        # file then, so the refusals are the launcher's doing) and after it
        # has ended, until the removal.
        for moment in ("pinned", "engine", "engine-exited"):
            with self.subTest(moment=moment):
                workspace = Workspace(f"held {moment}")
                run = PausedRun(workspace, moment)
                try:
                    for path, expected in ((run.engine, self.engine_bytes), (run.slice, self.slice_bytes)):
                        for operation in TAMPERING:
                            outcome = tamper(operation, path)
                            attempts.append((moment, path.name, operation, outcome))
                            self.assertIn(outcome, (ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED),
                                          f"{operation} {path.name}")
                            self.assertEqual(sha256(path), hashlib.sha256(expected).hexdigest())
                            self.assertFalse(Path(f"{path}.moved").exists())
                    self.assertEqual(sorted(p.name for p in run.run_folder.iterdir()),
                                     sorted([ENGINE_NAME, SLICE_NAME, "temp"]))
                finally:
                    result = run.finish()
                self.assert_completed(workspace, result)

    def test_before_the_hold_the_same_changes_succeed_and_are_caught(self):
        # The control: the files are as open to change as any file of the user
        # until the hold, so the refusals above are the hold's doing.
        workspace = Workspace("staged")
        run = PausedRun(workspace, "staged")
        try:
            for path, original in ((run.engine, self.engine_bytes), (run.slice, self.slice_bytes)):
                moved = Path(f"{path}.moved")
                outcomes = {}
                outcomes["rename"] = tamper("rename", path)
                self.assertTrue(moved.is_file() and not path.exists(), "rename reported but not done")
                moved.rename(path)
                os.link(path, f"{path}.kept")  # keeps its inode number taken
                outcomes["delete"] = tamper("delete", path)
                self.assertFalse(path.exists(), "delete reported but not done")
                path.write_bytes(original)  # the same bytes, in another file
                outcomes["append"] = tamper("append", path)
                self.assertEqual(path.stat().st_size, len(original) + len("tampered"))
                outcomes["overwrite"] = tamper("overwrite", path)
                self.assertTrue(path.read_bytes().startswith(b"tampered"))
                for operation in TAMPERING:
                    attempts.append(("staged", path.name, operation, outcomes[operation]))
                self.assertEqual(outcomes, dict.fromkeys(TAMPERING, "ok"), path.name)
        finally:
            result = run.finish()
        # Both are now files the test made: refused, and left where they are.
        self.assert_refused(workspace, run.run_id, result,
                            left=[ENGINE_NAME, SLICE_NAME, f"{ENGINE_NAME}.kept", f"{SLICE_NAME}.kept"])


class ChangedBeforeStart(SafetyCase):
    @needs_screen
    def test_a_changed_engine_or_replaced_slice_fails_the_run_with_a_box(self):
        def flip_last_byte(path: Path) -> None:
            data = bytearray(path.read_bytes())
            data[-1] ^= 0x01
            path.write_bytes(bytes(data))

        def replace(path: Path) -> None:
            # The same bytes in a new file: not the file the launcher wrote.
            # The old one is moved aside, not deleted, so that the new file
            # cannot get its inode number, Wine's file id, back.
            path.rename(f"{path}.old")
            path.write_bytes(Path(f"{path}.old").read_bytes())

        cases = [
            ("engine-one-byte", lambda run: run.engine, flip_last_byte, ()),
            ("slice-replaced", lambda run: run.slice, replace, (SLICE_NAME, f"{SLICE_NAME}.old")),
        ]
        for name, target, change, left in cases:
            with self.subTest(name):
                workspace = Workspace(f"changed {name}")
                run = PausedRun(workspace, "staged", args=(), display=screen)
                path = target(run)
                try:
                    original, before = path.read_bytes(), path.stat()
                    change(path)
                    self.assertTrue(path.read_bytes() != original or path.stat().st_ino != before.st_ino)
                except BaseException:
                    run.finish()
                    raise
                _, result = run.finish_with_box(f"staged-file-changed-{name}.png")
                self.assert_refused(workspace, run.run_id, result, left=left)

    def test_a_slice_changed_in_place_before_the_hold_reaches_the_engine_as_it_is(self):
        # The launcher does not read the slice back: the real engine checks
        # every file it takes from the slice against the SHA-256 in its own
        # setup header and installs nothing from a changed one. The stand-in
        # only looks at the slice's signature, so here the run goes on, and
        # the engine is handed exactly the changed bytes.
        workspace = Workspace("slice changed in place")
        run = PausedRun(workspace, "staged")
        try:
            with run.slice.open("r+b") as data:
                data.seek(-1, 2)
                last = data.read(1)
                data.seek(-1, 2)
                data.write(bytes([last[0] ^ 0x01]))
            changed = sha256(run.slice)
            self.assertNotEqual(changed, hashlib.sha256(self.slice_bytes).hexdigest())
        finally:
            result = run.finish()
        report = self.assert_completed(workspace, result)
        self.assertEqual(report.slice_sha256, changed)

    def test_the_shipped_launcher_runs_as_before(self):
        workspace = Workspace("shipped")
        result = runner.run(LAUNCHER, [], env_set=workspace.env())
        self.assert_completed(workspace, result)


def product_folders(workspace: Workspace, run: PausedRun) -> dict:
    """The folders a run holds, by their names below the product folder."""
    product = workspace.product
    return {"VelmoOffice": product, "logs": workspace.logs, "work": product / "work",
            "work/setup-launcher": workspace.work, "run folder": run.run_folder, "TEMP": run.run_folder / "temp"}


class HeldFolders(SafetyCase):
    def test_no_held_folder_can_be_renamed_or_removed_while_the_engine_runs(self):
        workspace = Workspace("held folders")
        run = PausedRun(workspace, "engine")
        try:
            for name, folder in product_folders(workspace, run).items():
                for operation in ("rename", "remove-folder"):
                    outcome = tamper(operation, folder)
                    attempts.append(("engine", name, operation, outcome))
                    self.assertIn(outcome, (ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED), f"{operation} {name}")
                    self.assertTrue(folder.is_dir() and not folder.is_symlink(), f"{name} after {operation}")
                    self.assertFalse(Path(f"{folder}.moved").exists())
        finally:
            result = run.finish()
        self.assert_completed(workspace, result)
        # The control: let go at the end of the run, the same folders can be
        # renamed, so the refusals above were the holds' doing.
        for name, folder in product_folders(workspace, run).items():
            if name in ("run folder", "TEMP"):
                continue
            self.assertEqual(tamper("rename", folder), "ok", name)
            Path(f"{folder}.moved").rename(folder)


class HeldPathFromTheRoot(SafetyCase):
    def test_no_folder_above_the_product_folder_can_be_removed_from_its_hold_to_the_start(self):
        # Removal, not renaming: each of these folders holds the product
        # folder, so a removal that gets past the hold fails as "not empty"
        # (145) and changes nothing, whatever the outcome. The start holds no
        # path of its own: the chain it checks is the one opened when the run
        # found its folders, so it is held from then on.
        for pause, name in (("product-held", "ancestors held early"), ("starting", "ancestors held")):
            with self.subTest(pause):
                workspace = Workspace(name)
                run = PausedRun(workspace, pause)
                try:
                    ancestors = list(workspace.product.parents)
                    self.assertEqual(ancestors[-1], Path("/"))
                    for folder in ancestors:
                        outcome = tamper("remove-folder", folder)
                        attempts.append((pause, win(folder), "remove-folder", outcome))
                        self.assertIn(outcome, (ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED), win(folder))
                finally:
                    result = run.finish()
                self.assert_completed(workspace, result)
        # Let go once the engine has started, while it runs: the same attempt
        # is refused only for not being empty.
        workspace = Workspace("ancestors let go")
        run = PausedRun(workspace, "engine")
        try:
            outcome = tamper("remove-folder", workspace.local_app_data)
            attempts.append(("engine", win(workspace.local_app_data), "remove-folder", outcome))
        finally:
            result = run.finish()
        self.assertEqual(outcome, ERROR_DIR_NOT_EMPTY)
        self.assert_completed(workspace, result)


    def test_an_administrators_link_among_the_folders_the_run_makes_is_walked_at_the_start(self):
        # LOCALAPPDATA's last folder is missing when the run looks, and an
        # administrator's link is put at its name before the run makes it:
        # the run follows it, and the chain from the root no longer leads
        # there, so the start holds the path to the link's target itself.
        # The folder above the target cannot be renamed until the start.
        workspace = Workspace("link among the made folders")
        made = workspace.local_app_data / "made"
        elsewhere = workspace.folder / "elsewhere"
        target = elsewhere / "target"
        target.mkdir(parents=True)
        points = ["local-app-data-held", "starting"]
        pauses = [Pause(workspace.folder / "pause", point) for point in points]
        env = {**workspace.env(), "LOCALAPPDATA": win(made), "VELMO_TEST_LINK_OWNER": "administrators",
               "VELMO_TEST_PAUSE": ";".join(points), "VELMO_TEST_PAUSE_DIR": win(workspace.folder / "pause")}
        pending = runner.start(TEST_HOOKS, ["/S"], env_set=env)
        outcome = None
        try:
            pauses[0].wait(pending)
            made.symlink_to(target, target_is_directory=True)
            pauses[0].release()
            pauses[1].wait(pending)
            outcome = tamper("rename", elsewhere)
            attempts.append(("starting", win(elsewhere), "rename", outcome))
        finally:
            for pause in pauses:
                pause.release()
            result = pending.wait(60)
        self.assertIn(outcome, (ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED))
        self.assertEqual(result.exit_code, 0, result.stdout)
        self.assertTrue((target / "VelmoOffice" / "logs").is_dir(), "the run did not work through the link")


def dacl_of(path: Path) -> str:
    out = runner.run(TOOLS / "security_probe.exe", [win(path)]).stdout
    match = re.search(r"^dacl=(.*)$", out, re.M)
    if not match:
        raise AssertionError(f"no DACL read for {path}: {out!r}")
    return match.group(1)


class PrivateFolders(SafetyCase):
    # Wine keeps no DACL on disk: it turns one into Unix mode bits and reads
    # those back, so of each protected DACL (Administrators and SYSTEM full
    # control, for the log the user read too) what shows here is that nobody
    # but the owner gets in; whatever the user made there before, say an
    # earlier run without elevation, lets everyone read. windows_layer_tests
    # reads the descriptors themselves back.
    def test_run_folder_engine_temp_folder_and_engine_log_let_no_one_else_in(self):
        # A work/temp the user made before and still holds with WRITE_DAC and
        # every sharing mode is no concern of the run's any more: the engine's
        # TEMP is a new folder the run makes in its new private run folder.
        for case in ("new", "work/temp of the user's, held open"):
            with self.subTest(case):
                workspace = Workspace(f"private {case}")
                users_temp = workspace.product / "work" / "temp"
                holder, trigger = None, workspace.folder / "grant"
                if case != "new":
                    (users_temp / "left-by-an-earlier-run").mkdir(parents=True)
                    holder = runner.start(TOOLS / "tamper.exe", ["hold-then-grant", win(users_temp), win(trigger)])
                    wait_for(lambda: Path(f"{trigger}.held").exists(), 30, "the user's handle")
                run = PausedRun(workspace, "pinned")
                try:
                    temp = run.run_folder / "temp"
                    if holder is not None:
                        trigger.write_bytes(b"")
                        # The old handle still writes the user's folder's DACL.
                        self.assertEqual(holder.wait(60).stdout.splitlines()[0], "ok")
                        self.assertIn(";WD)", dacl_of(users_temp))
                    dacls = {name: dacl_of(path) for name, path in (
                        ("run folder", run.run_folder), ("TEMP", temp),
                        ("engine log", workspace.engine_log(run.run_id)),
                        ("work/setup-launcher", workspace.work))}
                finally:
                    trigger.write_bytes(b"")
                    result = run.finish()
                report = self.assert_completed(workspace, result)
                self.assertEqual(report.variable("TEMP"), win(temp))
                self.assertFalse(temp.exists(), "the engine's TEMP is removed with the run folder")
                for name in ("run folder", "TEMP", "engine log"):
                    attempts.append((f"pinned, {case}", name, "read DACL", dacls[name]))
                    self.assertTrue(dacls[name].startswith("D:"), dacls[name])
                    self.assertNotIn(";WD)", dacls[name], name)
                # The control: a folder the launcher makes without a DACL of its own.
                self.assertIn("(A;OICI;0x1200a9;;;WD)", dacls["work/setup-launcher"])
                if case != "new":
                    self.assertEqual([p.name for p in users_temp.iterdir()], ["left-by-an-earlier-run"])


VOLUME_WORDS = {
    "no-acls": "is on a volume that keeps no file permissions (FAT or exFAT, say); setup does not run there as "
               "administrator",
    "remote": "is on a network drive, whose server decides what the files hold; setup does not run there as "
              "administrator",
}


class Volumes(SafetyCase):
    # Wine shows every volume as a local one that keeps ACLs (every other
    # run here passes the checks the launcher makes through the handles it
    # holds); the test build claims the other kinds, for every volume or for
    # one folder and what is below it.
    @needs_screen
    def test_an_elevated_run_refuses_a_volume_without_acls_or_a_remote_one(self):
        for kind, words in VOLUME_WORDS.items():
            with self.subTest(kind):
                workspace = Workspace(f"volume {kind}")
                workspace.logs.mkdir(parents=True)  # left by an earlier run: the results line says why
                pending = runner.start(TEST_HOOKS, [], env_set=workspace.env(VELMO_TEST_VOLUME=kind), display=screen)
                # Checked where LOCALAPPDATA leads, before anything is made there.
                text = f"The folder {win(workspace.local_app_data)} {words}"
                self.assertEqual(closed_box_text(), text)
                result = pending.wait(30)
                self.assertEqual(result.exit_code, 1603, result.stdout)
                # The logs folder was there: the stage log says only how the run ended.
                [run_id] = workspace.run_ids()
                self.assertEqual(workspace.stages(run_id), [], "milestones recorded")
                self.assertEqual(workspace.run_ended(run_id)["error"], text)
                [line] = workspace.results()
                self.assertRegex(line, r" code=1603 log=")
                self.assertEqual(sorted(p.name for p in workspace.product.iterdir()), ["logs"], "something made")
                self.assertFalse(workspace.report.exists(), "the engine ran")

    def test_the_missing_folders_above_the_product_folder_are_not_made_on_a_refused_volume(self):
        workspace = Workspace("volume missing parents")
        missing = workspace.local_app_data / "not yet" / "there"
        env = {**workspace.env(VELMO_TEST_VOLUME="no-acls"), "LOCALAPPDATA": win(missing)}
        self.assertEqual(runner.run(TEST_HOOKS, ["/S"], env_set=env).exit_code, 1603)
        self.assertEqual(list(workspace.local_app_data.iterdir()), [], "a folder was made on the refused volume")
        self.assertFalse(workspace.report.exists(), "the engine ran")

    def test_a_folder_reached_through_a_link_is_checked_before_anything_is_made_in_it(self):
        # An administrator's link at work, to a folder on a volume that keeps
        # no permissions: refused before setup-launcher is made there.
        for kind, words in VOLUME_WORDS.items():
            with self.subTest(kind):
                workspace = Workspace(f"volume linked {kind}")
                elsewhere = workspace.folder / "elsewhere"
                elsewhere.mkdir()
                workspace.product.mkdir()
                (workspace.product / "work").symlink_to(elsewhere, target_is_directory=True)
                env = workspace.env(VELMO_TEST_VOLUME=f"{kind}@{win(elsewhere)}",
                                    VELMO_TEST_LINK_OWNER="administrators")
                self.assertEqual(runner.run(TEST_HOOKS, ["/S"], env_set=env).exit_code, 1603)
                [run_id] = workspace.run_ids()
                self.assertEqual(workspace.stages(run_id), [], "milestones recorded")
                self.assertEqual(workspace.run_ended(run_id)["error"], f"The folder {win(workspace.product)}\\work {words}")
                self.assertEqual(list(elsewhere.iterdir()), [], "something was made through the link")
                self.assertFalse(workspace.report.exists(), "the engine ran")


class EngineLogs(SafetyCase):
    """The default engine log and its companion are the launcher's own new
    files, held until the engine has ended and read back through those
    handles."""

    OUTSIDE_TEXT = b"an administrator's file outside the product's folders\n"

    def outside_file(self, workspace: Workspace) -> Path:
        outside = workspace.folder / "outside" / "secret.txt"
        outside.parent.mkdir()
        outside.write_bytes(self.OUTSIDE_TEXT)
        return outside

    def plant(self, kind: str, at: Path, target: Path) -> None:
        if kind == "hard link":
            os.link(target, at)
        else:
            at.symlink_to(target)

    def test_a_link_planted_at_either_log_name_ends_the_run_and_changes_nothing(self):
        for log in ("engine log", "companion"):
            for kind in ("hard link", "symbolic link"):
                with self.subTest(log=log, kind=kind):
                    workspace = Workspace(f"planted {log} {kind}")
                    outside = self.outside_file(workspace)
                    # The stage log is there before the engine log: the moment
                    # its name is known.
                    run = PausedRun(workspace, "engine-log")
                    try:
                        self.assertEqual(workspace.stages(run.run_id), STAGES[:1])
                        name = (workspace.engine_log if log == "engine log" else workspace.companion_log)(run.run_id)
                        self.assertFalse(name.exists())
                        self.plant(kind, name, outside)
                    finally:
                        result = run.finish()
                    self.assertEqual(result.exit_code, 1603, result.stdout)
                    self.assertEqual(outside.read_bytes(), self.OUTSIDE_TEXT)
                    self.assertEqual(workspace.stages(run.run_id), STAGES[:1], "the payload was staged")
                    timestamp = run.run_id.split("-")[1]
                    self.assertEqual(workspace.results(),
                                     [f"{timestamp} code=1603 log={win(workspace.engine_log(run.run_id))}"])
                    self.assertFalse(workspace.report.exists(), "the engine ran")
                    self.assertEqual(list(workspace.work.iterdir()), [], "run folder left behind")
                    self.assertTrue(name.is_symlink() or name.stat().st_nlink == 2, "the planted link is gone")

    @needs_screen
    def test_the_refusal_says_why(self):
        workspace = Workspace("planted log box")
        outside = self.outside_file(workspace)
        run = PausedRun(workspace, "engine-log", args=(), display=screen)
        try:
            os.link(outside, workspace.engine_log(run.run_id))
        finally:
            run.go()
        self.assertEqual(closed_box_text(), "A file already stands at the engine log's name; setup writes its "
                                                "log only into a new file of its own")
        self.assertEqual(run.pending.wait(30).exit_code, 1603)
        self.assertEqual(outside.read_bytes(), self.OUTSIDE_TEXT)

    def test_a_link_planted_at_the_log_after_the_engine_exits_is_not_read(self):
        # The engine exits with 1 and logs no marker; the file planted in the
        # logs' place says "newer-installed-version", which would give 1638
        # if it were read. From the Linux side the held logs can be moved
        # away, as no Windows process could.
        for given in (False, True):
            with self.subTest("caller's /LOG=, read by name" if given else "the launcher's own logs"):
                workspace = Workspace(f"log re-pointed after exit {given}")
                planted = self.outside_file(workspace)
                planted.write_bytes(b"newer-installed-version\n")
                args = ["/S"] + ([f"/LOG={win(workspace.folder / 'callers.log')}"] if given else [])
                run = PausedRun(workspace, "engine-exited", args=args, env={"STANDIN_EXIT_CODE": "1"})
                try:
                    log = workspace.folder / "callers.log" if given else workspace.engine_log(run.run_id)
                    for name in (log, Path(f"{log}.silent.log")):
                        if name.exists():
                            name.rename(f"{name}.moved")
                        name.symlink_to(planted)
                finally:
                    result = run.finish()
                # The control: a log the caller named is read by its name, as before.
                self.assertEqual(result.exit_code, 1638 if given else 1603, result.stdout)
                self.assertEqual(planted.read_bytes(), b"newer-installed-version\n")

    def test_the_logs_cannot_be_moved_or_deleted_before_the_engine_opens_them(self):
        # Held without delete sharing from their creation: nothing can be
        # renamed away and linked in their place before the engine starts.
        workspace = Workspace("logs held before the engine")
        run = PausedRun(workspace, "pinned")
        try:
            for log in (workspace.engine_log(run.run_id), workspace.companion_log(run.run_id)):
                for operation in ("rename", "delete"):
                    outcome = tamper(operation, log)
                    attempts.append(("pinned", log.name, operation, outcome))
                    self.assertEqual(outcome, ERROR_SHARING_VIOLATION, (log.name, operation))
                self.assertEqual(log.read_bytes(), b"")
        finally:
            result = run.finish()
        self.assert_completed(workspace, result)

    def test_text_appended_while_the_engine_runs_cannot_steer_the_code(self):
        # The engine holds its log open, sharing reading only, while it runs.
        workspace = Workspace("appended while running")
        run = PausedRun(workspace, "engine", env={"STANDIN_EXIT_CODE": "1"})
        try:
            log = workspace.engine_log(run.run_id)
            before = log.read_bytes()
            for operation in ("append", "overwrite"):
                outcome = tamper(operation, log, "newer-installed-version\r\n")
                attempts.append(("engine", log.name, operation, outcome))
                self.assertIn(outcome, (ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED), operation)
            self.assertEqual(log.read_bytes(), before)
        finally:
            result = run.finish()
        self.assertEqual(result.exit_code, 1603, result.stdout)

    def test_another_empty_file_at_the_companions_name_stays(self):
        # From the Linux side the held companion can be replaced once the
        # engine has ended; the removal of an empty companion takes only the
        # file the run created.
        workspace = Workspace("companion swapped")
        run = PausedRun(workspace, "engine-exited")
        try:
            companion = workspace.companion_log(run.run_id)
            companion.unlink()
            companion.write_bytes(b"")
        finally:
            result = run.finish()
        self.assertEqual(result.exit_code, 0, result.stdout)
        self.assertTrue(companion.is_file(), "another file was removed in the companion's place")

    def test_a_companion_the_engine_writes_is_kept_and_read(self):
        workspace = Workspace("companion written")
        result = runner.run(LAUNCHER, ["/S"], env_set=workspace.env(STANDIN_EXIT_CODE="1",
                                                                     STANDIN_COMPANION_TEXT="restart-required"))
        self.assertEqual(result.exit_code, 3017, result.stdout)
        (run_id,) = workspace.run_ids()
        self.assertEqual(workspace.companion_log(run_id).read_bytes(), b"restart-required")


class Links(SafetyCase):
    def decoy_folder(self, workspace: Workspace) -> Path:
        return plant_program(workspace.folder / "decoy", self.slice_bytes)

    @needs_screen
    def test_a_link_at_the_run_folders_name_is_refused(self):
        # Not silent: the box must name the link, not the generic error of
        # a name already taken ("(os error 183)") that creating the folder got.
        workspace = Workspace("link at run folder")
        workspace.logs.mkdir(parents=True)
        decoy = self.decoy_folder(workspace)
        before = files_of(decoy)
        run = PausedRun(workspace, "run-folder", args=(), display=screen,
                        env={"STANDIN_REPORT": win(workspace.folder / "decoy-report.json")})
        try:
            self.assertFalse(run.run_folder.exists())
            run.run_folder.symlink_to(decoy, target_is_directory=True)
        except BaseException:
            run.finish()
            raise
        text, result = run.finish_with_box("link-at-run-folder.png")
        named = f"{win(workspace.product)}\\work/setup-launcher\\{run.run_id}"
        self.assertEqual(text, f"The folder {named} is a link whose owner is not an administrator; "
                               "setup does not follow it")
        self.assertEqual(result.exit_code, 1603, result.stdout)
        self.assertEqual(files_of(decoy), before, "something changed in the link's target")
        self.assertFalse((workspace.folder / "decoy-report.json").exists(), "a program in the link's target ran")
        self.assertEqual(workspace.run_ids(), [run.run_id])
        self.assertEqual(workspace.stages(run.run_id), [], "milestones recorded")
        self.assertEqual(workspace.run_ended(run.run_id),
                         {"stage": "run-ended", "elapsed_ms": workspace.run_ended(run.run_id)["elapsed_ms"],
                          "native": True, "exit_code": 1603, "decided_by": "launcher-error", "error": text})
        timestamp = run.run_id.split("-")[1]
        self.assertEqual(workspace.results(),
                         [f"{timestamp} code=1603 log={win(workspace.engine_log(run.run_id))}"])
        self.assertTrue(run.run_folder.is_symlink(), "the link was removed")

    def test_the_removal_never_follows_a_run_folder_name_pointed_elsewhere(self):
        # On Windows the held folders cannot be renamed at all; from the Linux
        # side they can, so here the run folder is moved away while the engine
        # runs and a link to a folder of look-alike files put at its name.
        workspace = Workspace("re-pointed removal")
        decoy = self.decoy_folder(workspace)
        before = files_of(decoy)
        run = PausedRun(workspace, "engine")
        moved = Path(f"{run.run_folder}.moved")
        try:
            run.run_folder.rename(moved)
            run.run_folder.symlink_to(decoy, target_is_directory=True)
        finally:
            result = run.finish()
        self.assertEqual(result.exit_code, 0, result.stdout)
        self.assertEqual(files_of(decoy), before, "the removal deleted or changed files of the link's target")
        self.assertTrue(run.run_folder.is_symlink())
        # Wine removes through a handle by the name it was opened under, and
        # only while that name still leads to the same file: the moved staged
        # files and TEMP stay (Windows would remove them wherever they are).
        self.assertEqual(sorted(p.name for p in moved.iterdir()), sorted([ENGINE_NAME, SLICE_NAME, "temp"]))

    def test_the_engines_temp_is_removed_only_when_it_is_the_folder_the_run_made(self):
        # The engine's TEMP moved away from the Linux side while the engine
        # runs, and another folder made at its name: that one is not the
        # run's, and stays with what is in it.
        workspace = Workspace("replaced temp")
        run = PausedRun(workspace, "engine")
        temp = run.run_folder / "temp"
        try:
            temp.rename(run.run_folder / "temp.moved")
            temp.mkdir()
            (temp / "the user's.txt").write_bytes(b"not the run's\n")
        finally:
            result = run.finish()
        self.assertEqual(result.exit_code, 0, result.stdout)
        self.assertEqual((temp / "the user's.txt").read_bytes(), b"not the run's\n")

    def test_a_link_at_the_results_logs_name_is_not_followed(self):
        for case in ("to a file of the user's", "to no file yet", "a hard link to a file of the user's"):
            with self.subTest(case):
                workspace = Workspace(f"results log link {case}")
                workspace.logs.mkdir(parents=True)
                outside = workspace.folder / "outside.log"
                if case != "to no file yet":
                    outside.write_bytes(b"the user's own file\n")
                before = outside.read_bytes() if outside.exists() else None
                results_log = workspace.logs / "setup-results.log"
                if case.startswith("a hard link"):
                    os.link(outside, results_log)
                else:
                    results_log.symlink_to(outside)
                result = runner.run(LAUNCHER, ["/S"], env_set=workspace.env())
                self.assertEqual(result.exit_code, 0, result.stdout)
                self.assertEqual(outside.read_bytes() if outside.exists() else None, before)
                self.assertTrue(results_log.is_symlink() or results_log.stat().st_nlink == 2)
                (run_id,) = workspace.run_ids()
                self.assertEqual(workspace.stages(run_id), STAGES, "the stage log beside it is written as usual")


# The test build's pause points from the first held folder to just before
# the engine's start.
BEFORE_THE_START = ["product-held", "run-folder", "staged", "pinned", "starting"]
ENGINE_NOT_STAGED_TEXT = "The program to be started is not the installer engine this run staged"


class LinkedWorkspace(Workspace):
    """A Workspace whose LOCALAPPDATA, or whose product folder (at
    "VelmoOffice"), is a link of the user's to the folder "a", which can be
    re-pointed at the folder "b": there a program is planted under the
    engine's name where the name of this run's engine would lead."""

    def __init__(self, name: str, at: str):
        super().__init__(name)
        tree_a, tree_b = self.folder / "a", self.folder / "b"
        tree_a.mkdir()
        tree_b.mkdir()
        if at == "LOCALAPPDATA":
            self.local_app_data.rmdir()
            self.link = self.local_app_data
            self.product, self.planted_product = tree_a / "VelmoOffice", tree_b / "VelmoOffice"
        else:
            self.link = self.local_app_data / "VelmoOffice"
            self.product, self.planted_product = tree_a, tree_b
        self.link.symlink_to(tree_a, target_is_directory=True)
        # Where the run really works, whatever the link shows later.
        self.logs = self.product / "logs"
        self.work = self.product / "work" / "setup-launcher"

    def plant(self, run_id: str, slice_bytes: bytes) -> Path:
        """The other tree, laid out as the product's, with a program planted
        in this run's folder. Gives the tree."""
        (self.planted_product / "logs").mkdir(parents=True)
        plant_program(self.planted_product / "work" / "setup-launcher" / run_id, slice_bytes)
        return self.planted_product

    def re_point(self) -> None:
        self.link.unlink()
        self.link.symlink_to(self.folder / "b", target_is_directory=True)


def plant_program(folder: Path, slice_bytes: bytes) -> Path:
    """A folder of the user's holding a program under the engine's name (a
    stand-in that would write the run's report, with its own module path)
    and a slice beside it."""
    folder.mkdir(parents=True)
    shutil.copy2(TOOLS / "standin_engine.exe", folder / ENGINE_NAME)
    (folder / SLICE_NAME).write_bytes(slice_bytes)
    return folder


def files_of(folder: Path) -> dict:
    return {str(p.relative_to(folder)): sha256(p) if p.is_file() else None for p in folder.rglob("*")}


class RePointedBeforeTheStart(SafetyCase):
    def test_a_link_on_the_way_re_pointed_at_any_moment_never_starts_a_planted_program(self):
        # The link at VelmoOffice stands for one an administrator made: Wine
        # shows the user as every link's owner, so the test build claims
        # Administrators for it, and the run follows it and holds its target.
        for at in ("LOCALAPPDATA", "VelmoOffice"):
            for point in BEFORE_THE_START:
                with self.subTest(at=at, point=point):
                    workspace = LinkedWorkspace(f"re-pointed {at} at {point}", at)
                    env = {"VELMO_TEST_LINK_OWNER": "administrators"} if at == "VelmoOffice" else {}
                    run = PausedRun(workspace, point, env=env)
                    try:
                        planted = workspace.plant(run.run_id, self.slice_bytes)
                        before = files_of(planted)
                        workspace.re_point()
                    finally:
                        result = run.finish()
                    # The staged engine ran, from the folders the run held, and
                    # every path it was given and the results line shows is theirs.
                    report = self.assert_completed(workspace, result)
                    self.assertEqual(report.module_path, win(run.engine))
                    self.assertEqual(report.cwd.rstrip("\\"), win(run.run_folder))
                    self.assertEqual(report.variable("TEMP"), win(run.run_folder / "temp"))
                    self.assertEqual(report.log_path, win(workspace.engine_log(run.run_id)))
                    self.assertEqual(files_of(planted), before, "something changed in the other tree")

    @needs_screen
    def test_an_engine_path_pointed_elsewhere_is_refused_and_the_program_there_never_runs(self):
        # On Windows no folder on the engine's path can be renamed while the
        # run holds it; from the Linux side it can. At "pinned" the run folder
        # is swapped before the path is held (the path is found to lead to
        # another folder); at "starting" after, so the program there is
        # created, suspended, and its image found to be another file.
        for point in ("pinned", "starting"):
            with self.subTest(point=point):
                workspace = Workspace(f"engine path pointed elsewhere at {point}")
                run = PausedRun(workspace, point, args=(), display=screen)
                try:
                    run.run_folder.rename(f"{run.run_folder}.moved")
                    plant_program(run.run_folder, self.slice_bytes)
                    before = files_of(run.run_folder)
                except BaseException:
                    run.finish()
                    raise
                text, result = run.finish_with_box(f"engine-path-pointed-elsewhere-{point}.png")
                self.assertEqual(result.exit_code, 1603, result.stdout)
                self.assertEqual(text, ENGINE_NOT_STAGED_TEXT)
                self.assertEqual(workspace.stages(run.run_id), STAGES[:2])
                timestamp = run.run_id.split("-")[1]
                self.assertEqual(workspace.results(),
                                 [f"{timestamp} code=1603 log={win(workspace.engine_log(run.run_id))}"])
                self.assertFalse(workspace.report.exists(), "a program ran and wrote the run's report")
                self.assertEqual(files_of(run.run_folder), before, "the planted folder changed")


class StartOrder(SafetyCase):
    """The staged stand-in and every planted program leave a trace from a TLS
    callback, which the loader runs as soon as a thread of theirs is let run."""

    def test_the_engine_runs_only_after_its_image_is_checked(self):
        workspace = Workspace("suspended until checked")
        trace = workspace.folder / "tls-trace"
        run = PausedRun(workspace, "engine-created", env={"STANDIN_TLS_TRACE": win(trace)})
        try:
            time.sleep(1)
            self.assertFalse(trace.exists(), "the engine ran before its image was checked")
        finally:
            result = run.finish()
        self.assert_completed(workspace, result)
        self.assertTrue(trace.exists(), "the trace is left once the engine runs")

    @needs_screen
    def test_a_refused_program_never_runs(self):
        workspace = Workspace("refused never runs")
        trace = workspace.folder / "tls-trace"
        pauses = {point: Pause(workspace.folder / "pause", point)
                  for point in ("starting", "engine-created")}
        env = workspace.env(VELMO_TEST_PAUSE=";".join(pauses), VELMO_TEST_PAUSE_DIR=win(workspace.folder / "pause"),
                            STANDIN_TLS_TRACE=win(trace))
        pending = runner.start(TEST_HOOKS, [], env_set=env, display=screen)
        try:
            pauses["starting"].wait(pending)
            run_folder = next(workspace.work.iterdir())
            run_folder.rename(f"{run_folder}.moved")
            plant_program(run_folder, self.slice_bytes)
            pauses["starting"].release()
            pauses["engine-created"].wait(pending)
            time.sleep(1)
            self.assertFalse(trace.exists(), "the planted program ran before its image was checked")
        finally:
            for pause in pauses.values():
                pause.release()
        self.assertEqual(closed_box_text(), ENGINE_NOT_STAGED_TEXT)
        self.assertEqual(pending.wait(30).exit_code, 1603)
        self.assertFalse(trace.exists(), "the planted program ran")

    @needs_screen
    def test_a_link_put_on_the_held_path_is_refused_though_it_leads_to_the_run_folder(self):
        # Only the link check can tell: through the link the path ends at
        # the very run folder, and the image there is the staged engine.
        workspace = Workspace("link on the path")
        run = PausedRun(workspace, "pinned", args=(), display=screen)
        try:
            work = workspace.product / "work"
            work.rename(workspace.product / "work.real")
            work.symlink_to(workspace.product / "work.real", target_is_directory=True)
            text, result = run.finish_with_box("link-on-the-held-path.png")
        finally:
            run.go()
        self.assertEqual(text, ENGINE_NOT_STAGED_TEXT)
        self.assertEqual(result.exit_code, 1603)
        self.assertFalse(workspace.report.exists(), "the engine ran")


class DllSearch(unittest.TestCase):
    """A DLL named like a system DLL, beside the program, and Wine told to
    prefer a native copy of it wherever the search finds one."""

    @classmethod
    def setUpClass(cls) -> None:
        cls.downloads = fresh_folder("downloads")
        for program in (LAUNCHER, TOOLS / "dll_search_probe.exe"):
            shutil.copy2(program, cls.downloads / program.name)
        cls.planted = cls.downloads / f"{PLANTED_NAME}.dll"
        shutil.copy2(TOOLS / "planted.dll", cls.planted)
        cls.marker = Path(f"{cls.planted}.loaded")
        cls.planted_user32 = cls.downloads / f"{PLANTED_USER32}.dll"
        shutil.copy2(TOOLS / "planted.dll", cls.planted_user32)
        cls.marker_user32 = Path(f"{cls.planted_user32}.loaded")

    def run_traced(self, program: str, args: list, env_set: Optional[dict] = None) -> tuple:
        """Runs with the native override and Wine's DLL load trace; gives the
        runner's output and the trace lines. Runner.run keeps Wine quiet and
        its overrides fixed, so this starts the runner itself."""
        self.marker.unlink(missing_ok=True)
        self.marker_user32.unlink(missing_ok=True)
        env = wine_environment(prefix.path, screen.display if screen else None)
        env["WINEDLLOVERRIDES"] += f";{PLANTED_NAME},{PLANTED_USER32}=n,b"
        env["WINEDEBUG"] = "+loaddll"
        options = [item for name, value in (env_set or {}).items() for item in ("--set", f"{name}={value}")]
        argv = [WINE_LOADER, str(TOOLS / "runner.exe"), *options, win(self.downloads / program), *args]
        with contextlib.ExitStack() as stack:
            out = stack.enter_context(open(self.downloads / "stdout.txt", "w+b"))
            err = stack.enter_context(open(self.downloads / "stderr.txt", "w+b"))
            process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            window = None
            if program == LAUNCHER.name and screen is not None:
                window = screen.wait_for_window(CAPTION, timeout=30)
                if window is not None:
                    time.sleep(0.3)
                    screen.screenshot(ARTIFACTS / "planted-dll-launcher-box.png")
                    screen.press_return(window)
            try:
                process.wait(timeout=60)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
            out.seek(0)
            err.seek(0)
            stdout = out.read().decode("utf-8", "replace")
            trace = [line for line in err.read().decode("utf-8", "replace").splitlines() if ":loaddll:" in line]
        return stdout, trace, window

    def loaded_by(self, trace: list, program: str) -> list:
        """Paths of the modules loaded by the process of that program, in order."""
        loads = [re.search(r'^([0-9a-f]+):trace:loaddll:\w+ Loaded L"(.*?)" at', line) for line in trace]
        loads = [(m.group(1), m.group(2).replace("\\\\", "\\")) for m in loads if m]
        threads = {thread for thread, path in loads if path.lower().endswith("\\" + program.lower())}
        self.assertEqual(len(threads), 1, f"{program} not seen loading: {trace}")
        return [path for thread, path in loads if thread in threads]

    def test_planting_works_for_a_program_that_leaves_the_search_alone(self):
        stdout, trace, _ = self.run_traced("dll_search_probe.exe", [f"{PLANTED_NAME}.dll"])
        self.assertIn(f"loaded={win(self.planted)}", stdout)
        self.assertTrue(self.marker.is_file(), f"the planted DLL's code never ran: {stdout}")
        self.assertIn("dll_search_probe.exe", self.marker.read_text(encoding="utf-8"))

    def test_the_system_folder_restriction_skips_the_planted_dll(self):
        stdout, trace, _ = self.run_traced("dll_search_probe.exe", ["--system32-only", f"{PLANTED_NAME}.dll"])
        self.assertIn(f"loaded=C:\\windows\\system32\\{PLANTED_NAME}.dll", stdout)
        self.assertFalse(self.marker.exists(), "the planted DLL ran in spite of the restriction")

    @needs_screen
    def test_the_launcher_loads_the_system_copy_while_showing_its_box(self):
        # An empty LOCALAPPDATA fails the run at once with a box, and drawing
        # the box is what makes user32 load the DLL.
        stdout, trace, window = self.run_traced(LAUNCHER.name, [], {"LOCALAPPDATA": ""})
        self.assertIsNotNone(window, f"no box: {stdout}")
        self.assertIn("exit=1603", stdout)
        loaded = [path.lower() for path in self.loaded_by(trace, LAUNCHER.name)]
        for name, planted, marker in ((PLANTED_NAME, self.planted, self.marker),
                                      (PLANTED_USER32, self.planted_user32, self.marker_user32)):
            with self.subTest(name):
                self.assertIn(f"c:\\windows\\system32\\{name}.dll", loaded)
                self.assertNotIn(win(planted).lower(), loaded)
                self.assertFalse(marker.exists(), f"the launcher ran the planted {name}.dll")


if __name__ == "__main__":
    unittest.main()
