"""A full disk for real: LOCALAPPDATA on a small tmpfs reached as drive S:.

When the slice, or already the engine, does not fit, staging fails with
Windows error 112: the launcher exits 112, shows the box for that error
unless silent, records only "storage-ready" and a results line with
code=112, and leaves no staged byte behind. A real engine whose install
folder is on a full disk: its error box takes its default answer, Abort,
under /SUPPRESSMSGBOXES and it exits as if cancelled; the launcher reports
the failure. Needs root to mount the tmpfs.
"""

from __future__ import annotations

import os
import re
import shutil
import sys
import time
import unittest
from pathlib import Path
from typing import Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))
from layout import (ARTIFACTS, BUILD, FIXTURE_FILES, LAUNCHER, REAL_ENGINE_LAUNCHER, RESULT_LINE,  # noqa: E402
                    RUNNER_EXE, STANDIN, VARIANTS, fresh_prefix, module_screen, run_ended, small_disk, unmount, win)
from winetest import Runner, WinePrefix, Xvfb  # noqa: E402

BIG_SLICE_LAUNCHER = VARIANTS / "big-slice.exe"
BIG_SLICE = BUILD / "payload" / "big-slice.bin"
ROOT = BUILD / "wine" / "test_disk_full"

CAPTION = "Nuvarel安装"
PAGE = 4096
EARLIER_LINE = "1700000000000000000 code=0 log=S:\\VelmoOffice\\logs\\setup-1-1700000000000000000.log\n"

screen: Optional[Xvfb] = None
prefix: Optional[WinePrefix] = None
runner: Optional[Runner] = None


def setUpModule() -> None:
    global screen, prefix, runner
    if os.geteuid() != 0:
        raise unittest.SkipTest("mounting a small tmpfs needs root")
    if shutil.which("Xvfb") is None or shutil.which("xdotool") is None:
        raise unittest.SkipTest("Xvfb and xdotool are needed to see the message box")
    for disk in (ROOT / "disks").glob("*"):
        unmount(disk)
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    screen = module_screen()
    prefix = fresh_prefix(ROOT, display=screen)
    runner = Runner(prefix, RUNNER_EXE)


def pages(size: int) -> int:
    return -(-size // PAGE)


def used_bytes(mount_point: Path) -> int:
    stats = os.statvfs(mount_point)
    return (stats.f_blocks - stats.f_bfree) * stats.f_frsize


class DiskFull(unittest.TestCase):
    def small_disk(self, name: str, size: int):
        """A tmpfs of size bytes, seen as S: while the block runs, unmounted after."""
        return small_disk(prefix, ROOT / "disks" / name, size)

    def test_staging_on_a_full_disk_fails_with_112_and_leaves_nothing(self):
        engine_size = STANDIN.stat().st_size
        cases = [
            # name, launcher, disk size, box shown
            ("slice-does-not-fit", BIG_SLICE_LAUNCHER, (pages(engine_size) + 64) * PAGE, True),
            ("engine-does-not-fit", LAUNCHER, max(16, pages(engine_size) // 2) * PAGE, False),
        ]
        self.assertGreater(BIG_SLICE.stat().st_size, cases[0][2], "the big slice fits the disk")
        for name, exe, size, box in cases:
            with self.subTest(name), self.small_disk(name, size) as disk:
                logs = disk / "VelmoOffice" / "logs"
                logs.mkdir(parents=True)
                # An earlier run's results log: its page has room for one more
                # line, which a new file on the full disk would not get.
                (logs / "setup-results.log").write_text(EARLIER_LINE, encoding="utf-8")
                env = {"LOCALAPPDATA": "S:\\"}
                if box:
                    result = self.run_with_box(name, exe, env)
                else:
                    result = runner.run(exe, ["/S"], env_set=env, display=screen)
                self.assertEqual(result.exit_code, 112)

                [stage_log] = logs.glob("setup-startup-*.jsonl")
                run_id = re.fullmatch(r"setup-startup-(.*)\.jsonl", stage_log.name).group(1)
                record = stage_log.read_text(encoding="utf-8")
                self.assertIsNotNone(
                    re.fullmatch(r'\{"stage":"storage-ready","elapsed_ms":(0|[1-9][0-9]*),"native":true\}\n.*\n', record),
                    record)
                ended = run_ended(stage_log)
                self.assertEqual((ended["exit_code"], ended["decided_by"]), (112, "launcher-error"))
                self.assertTrue(ended["error"].endswith("(os error 112)"), ended)
                earlier, line = (logs / "setup-results.log").read_text(encoding="utf-8").splitlines(True)
                self.assertEqual(earlier, EARLIER_LINE)
                match = RESULT_LINE.fullmatch(line)
                self.assertIsNotNone(match, line)
                self.assertEqual(match.group(1), run_id.split("-")[1])
                self.assertEqual(match.group(2), "112")
                run_folders = disk / "VelmoOffice" / "work" / "setup-launcher"
                self.assertEqual(list(run_folders.iterdir()), [])
                # Only the small logs hold pages now: no staged byte is left.
                self.assertLess(used_bytes(disk), 16 * PAGE)

    def test_real_engine_installing_onto_a_full_disk_fails(self):
        largest = max(p.stat().st_size for p in FIXTURE_FILES.rglob("*") if p.is_file())
        local_appdata = ROOT / "cases" / "install-disk-full"
        local_appdata.mkdir(parents=True)
        with self.small_disk("install-disk-full", pages(largest) // 2 * PAGE) as disk, screen.watch() as watch:
            result = runner.run(REAL_ENGINE_LAUNCHER, ["/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                       "/DIR=S:\\Install"],
                                env_set={"LOCALAPPDATA": win(local_appdata), "VELMO_FIXTURE_OUTCOME": ""},
                                display=screen)
            self.assertFalse((disk / "Install" / "unins000.exe").exists())
        self.assertEqual(watch.appeared, {}, "no window became visible")
        logs = local_appdata / "VelmoOffice" / "logs"
        [engine_log] = [p for p in logs.glob("setup-*.log") if p.name != "setup-results.log"]
        log = engine_log.read_bytes().decode("utf-8", "replace")
        self.assertRegex(log, r"Defaulting to Abort for suppressed message box \(Abort/Retry/Ignore\):"
                              r"(.|\n)*User canceled the installation process\.")
        # Wine words the error "Write fault", which holds no disk-full marker:
        # 1603, fatal error during installation, and not the user's 1602.
        self.assertEqual(result.exit_code, 1603, log[-2000:])
        [line] = (logs / "setup-results.log").read_text(encoding="utf-8").splitlines(True)
        self.assertEqual(RESULT_LINE.fullmatch(line).group(2), "1603")

    def run_with_box(self, name: str, exe: Path, env: dict):
        pending = runner.start(exe, [], env_set=env, display=screen)
        window = screen.wait_for_window(CAPTION, timeout=30)
        if window is None:
            self.fail(f"no message box; the launcher exited {pending.wait(60).exit_code}")
        try:
            self.assertEqual(screen.window_name(window), CAPTION)
            time.sleep(0.3)  # let the box finish drawing before the capture
            screen.screenshot(ARTIFACTS / f"message-box-{name}.png")
        finally:
            screen.press_return(window)
        self.assertTrue(screen.window_gone(CAPTION, timeout=15), "the box stayed open")
        return pending.wait(30)


if __name__ == "__main__":
    unittest.main()
