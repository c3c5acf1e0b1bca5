"""The release engineers' recipe (docs/release-engineers.md), run as written, on a product of its own.

The product is tests/release/recipe_product.iss, not the engine fixture,
with the recipe's [Setup] lines added below its own; its files are written
here: two languages, components, a task and a data file of 6 MiB. The
recipe's shell blocks run as they are written, in a copy of the sources;
only the recipe's stand-ins for a release engineer's own files are replaced:
the setup script by the product's, the certificate and key by a throwaway
pair, the system's list of roots by that certificate, and the typed password
comes on standard input. The compiler's tarball that the build fetched is put
where the recipe fetches it, so that the recipe's fetch checks and unpacks it
without the network (and fetches it when it is not there).

The launcher the recipe built must verify, carry the compiled engine and
slice, pass the recipe's own release check, install the product under Wine
with a language, components and a task chosen, and uninstall it again.
"""

from __future__ import annotations

import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path


sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "wine"))
from layout import (ARTIFACTS, BUILD, ENGINE_STEM, RUNNER_EXE, SHIPPED_ENGINE_NAME, SOURCE, VERSION,  # noqa: E402
                    embedded, fresh_prefix, module_screen, template_prefix, tree, wait_for, win)
from winetest import Runner  # noqa: E402

PASSWORD = "throwaway-recipe-password"
ROOT = BUILD / "wine" / "test_release_recipe"
PRODUCT_SCRIPT = SOURCE / "tests" / "release" / "recipe_product.iss"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\NuvarelRecipeProduct_is1"
DATA_SIZE = 6 * 1024 * 1024
SILENT = ["/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"]
IDR_ENGINE, IDR_ENGINE_SLICE = 101, 104


def recipe_blocks() -> list:
    """(language, text) of each code block of the release engineers' recipe."""
    guide = (SOURCE / "docs" / "release-engineers.md").read_text(encoding="utf-8")
    section = re.search(r"^## Release recipe\n(.*?)(?=^## |\Z)", guide, re.MULTILINE | re.DOTALL)
    assert section, "docs/release-engineers.md has no release recipe"
    blocks = re.findall(r"^( *)```(\w*)\n(.*?)^\1```", section.group(1), re.MULTILINE | re.DOTALL)
    return [(language, textwrap.dedent(text)) for _, language, text in blocks]


def replace_once(text: str, old: str, new: str) -> str:
    assert text.count(old) == 1, f"the recipe should name {old!r} once"
    return text.replace(old, new)


def write_product(folder: Path, setup_lines: list) -> dict:
    """The product's script and files in folder; gives its files by name."""
    script = PRODUCT_SCRIPT.read_text(encoding="utf-8")
    script = replace_once(script, "\n[Setup]\n", "\n[Setup]\n" + "".join(f"{line}\n" for line in setup_lines))
    files = {
        "files/app.txt": b"Nuvarel Recipe Product 3.1.4\r\n",
        "files/readme-en.txt": b"Read me first.\r\n",
        "files/readme-de.txt": b"Bitte zuerst lesen.\r\n",
        "files/docs/Manual.txt": b"The manual.\r\n",
        "files/samples/First Sample.txt": b"A sample.\r\n",
        # Incompressible, so that the slice holds megabytes too.
        "data/product.dat": random.Random(3141).randbytes(DATA_SIZE),
    }
    for name, data in files.items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_bytes(data)
    (folder / "setup.iss").write_text(script, encoding="utf-8")
    return files


class ReleaseRecipeTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="velmo-recipe-"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)

    def test_recipe_wraps_a_product_of_its_own_that_installs_and_uninstalls(self):
        [(_, setup)] = [block for block in recipe_blocks() if block[0] == "ini"]
        setup_lines = setup.splitlines()
        self.assertEqual(setup_lines[0], "[Setup]")
        [stem] = [line.split("=", 1)[1] for line in setup_lines if line.startswith("OutputBaseFilename=")]
        self.assertNotEqual(stem, ENGINE_STEM, "the recipe shows that the base name is free")
        product = self.work / "product"
        files = write_product(product, setup_lines[1:])

        source = self.work / "src"
        listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                                cwd=SOURCE, check=True, capture_output=True).stdout
        for name in filter(None, listed.decode().split("\0")):
            if (SOURCE / name).is_file():
                (source / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(SOURCE / name, source / name)
        for fetched in (BUILD / "innosetup").glob("innosetup-*.tgz"):
            (source / "build" / "innosetup").mkdir(parents=True, exist_ok=True)
            shutil.copy2(fetched, source / "build" / "innosetup" / fetched.name)

        cert, key = self.work / "chain.pem", self.work / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:3072", "-sha256", "-days", "2",
                        "-subj", "/CN=Velmo Recipe Test", "-keyout", str(key), "-out", str(cert),
                        "-addext", "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature",
                        "-passout", "env:RECIPE_KEY_PASSWORD"],
                       env=dict(os.environ, RECIPE_KEY_PASSWORD=PASSWORD), check=True, capture_output=True)

        shell = "\n".join(text for language, text in recipe_blocks() if language == "sh")
        shell = replace_once(shell, "/path/to/product/setup.iss", str(product / "setup.iss"))
        shell = replace_once(shell, "/secure/codesign-chain.pem", str(cert))
        shell = replace_once(shell, "/secure/codesign-key.pem", str(key))
        shell = replace_once(shell, "-CAfile /etc/ssl/certs/ca-certificates.crt", f"-CAfile {cert}")
        git_dir = subprocess.run(["git", "rev-parse", "--absolute-git-dir"], cwd=SOURCE, check=True,
                                 capture_output=True, text=True).stdout.strip()
        env = {name: value for name, value in os.environ.items()
               if not name.startswith(("VELMO_", "SOURCE_DATE_EPOCH", "WINE", "DISPLAY"))}
        env.update(GIT_DIR=git_dir, CMAKE_BUILD_PARALLEL_LEVEL=env.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count())))
        # Not the recipe's: its compiler's prefix copies the build's template instead of taking 1.3 GB.
        env["VELMO_WINE_TEMPLATE"] = str(template_prefix())
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", shell], cwd=source, env=env, input=PASSWORD + "\n",
                              capture_output=True, text=True, timeout=900)
        self.assertEqual(done.returncode, 0, done.stdout[-3000:] + done.stderr[-3000:])
        self.assertNotIn(PASSWORD, done.stdout + done.stderr)

        dist = source / "dist"
        self.assertEqual(sorted(p.name for p in dist.iterdir()), [f"{stem}-1.bin", f"{stem}.exe"])
        built = source / "build" / "release" / "VelmoOffice-Setup.exe"
        self.assertIn("Signature verification: ok", done.stdout)
        digest = hashlib.sha256(built.read_bytes()).hexdigest()
        self.assertIn(f"{digest}  build/release/VelmoOffice-Setup.exe", done.stdout)
        self.assertNotIn(PASSWORD, (source / "build" / "release" / "CMakeCache.txt").read_text())
        self.assertEqual(embedded(built, IDR_ENGINE), (dist / f"{stem}.exe").read_bytes())
        self.assertEqual(embedded(built, IDR_ENGINE_SLICE), (dist / f"{stem}-1.bin").read_bytes())
        self.assertGreater((dist / f"{stem}-1.bin").stat().st_size, DATA_SIZE)
        # The release record beside it names the signed launcher, what it carries and what it was built from.
        record = json.loads((built.parent / "VelmoOffice-Setup.release.json").read_text(encoding="utf-8"))
        for entry, path in (("launcher", built), ("engine", dist / f"{stem}.exe"), ("slice", dist / f"{stem}-1.bin")):
            self.assertEqual(record[entry], {"file": path.name, "size": path.stat().st_size,
                                             "sha256": hashlib.sha256(path.read_bytes()).hexdigest()}, entry)

        def git(*args: str) -> str:
            return subprocess.run(["git", *args], env=env, cwd=source, check=True, capture_output=True,
                                  text=True).stdout.strip()

        epoch = git("log", "-1", "--format=%ct")
        self.assertEqual({name: record[name] for name in ("engine_data_version", "engine_name", "product_version",
                                                         "commit", "local_changes", "source_date_epoch")},
                         {"engine_data_version": "6.4.0.1", "engine_name": SHIPPED_ENGINE_NAME,
                          "product_version": VERSION, "commit": git("rev-parse", "HEAD"),
                          "local_changes": bool(git("status", "--porcelain", "--untracked-files=no")),
                          "source_date_epoch": int(epoch)})
        self.assertIn("Inno Setup setup data 6.4.0.1", done.stdout)
        self.assertIn("it holds the 6 files the engine's setup data places in it, each at its place with the "
                      "SHA-256 the setup data gives", " ".join(done.stdout.split()))
        # The recipe's release check installed and uninstalled it.
        self.assertIn("VelmoOffice-Setup.exe installed silently: exit code 0", done.stdout)
        self.assertIn("VelmoOffice-Setup.exe uninstalled silently: NuvarelRecipeProduct_is1", done.stdout)

        screen = module_screen()
        prefix = fresh_prefix(ROOT, display=screen)
        runner = Runner(prefix, RUNNER_EXE)
        local, install = self.work / "LocalAppData", self.work / "Nuvarel Recipe Product"
        local.mkdir()

        def run_watched(exe: Path, args: list, label: str, **options) -> int:
            with screen.watch() as watch:
                pending = runner.start(exe, args, display=screen, wait_seconds=300, **options)
                while not pending.done() and not watch.appeared:
                    pending.wait_briefly()
                if watch.appeared:
                    ARTIFACTS.mkdir(parents=True, exist_ok=True)
                    picture = screen.screenshot(ARTIFACTS / f"release-recipe-{label}.png")
                    prefix.restart()
                    self.fail(f"a window appeared during the {label}: {watch.appeared}; see {picture}")
                return pending.wait().exit_code

        code = run_watched(built, [*SILENT, "/LANG=german", "/COMPONENTS=main,data", "/TASKS=samples",
                                   "/DIR=" + win(install)], "install", env_set={"LOCALAPPDATA": win(local)})
        self.assertEqual(code, 0)
        logs = local / "VelmoOffice" / "logs"
        [line] = (logs / "setup-results.log").read_text(encoding="utf-8").splitlines()
        self.assertRegex(line, r"^[0-9]+ code=0 log=")
        engine_log = (logs / line.split(" log=", 1)[1].rsplit("\\", 1)[1]).read_text(encoding="utf-8-sig")
        self.assertIn("Recipe product: language german", engine_log)
        self.assertEqual(tree(install), sorted(["app.txt", "product.dat", "readme.txt", "samples",
                                                "samples/First Sample.txt", "unins000.dat", "unins000.exe"]))
        expected = {"app.txt": "files/app.txt", "readme.txt": "files/readme-de.txt", "product.dat": "data/product.dat",
                    "samples/First Sample.txt": "files/samples/First Sample.txt"}
        for installed, written in expected.items():
            self.assertEqual((install / installed).read_bytes(), files[written], installed)
        self.assertEqual(tree(local / "VelmoOffice" / "work" / "setup-launcher"), [])
        key = prefix.reg_query(UNINSTALL_KEY)
        self.assertIsNotNone(key, "the uninstaller is registered")
        self.assertEqual(key["UninstallString"], f'"{win(install / "unins000.exe")}"')

        # The uninstaller returns at once and goes on from a copy of itself.
        self.assertEqual(run_watched(install / "unins000.exe", SILENT, "uninstall"), 0)
        wait_for(lambda: not install.exists(), 60, "the uninstaller to remove the install folder")
        wait_for(lambda: prefix.reg_query(UNINSTALL_KEY) is None, 30, "the uninstaller to unregister")


if __name__ == "__main__":
    unittest.main()
