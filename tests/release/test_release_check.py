"""The release check (scripts/release-check.sh), as the release recipe runs
it: the launcher carrying each engine version's fixture installs silently
under Wine and is uninstalled again; the one whose slice has a byte changed
fails it with the launcher's exit code and the engine's own words. Each run
makes its scratch folder in a folder of its own, which the check leaves
empty."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "wine"))
from layout import BUILD, BUILD_ENGINE_VERSION, RUNNER_EXE, SOURCE, VARIANTS, template_prefix  # noqa: E402

VERSIONS = ["6.4.1", "6.3.1", "6.2.0", "6.0.5"]


def launcher(kind: str, version: str) -> Path:
    suffix = "" if version == BUILD_ENGINE_VERSION else f"-{version}"
    return VARIANTS / f"{kind}{suffix}" / "VelmoOffice-Setup.exe"


class ReleaseCheck(unittest.TestCase):

    def test_installs_and_uninstalls_each_engine_and_fails_a_changed_slice(self):
        work = Path(tempfile.mkdtemp(prefix="velmo-release-check-test-", dir=BUILD))
        template = template_prefix()
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        cases = [(f"real engine {version}", launcher("real-engine", version), 0) for version in VERSIONS]
        cases.append(("a slice with a byte changed", launcher("real-engine-changed-slice", BUILD_ENGINE_VERSION), 1))

        def check(case):
            name, exe, _ = case
            scratch = work / name.replace(" ", "-")
            scratch.mkdir()
            env = {**{key: value for key, value in os.environ.items()
                      if not key.startswith(("WINE", "DISPLAY", "VELMO_RELEASE_CHECK"))},
                   "VELMO_RELEASE_CHECK_DIR": str(scratch), "VELMO_WINE_TEMPLATE": str(template)}
            done = subprocess.run([str(SOURCE / "scripts" / "release-check.sh"), str(exe), str(RUNNER_EXE)],
                                  env=env, capture_output=True, text=True, timeout=900)
            return done, list(scratch.iterdir())

        with ThreadPoolExecutor(len(cases)) as pool:
            results = list(pool.map(check, cases))
        for (name, exe, status), (done, left) in zip(cases, results):
            with self.subTest(name):
                said = done.stdout + done.stderr
                self.assertEqual(done.returncode, status, said)
                self.assertEqual(left, [], "the check's scratch folder is removed")
                if status == 0:
                    self.assertIn("VelmoOffice-Setup.exe installed silently: exit code 0", done.stdout)
                    self.assertIn("VelmoOffice-Setup.exe uninstalled silently: NuvarelFixture_is1", done.stdout)
                else:
                    self.assertIn("the silent install ended with exit code 1603, not 0 or 3010", done.stderr)
                    self.assertIn("code=1603", done.stderr)
                    self.assertIn("Source file corrupted: SHA-256 hash mismatch", done.stderr)


if __name__ == "__main__":
    unittest.main()
