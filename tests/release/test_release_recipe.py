"""The README's release recipe, run as written with the compiled fixture.

Step 1's [Setup] lines are those of tests/engine/fixture.iss, and the build
compiled it into the two files the step names. Steps 2 and 3 run as shell
commands, taken from the README, in a copy of the sources with those files
in dist/; only the README's stand-ins for a release engineer's own files are
replaced: the certificate and key by a throwaway pair, the system's list of
roots by that certificate, and the typed password comes on standard input.
The launcher the recipe built must verify, and install under Wine.
"""

from __future__ import annotations

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "wine"))
from layout import (BUILD, ENGINE_NAME, ENGINE_STEM, FIXTURE_DIR, FIXTURE_FILES, RUNNER_EXE,  # noqa: E402
                    SLICE_NAME, SOURCE, fresh_prefix, module_screen, win)
from winetest import Runner  # noqa: E402

PASSWORD = "throwaway-recipe-password"
ROOT = BUILD / "wine" / "test_release_recipe"


def recipe_blocks() -> list:
    """(language, text) of each code block of the README's release recipe."""
    readme = (SOURCE / "README.md").read_text(encoding="utf-8")
    section = re.search(r"^## Release recipe\n(.*?)^## ", readme, re.MULTILINE | re.DOTALL)
    assert section, "README.md has no release recipe"
    blocks = re.findall(r"^( *)```(\w*)\n(.*?)^\1```", section.group(1), re.MULTILINE | re.DOTALL)
    return [(language, textwrap.dedent(text)) for _, language, text in blocks]


def replace_once(text: str, old: str, new: str) -> str:
    assert text.count(old) == 1, f"the recipe should name {old!r} once"
    return text.replace(old, new)


class ReleaseRecipeTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="velmo-recipe-"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)

    def test_setup_lines_are_the_fixtures(self):
        [setup] = [text for language, text in recipe_blocks() if language == "ini"]
        fixture = (SOURCE / "tests" / "engine" / "fixture.iss").read_text(encoding="utf-8").splitlines()
        lines = setup.splitlines()
        self.assertEqual(lines[0], "[Setup]")
        for line in lines[1:]:
            if line.startswith("OutputBaseFilename="):
                self.assertEqual(line, f"OutputBaseFilename={ENGINE_STEM}")
                self.assertIn("OutputBaseFilename={#EngineStem}", fixture)
            else:
                self.assertIn(line, fixture)
        self.assertTrue((FIXTURE_DIR / ENGINE_NAME).is_file() and (FIXTURE_DIR / SLICE_NAME).is_file())

    def test_recipe_builds_a_signed_launcher_that_installs(self):
        tree = self.work / "src"
        listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                                cwd=SOURCE, check=True, capture_output=True).stdout
        for name in filter(None, listed.decode().split("\0")):
            if (SOURCE / name).is_file():
                (tree / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(SOURCE / name, tree / name)
        (tree / "dist").mkdir()
        for name in (ENGINE_NAME, SLICE_NAME):
            shutil.copy2(FIXTURE_DIR / name, tree / "dist" / name)

        cert, key = self.work / "chain.pem", self.work / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:3072", "-sha256", "-days", "2",
                        "-subj", "/CN=Velmo Recipe Test", "-keyout", str(key), "-out", str(cert),
                        "-addext", "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature",
                        "-passout", "env:RECIPE_KEY_PASSWORD"],
                       env=dict(os.environ, RECIPE_KEY_PASSWORD=PASSWORD), check=True, capture_output=True)

        shell = "\n".join(text for language, text in recipe_blocks() if language == "")
        shell = replace_once(shell, "/secure/codesign-chain.pem", str(cert))
        shell = replace_once(shell, "/secure/codesign-key.pem", str(key))
        shell = replace_once(shell, "-CAfile /etc/ssl/certs/ca-certificates.crt", f"-CAfile {cert}")
        git_dir = subprocess.run(["git", "rev-parse", "--absolute-git-dir"], cwd=SOURCE, check=True,
                                 capture_output=True, text=True).stdout.strip()
        env = {name: value for name, value in os.environ.items()
               if not name.startswith(("VELMO_", "SOURCE_DATE_EPOCH"))}
        env.update(GIT_DIR=git_dir, CMAKE_BUILD_PARALLEL_LEVEL=env.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count())))
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", shell], cwd=tree, env=env, input=PASSWORD + "\n",
                              capture_output=True, text=True, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout[-3000:] + done.stderr[-3000:])
        self.assertNotIn(PASSWORD, done.stdout + done.stderr)

        built = tree / "build" / "release" / "VelmoOffice-Setup.exe"
        self.assertIn("Signature verification: ok", done.stdout)
        digest = hashlib.sha256(built.read_bytes()).hexdigest()
        self.assertIn(f"{digest}  build/release/VelmoOffice-Setup.exe", done.stdout)
        self.assertNotIn(PASSWORD, (tree / "build" / "release" / "CMakeCache.txt").read_text())

        screen = module_screen()
        prefix = fresh_prefix(ROOT, display=screen)
        runner = Runner(prefix, RUNNER_EXE)
        local, install = self.work / "LocalAppData", self.work / "Nuvarel Fixture"
        local.mkdir()
        result = runner.run(built, ["/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/DIR=" + win(install)],
                            env_set={"LOCALAPPDATA": win(local)}, display=screen, wait_seconds=120)
        self.assertEqual(result.exit_code, 0)
        for name in ("readme.txt", "velmo.dat", "docs/Getting Started.txt"):
            self.assertEqual((install / name).read_bytes(), (FIXTURE_FILES / name).read_bytes(), name)
        self.assertTrue((install / "unins000.exe").is_file())
        [line] = (local / "VelmoOffice" / "logs" / "setup-results.log").read_text().splitlines()
        self.assertRegex(line, r"^[0-9]+ code=0 log=")


if __name__ == "__main__":
    unittest.main()
