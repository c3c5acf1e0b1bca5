"""A LOCALAPPDATA that leads into the 64-bit system folder, however it is
spelled, under Wine.

The launcher decides on the folder it holds, not on the text: "." and ".."
in the value, a link of the user's into System32 planted from the Linux
side, and "Sysnative" (a 32-bit program's name for System32, which the
64-bit launcher sees as a plain folder name, there or not), all lead to the
same place inside SysWOW64, where the run goes on, and no Sysnative folder
is made in the Windows folder; a
value whose place inside SysWOW64 leads back into System32 ends the run
with 1603 before anything is created. Every run is silent and must end on
its own within the time-out (no box waits), and none creates anything in
System32.
"""

from __future__ import annotations

import shutil
import sys
import unittest
from pathlib import Path
from typing import Optional

sys.path.insert(0, str(Path(__file__).resolve().parent))
from layout import (BUILD, LAUNCHER, RESULT_LINE, RUNNER_EXE, STAGE_RECORD, STAGES, fresh_prefix,  # noqa: E402
                    milestone_lines, run_ended, tree)
from winetest import EngineReport, Runner, WinePrefix  # noqa: E402

ROOT = BUILD / "wine" / "test_system_folder"
PROFILE = "config\\systemprofile\\AppData\\Local"

prefix: Optional[WinePrefix] = None
runner: Optional[Runner] = None


def setUpModule() -> None:
    global prefix, runner
    prefix = fresh_prefix(ROOT)
    runner = Runner(prefix, RUNNER_EXE)


class SystemFolder(unittest.TestCase):

    def setUp(self) -> None:
        self.windows = prefix.drive_c / "windows"
        self.system32 = self.windows / "system32"
        self.syswow64 = self.windows / "syswow64"
        self.placed = self.syswow64 / PROFILE.replace("\\", "/") / "VelmoOffice"
        self.report = ROOT / "report.json"
        self.planted = []
        self.addCleanup(self.remove_planted)

    def remove_planted(self) -> None:
        for link in self.planted:
            link.unlink(missing_ok=True)
        shutil.rmtree(self.placed, ignore_errors=True)
        self.report.unlink(missing_ok=True)

    def plant_link(self, link: Path, target: Path) -> None:
        link.symlink_to(target, target_is_directory=True)
        self.planted.append(link)

    def run_silent(self, local_app_data: str):
        return runner.run(LAUNCHER, ["/VERYSILENT"], timeout_ms=60000,
                          env_set={"LOCALAPPDATA": local_app_data, "STANDIN_REPORT": WinePrefix.windows_path(self.report)})

    def test_spellings_and_a_users_link_into_system32_run_in_syswow64(self):
        user_link = prefix.user_profile() / "system-link"
        self.plant_link(user_link, self.system32)
        spellings = [
            "C:\\windows\\.\\system32\\" + PROFILE,
            "C:\\windows\\system32\\..\\system32\\" + PROFILE,
            "C:\\WINDOWS\\System32\\.\\" + PROFILE + "\\",
            WinePrefix.windows_path(user_link) + "\\" + PROFILE,
            "C:\\windows\\Sysnative\\" + PROFILE,
            # A Sysnative folder that a program made there once.
            "C:\\windows\\sysnative\\velmo-made\\" + PROFILE,
        ]
        self.addCleanup(shutil.rmtree, self.windows / "sysnative", ignore_errors=True)
        self.addCleanup(shutil.rmtree, self.syswow64 / "velmo-made", ignore_errors=True)
        for value in spellings:
            with self.subTest(value=value):
                shutil.rmtree(self.placed, ignore_errors=True)
                if "velmo-made" in value:
                    (self.windows / "sysnative" / "velmo-made").mkdir(parents=True)
                before, before_native = tree(self.system32), tree(self.windows / "sysnative")
                self.assertEqual(self.run_silent(value).exit_code, 0)
                self.assertEqual(tree(self.system32), before, "something was created in System32")
                self.assertEqual(tree(self.windows / "sysnative"), before_native, "something was made in Sysnative")
                if not before_native:
                    self.assertEqual([p.name for p in self.windows.iterdir() if p.name.lower() == "sysnative"], [],
                                     "a Sysnative folder was made in the Windows folder")
                self.assertTrue(self.report.exists(), "the engine did not run")
                temp = EngineReport.load(self.report).variable("TEMP")
                placed = "velmo-made\\" + PROFILE if "velmo-made" in value else PROFILE
                self.assertTrue(temp.lower().startswith("c:\\windows\\syswow64\\" + placed.lower()), temp)
                logs = self.syswow64 / placed.replace("\\", "/") / "VelmoOffice" / "logs"
                [stage_log] = logs.glob("setup-startup-*.jsonl")
                lines = milestone_lines(stage_log.read_text(encoding="utf-8").splitlines())
                self.assertEqual([STAGE_RECORD.fullmatch(line).group(1) for line in lines], STAGES)
                self.assertEqual(run_ended(stage_log)["exit_code"], 0)
                [line] = (logs / "setup-results.log").read_text(encoding="utf-8").splitlines(True)
                match = RESULT_LINE.fullmatch(line)
                self.assertIsNotNone(match, line)
                self.assertTrue(match.group(3).lower().startswith("c:\\windows\\syswow64\\" + placed.lower()),
                                match.group(3))
                self.report.unlink()

    def test_a_place_in_syswow64_that_leads_back_into_system32_is_refused(self):
        # The same place inside SysWOW64 is a link back into System32.
        self.plant_link(self.syswow64 / "velmo-loop", self.system32)
        before_32, before_wow = tree(self.system32), tree(self.syswow64)
        result = self.run_silent("C:\\windows\\system32\\velmo-loop\\data")
        self.assertEqual(result.exit_code, 1603)
        self.assertFalse(self.report.exists(), "the engine ran")
        self.assertEqual(tree(self.system32), before_32, "something was created in System32")
        self.assertEqual(tree(self.syswow64), before_wow, "something was created in SysWOW64")


if __name__ == "__main__":
    unittest.main()
