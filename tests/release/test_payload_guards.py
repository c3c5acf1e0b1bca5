"""Configuring refuses a payload that cannot make a launcher to ship.

Each case configures a throwaway build folder (configure only, no build)
with the inputs of a mistake a release engineer can make, and reads what
CMake said: a signed or release build without a real engine or slice, or
configured again without them, by hand or by its build (so never with the
files of an earlier configure); an engine that is not a Windows
program, or a program that is not an Inno Setup 6 setup (the stand-in, the
compiler's own second stage, a setup cut short, with a damaged loader table
or with setup data of another Inno Setup); a slice without a slice signature, of another engine, or one of
several; an engine name the launcher refuses at run time; a slice given for
a one-file setup, and none for a setup whose files are in a slice. And that
the good inputs configure: the disk-spanned fixture of each of the four
compilers the build fetches, saying its setup data version; the one-file
fixture with VELMO_SLICE_FILE=NONE, whose launcher is then built without the
slice and engine-name resources; the stand-ins, saying so.

The release record the default build wrote beside its launcher is checked
against the files it names.
"""

from __future__ import annotations

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "wine"))
from layout import (BUILD, BUILD_ENGINE_VERSION, ENGINE_NAME, LAUNCHER, SLICE_NAME, SOURCE,  # noqa: E402
                    STANDIN, TEST_SLICE, VERSION)

ONE_SLICE = ["DiskSpanning=yes", "DiskSliceSize=max"]
STAND_IN = ["embeds the stand-in engine", "embeds the stand-in slice"]
NOT_A_SETUP = "is not an Inno Setup 6 setup"
# The setup data version each compiler writes, as measured.
DATA_VERSIONS = {"6.4.1": "6.4.0.1", "6.3.1": "6.3.0", "6.2.0": "6.1.0", "6.0.5": "6.0.0"}
LOADER_TABLE_ID = b"rDlPtS\xcd\xe6\xd7\x7b\x0b\x2a"
# The stand-ins of the configured folder itself, by their place in it.
OWN_STANDIN, OWN_TEST_SLICE = "/tools/standin_engine.exe", "/payload/test-slice.bin"


def fixture_dir(version: str) -> Path:
    return BUILD / ("fixture" if version == BUILD_ENGINE_VERSION else f"fixture-{version}")


def sha256(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


class PayloadGuards(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="velmo-guards-"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        inputs = cls.work / "inputs"
        inputs.mkdir()
        cls.engine = fixture_dir(BUILD_ENGINE_VERSION) / ENGINE_NAME
        cls.slice = fixture_dir(BUILD_ENGINE_VERSION) / SLICE_NAME
        cls.one_file = BUILD / "fixture-one-file" / ENGINE_NAME
        cls.setup_e32 = BUILD / "innosetup" / "package" / "bin" / "Setup.e32"
        cls.text = inputs / "notes.exe"
        cls.text.write_text("a text file under a program's name\n")
        # "MZ" and a DOS header whose PE offset leads to no "PE\0\0".
        cls.mz_only = inputs / "dos.exe"
        cls.mz_only.write_bytes(b"MZ" + bytes(58) + (64).to_bytes(4, "little") + b"NE\0\0" + bytes(64))
        cls.no_signature = inputs / "product-1.bin"
        cls.no_signature.write_bytes(b"idskc32\x1a" + cls.slice.read_bytes()[8:])

        def setup_folder(name: str, engine: bytes, *slices: str) -> Path:
            """The fixture's engine as product.exe in a folder of its own, with copies of its slice."""
            folder = inputs / name
            folder.mkdir()
            (folder / "product.exe").write_bytes(engine)
            for slice_name in slices:
                shutil.copy2(cls.slice, folder / slice_name)
            return folder

        engine = cls.engine.read_bytes()
        # SlicesPerDisk=2 names the slices -1a.bin, -1b.bin; DiskSliceSize below max gives -2.bin.
        cls.spanned = {name: setup_folder(name, engine, *slices) for name, slices in {
            "two-slices": ["product-1.bin", "product-2.bin"],
            "per-disk-a": ["product-1a.bin"],
            "per-disk-ab": ["product-1.bin", "product-1b.bin"],
            "old-beside": ["product-1.bin", "product-old-1.bin"],
            "others": ["product-1.bin", "p-2.bin", "product-2.bin.old", "other-2.bin"],
        }.items()}
        # An engine cut short, as by an interrupted copy, and one with a
        # byte of its loader table changed; each beside the fixture's slice.
        cls.cut_short = setup_folder("cut-short", engine[:-4096], "product-1.bin") / "product.exe"
        at = engine.index(LOADER_TABLE_ID) + 16
        damaged = bytearray(engine)
        damaged[at] ^= 0x01
        cls.damaged_table = setup_folder("damaged-table", bytes(damaged), "product-1.bin") / "product.exe"
        # Setup data of another Inno Setup than 6 (the loader table's CRC does not cover it).
        setup_data = int.from_bytes(engine[engine.index(LOADER_TABLE_ID) + 32:][:4], "little")
        other = bytearray(engine)
        other[setup_data:setup_data + 64] = b"Inno Setup Setup Data (5.5.7) (u)".ljust(64, b"\0")
        cls.other_version = setup_folder("other-version", bytes(other), "product-1.bin") / "product.exe"
        # The one-file setup with a slice beside it.
        cls.one_file_with_slice = setup_folder("one-file", cls.one_file.read_bytes(), "product-1.bin") / "product.exe"
        cls.count = 0

    def configure(self, preset: str, variables: dict, again: tuple = None) -> subprocess.CompletedProcess:
        """Configures a new build folder, and a second time if `again` is
        (preset or None, variables): None configures it as the build does when
        a payload or CMake file changed, from its cache alone."""
        PayloadGuards.count += 1
        folder = self.work / f"build-{PayloadGuards.count}"
        env = {name: value for name, value in os.environ.items() if not name.startswith("VELMO_")}
        for preset, given in [(preset, variables)] + ([again] if again is not None else []):
            args = ["cmake", "-S", str(SOURCE), "-B", str(folder)] + (["--preset", preset] if preset else [])
            args += [f"-D{name}={value}" for name, value in given.items()]
            done = subprocess.run(args, env=env, capture_output=True, text=True, timeout=300)
        # CMake wraps its messages; the texts are compared with single spaces.
        done.said = " ".join((done.stdout + done.stderr).split())
        rc = folder / "payload" / "launcher.rc"
        done.resources = rc.read_text(encoding="utf-8") if rc.exists() else ""
        shutil.rmtree(folder, ignore_errors=True)
        return done

    def configure_all(self, table: list) -> list:
        with ThreadPoolExecutor(4) as pool:
            return list(pool.map(lambda case: self.configure(*case), table))

    def test_refusals(self):
        real = {"VELMO_ENGINE_FILE": self.engine, "VELMO_SLICE_FILE": self.slice}
        sign = {"VELMO_SIGN": "ON", "VELMO_SIGN_CERT": self.work / "cert.pem", "VELMO_SIGN_KEY": self.work / "key.pem"}
        older = fixture_dir("6.3.1") / ENGINE_NAME

        def spanned(folder: str, slice_name: str) -> dict:
            return {"VELMO_ENGINE_FILE": self.spanned[folder] / "product.exe",
                    "VELMO_SLICE_FILE": self.spanned[folder] / slice_name}

        # (case, preset, variables, (preset, variables) of a second configure
        #  or None, texts the refusal holds, texts it must not)
        table = [
            ("release without engine and slice", "release", {}, None,
             ["release build", "must carry a real engine and its slice", "-DVELMO_ENGINE_FILE=",
              "-DVELMO_SLICE_FILE="], []),
            ("signed without engine and slice", "windows", sign, None,
             ["signed launcher (VELMO_SIGN=ON)", "-DVELMO_ENGINE_FILE=", "-DVELMO_SLICE_FILE="], []),
            ("release without slice", "release", {"VELMO_ENGINE_FILE": self.engine}, None,
             ["-DVELMO_SLICE_FILE=", "or NONE"], ["-DVELMO_ENGINE_FILE="]),
            ("signed without engine", "windows", {**sign, "VELMO_SLICE_FILE": self.slice}, None,
             ["-DVELMO_ENGINE_FILE="], ["-DVELMO_SLICE_FILE="]),
            ("release configured again with the next engine alone", "release", real,
             ("release", {"VELMO_ENGINE_FILE": older}), ["given at every configure", "-DVELMO_SLICE_FILE="],
             ["-DVELMO_ENGINE_FILE="]),
            ("release configured again, without the preset, with the next engine alone", "release", real,
             (None, {"VELMO_ENGINE_FILE": older}), ["given at every configure", "-DVELMO_SLICE_FILE="],
             ["-DVELMO_ENGINE_FILE="]),
            ("signed configured again by its build", "windows", {**sign, **real}, (None, {}),
             ["signed launcher (VELMO_SIGN=ON)", "-DVELMO_ENGINE_FILE=", "-DVELMO_SLICE_FILE="], []),
            ("engine that is text", "windows", {**real, "VELMO_ENGINE_FILE": self.text}, None,
             [f"VELMO_ENGINE_FILE {self.text} is not a Windows program", *ONE_SLICE], []),
            ("engine with MZ and no PE header", "release", {**real, "VELMO_ENGINE_FILE": self.mz_only}, None,
             [f"VELMO_ENGINE_FILE {self.mz_only} is not a Windows program", *ONE_SLICE], []),
            ("engine that is missing", "windows", {**real, "VELMO_ENGINE_FILE": self.work / "missing.exe"}, None,
             [f"VELMO_ENGINE_FILE {self.work / 'missing.exe'} is not a file", *ONE_SLICE], []),
            ("a program that is not a setup", "release", {**real, "VELMO_ENGINE_FILE": STANDIN}, None,
             [f"VELMO_ENGINE_FILE {STANDIN} {NOT_A_SETUP}", "without the loader table", "RT_RCDATA 11111"], []),
            ("the compiler's second stage, which an uninstaller is made of", "windows",
             {**sign, **real, "VELMO_ENGINE_FILE": self.setup_e32}, None,
             [f"VELMO_ENGINE_FILE {self.setup_e32} {NOT_A_SETUP}", "RT_RCDATA 11111"], []),
            ("a setup cut short", "release", {"VELMO_ENGINE_FILE": self.cut_short,
                                              "VELMO_SLICE_FILE": self.cut_short.with_name("product-1.bin")}, None,
             [f"VELMO_ENGINE_FILE {self.cut_short} {NOT_A_SETUP}: it is cut short"], []),
            ("a damaged loader table", "release",
             {"VELMO_ENGINE_FILE": self.damaged_table,
              "VELMO_SLICE_FILE": self.damaged_table.with_name("product-1.bin")}, None,
             [f"{NOT_A_SETUP}: it has a damaged loader table"], []),
            ("a setup of another Inno Setup than 6", "release",
             {"VELMO_ENGINE_FILE": self.other_version,
              "VELMO_SLICE_FILE": self.other_version.with_name("product-1.bin")}, None,
             [f"{NOT_A_SETUP}: it is a setup of another Inno Setup than 6: "
              "its setup data is \"Inno Setup Setup Data (5.5.7) (u)\""], []),
            ("slice without a slice signature", "release", {**real, "VELMO_SLICE_FILE": self.no_signature}, None,
             [f"VELMO_SLICE_FILE {self.no_signature} does not begin with a slice signature", *ONE_SLICE], []),
            ("engine given as the slice", "windows", {**real, "VELMO_SLICE_FILE": self.engine}, None,
             [f"VELMO_SLICE_FILE {self.engine} does not begin with a slice signature"], []),
            ("the slice of another compile", "release", {**real, "VELMO_ENGINE_FILE": older}, None,
             [f"VELMO_SLICE_FILE {self.slice} is not the slice of VELMO_ENGINE_FILE {older}",
              f"{older.parent}/{SLICE_NAME}"], []),
            ("the stand-in slice with a real engine", "release", {**real, "VELMO_SLICE_FILE": TEST_SLICE}, None,
             [f"VELMO_SLICE_FILE {TEST_SLICE} is not the slice of VELMO_ENGINE_FILE {self.engine}"], []),
            ("one slice of two", "windows", spanned("two-slices", "product-1.bin"), None,
             ["product-1.bin is not the only slice of its setup (product-2.bin is beside it)", *ONE_SLICE,
              "SlicesPerDisk=1"], []),
            ("the first slice of a disk of two", "release", spanned("per-disk-a", "product-1a.bin"), None,
             ["product-1a.bin is not the slice of VELMO_ENGINE_FILE", "product-1.bin", *ONE_SLICE], []),
            ("a second slice of the first disk beside it", "release", spanned("per-disk-ab", "product-1.bin"), None,
             ["(product-1b.bin is beside it)", "SlicesPerDisk=1"], []),
            ("another setup's slice that starts with the stem", "release", spanned("old-beside", "product-1.bin"),
             None, ["(product-old-1.bin is beside it)", "compile into an empty folder"], []),
            *[(f"engine name {name!r}", "windows", {**real, "VELMO_ENGINE_NAME": name}, None,
               [f"VELMO_ENGINE_NAME \"{name}\" is a name the launcher refuses at run time",
                "Invalid installer engine name"], [])
              for name in ("VelmoOffice-1.2.7", "SETUP.EXE", "sub/setup.exe", "sub\\setup.exe", "C:setup.exe",
                           ".ex")],
            ("an engine name that is not UTF-8", "release", {**real, "VELMO_ENGINE_NAME": os.fsdecode(b"Setup\xff.exe")},
             None, ["VELMO_ENGINE_NAME is not UTF-8 text"], []),
            ("a slice for a setup that carries its own files", "release",
             {"VELMO_ENGINE_FILE": self.one_file_with_slice,
              "VELMO_SLICE_FILE": self.one_file_with_slice.with_name("product-1.bin")}, None,
             ["carries its own files (it was compiled without DiskSpanning)", "-DVELMO_SLICE_FILE=NONE"], []),
            ("no slice for a setup whose files are in one", "release", {**real, "VELMO_SLICE_FILE": "NONE"}, None,
             ["VELMO_SLICE_FILE=NONE, but VELMO_ENGINE_FILE", "keeps its files in a slice",
              "compiled with DiskSpanning=yes"], []),
            ("no slice with the stand-in engine", "windows", {"VELMO_SLICE_FILE": "NONE"}, None,
             ["VELMO_SLICE_FILE=NONE is for an engine that carries its own files"], []),
        ]
        for (case, *_, said, unsaid), done in zip(table, self.configure_all([row[1:4] for row in table])):
            with self.subTest(case):
                self.assertNotEqual(done.returncode, 0, done.said[-2000:])
                self.assertIn("CMake Error", done.said)
                for text in said:
                    self.assertIn(text, done.said)
                for text in unsaid:
                    self.assertNotIn(text, done.said)

    def test_accepted_inputs(self):
        # (case, preset, variables, texts said, stand-in messages expected,
        #  the launcher's resources: (engine, slice) files, None for none)
        table = [
            *[(f"release with the disk-spanned setup of Inno Setup {version}", "release",
               {"VELMO_ENGINE_FILE": fixture_dir(version) / ENGINE_NAME,
                "VELMO_SLICE_FILE": fixture_dir(version) / SLICE_NAME},
               [f"Inno Setup setup data {data_version} (\"Inno Setup Setup Data ({data_version})",
                "its files are in a slice (DiskSpanning=yes)"], [],
               (fixture_dir(version) / ENGINE_NAME, fixture_dir(version) / SLICE_NAME))
              for version, data_version in DATA_VERSIONS.items()],
            ("release with the one-file setup and NONE", "release",
             {"VELMO_ENGINE_FILE": self.one_file, "VELMO_SLICE_FILE": "NONE"},
             [f"Inno Setup setup data {DATA_VERSIONS[BUILD_ENGINE_VERSION]}",
              "carries its own files (no DiskSpanning)", "stages the engine as setup.exe"], [], (self.one_file, None)),
            ("signed with the one-file setup and NONE", "windows",
             {"VELMO_SIGN": "ON", "VELMO_SIGN_CERT": self.work / "cert.pem", "VELMO_SIGN_KEY": self.work / "key.pem",
              "VELMO_ENGINE_FILE": self.one_file, "VELMO_SLICE_FILE": "NONE"}, [], [], (self.one_file, None)),
            ("slices of other setups, and names that only start like its own", "release",
             {"VELMO_ENGINE_FILE": self.spanned["others"] / "product.exe",
              "VELMO_SLICE_FILE": self.spanned["others"] / "product-1.bin"}, [], [],
             (self.spanned["others"] / "product.exe", self.spanned["others"] / "product-1.bin")),
            ("an engine name with spaces, further dots and Chinese letters", "release",
             {"VELMO_ENGINE_FILE": self.engine, "VELMO_SLICE_FILE": self.slice,
              "VELMO_ENGINE_NAME": "Nuvarel 安装 1.2.exe"}, [], [], (self.engine, self.slice)),
            ("the stand-ins", "windows", {}, [], STAND_IN, (OWN_STANDIN, OWN_TEST_SLICE)),
            ("a program that is not a setup, in a build not to ship", "windows",
             {"VELMO_ENGINE_FILE": STANDIN, "VELMO_SLICE_FILE": ""},
             [NOT_A_SETUP, "not a launcher to ship"], STAND_IN[1:], (STANDIN, OWN_TEST_SLICE)),
            ("another slice than the engine's, in a build not to ship", "windows",
             {"VELMO_ENGINE_FILE": self.engine, "VELMO_SLICE_FILE": TEST_SLICE},
             [f"VELMO_SLICE_FILE {TEST_SLICE} is not the slice of VELMO_ENGINE_FILE", "not a launcher to ship"], [],
             (self.engine, TEST_SLICE)),
            ("a real engine and the stand-in slice", "windows", {"VELMO_ENGINE_FILE": self.engine}, [], STAND_IN[1:],
             (self.engine, OWN_TEST_SLICE)),
        ]
        for (case, _, _, said, stand_ins, (engine, slice_file)), done in zip(
                table, self.configure_all([(row[1], row[2]) for row in table])):
            with self.subTest(case):
                self.assertEqual(done.returncode, 0, done.said[-2000:])
                self.assertNotIn("CMake Error", done.said)
                for text in said:
                    self.assertIn(text, done.said)
                for text in STAND_IN:
                    (self.assertIn if text in stand_ins else self.assertNotIn)(text, done.said)
                resources = dict(line.split(" RCDATA ", 1) for line in done.resources.splitlines()
                                 if " RCDATA " in line)
                self.assertTrue(resources["IDR_ENGINE"].endswith(f'{engine}"'), resources)
                if slice_file is None:
                    self.assertNotIn("IDR_ENGINE_SLICE", resources)
                    self.assertNotIn("IDR_ENGINE_NAME", resources)
                else:
                    self.assertTrue(resources["IDR_ENGINE_SLICE"].endswith(f'{slice_file}"'), resources)
                    self.assertIn("IDR_ENGINE_NAME", resources)
        self.assertTrue(self.slice.read_bytes().startswith(b"idska32\x1a"), "the compiler's slice signature")
        self.assertTrue(TEST_SLICE.read_bytes().startswith(b"idskb32\x1a"), "the stand-in's slice signature")

    def test_release_record_names_what_the_launcher_carries(self):
        record = json.loads((LAUNCHER.parent / "VelmoOffice-Setup.release.json").read_text(encoding="utf-8"))
        for entry, path in (("launcher", LAUNCHER), ("engine", STANDIN), ("slice", TEST_SLICE)):
            self.assertEqual(record[entry], {"file": path.name, "size": path.stat().st_size, "sha256": sha256(path)})
        self.assertIsNone(record["engine_data_version"], "the stand-in is no Inno Setup setup")
        self.assertEqual((record["engine_name"], record["product_version"]), (ENGINE_NAME, VERSION))
        # The commit the launcher was linked at: HEAD then, this repository's;
        # none only for sources outside a git checkout.
        in_git = subprocess.run(["git", "-C", str(SOURCE), "rev-parse", "--verify", "HEAD"],
                                capture_output=True, text=True).returncode == 0
        if not in_git:
            self.assertIsNone(record["commit"])
            return
        self.assertIsNotNone(record["commit"])
        kind = subprocess.run(["git", "-C", str(SOURCE), "cat-file", "-t", record["commit"]],
                              capture_output=True, text=True)
        self.assertEqual((kind.stdout.strip(), len(record["commit"])), ("commit", 40))


if __name__ == "__main__":
    unittest.main()
