"""Configuring refuses a payload that cannot make a launcher to ship.

Each case configures a throwaway build folder (configure only, no build)
with the inputs of a mistake a release engineer can make, and reads what
CMake said: a signed or release build without a real engine, slice or
engine name, or configured again without them, by hand or by its build (so
never with the files or the name of an earlier configure, an earlier
product's); a signed build without a numeric SOURCE_DATE_EPOCH; an engine
that is not a Windows program, or a program that is not an Inno Setup 6
setup (the stand-in, the compiler's own second stage, a setup cut short,
with a damaged loader table or setup data, with setup data of another Inno
Setup, or of a format this build does not read); a slice without a slice
signature, of another engine, or that is not what the engine's setup data
says (another compiler's, one cut short, one with a byte changed); a setup
that needs more than its one slice (DiskSliceSize below the setup's size,
SlicesPerDisk=2), with only its first slice copied into a clean folder; an
engine name the launcher refuses at run time; a slice given for a one-file
setup, and none for a setup whose files are in a slice. And that the good
inputs configure: the disk-spanned fixture of each of the four compilers
the build fetches, its slice checked file by file; the one-file fixture
with VELMO_SLICE_FILE=NONE, whose launcher is then built without the slice
and engine-name resources; the stand-ins, saying so.

The build folder of the test command, a launcher not to ship, has no
release record.
"""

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
from layout import (BUILD, BUILD_ENGINE_VERSION, ENGINE_NAME, ENGINE_STEM, LAUNCHER, SLICE_NAME,  # noqa: E402
                    SOURCE, STANDIN, TEST_SLICE)

ONE_SLICE = ["DiskSpanning=yes", "DiskSliceSize=max", "SlicesPerDisk left at 1"]
STAND_IN = ["embeds the stand-in engine", "embeds the stand-in slice"]
NOT_A_SETUP = "is not an Inno Setup 6 setup"
# The setup data version each compiler writes, as measured, and the hash of
# its files.
DATA_VERSIONS = {"6.4.1": "6.4.0.1", "6.3.1": "6.3.0", "6.2.0": "6.1.0", "6.0.5": "6.0.0"}
HASHES = {"6.4.1": "SHA-256", "6.3.1": "SHA-1", "6.2.0": "SHA-1", "6.0.5": "SHA-1"}
NOT_ITS_SLICE = "is not the slice of VELMO_ENGINE_FILE"
EPOCH = "1766188800"
LOADER_TABLE_ID = b"rDlPtS\xcd\xe6\xd7\x7b\x0b\x2a"
# The stand-ins of the configured folder itself, by their place in it.
OWN_STANDIN, OWN_TEST_SLICE = "/tools/standin_engine.exe", "/payload/test-slice.bin"


def fixture_dir(version: str, kind: str = "fixture") -> Path:
    return BUILD / (kind if version == BUILD_ENGINE_VERSION else f"{kind}-{version}")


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

        def setup_folder(name: str, engine: bytes, slices: dict) -> Path:
            """An engine as product.exe in a folder of its own, with slices
            as {name: bytes}; the engine's path."""
            folder = inputs / name
            folder.mkdir()
            (folder / "product.exe").write_bytes(engine)
            for slice_name, data in slices.items():
                (folder / slice_name).write_bytes(data)
            return folder / "product.exe"

        engine, own = cls.engine.read_bytes(), {"product-1.bin": cls.slice.read_bytes()}
        # Slices of the fixture's setup beside it under other names: of
        # another setup, or of SlicesPerDisk=2's naming.
        cls.per_disk_a = setup_folder("per-disk-a", engine, {"product-1a.bin": own["product-1.bin"]})
        cls.others = setup_folder("others", engine, {**own, **{name: own["product-1.bin"] for name in (
            "product-2.bin", "product-1b.bin", "product-old-1.bin", "p-2.bin", "product-2.bin.old")}})
        # An engine cut short, as by an interrupted copy, and one with a
        # byte of its loader table changed; each beside the fixture's slice.
        cls.cut_short = setup_folder("cut-short", engine[:-4096], own)
        table = engine.index(LOADER_TABLE_ID)
        damaged = bytearray(engine)
        damaged[table + 16] ^= 0x01
        cls.damaged_table = setup_folder("damaged-table", bytes(damaged), own)
        # Setup data of another Inno Setup than 6, of a 6.x this build does
        # not read, and with a byte of its compressed header changed (the
        # loader table's CRC covers none of them).
        setup_data = int.from_bytes(engine[table + 32:][:4], "little")

        def with_setup_data(name: str, at: int, data: bytes) -> Path:
            changed = bytearray(engine)
            changed[setup_data + at:setup_data + at + len(data)] = data
            return setup_folder(name, bytes(changed), own)

        cls.other_version = with_setup_data("other-version", 0, b"Inno Setup Setup Data (5.5.7) (u)".ljust(64, b"\0"))
        cls.unknown_format = with_setup_data("unknown-format", 0, b"Inno Setup Setup Data (6.5.0)".ljust(64, b"\0"))
        cls.damaged_data = with_setup_data("damaged-data", 64 + 9 + 100, bytes([engine[setup_data + 173] ^ 0x01]))
        # The one-file setup with a slice beside it.
        cls.one_file_with_slice = setup_folder("one-file", cls.one_file.read_bytes(), own)
        # What a CI step's copy of the engine and its -1.bin into a clean
        # folder gives, for a setup of two slices and one of two slices a
        # disk (its -1a.bin renamed -1.bin), of every compiler.
        cls.first_of_two, cls.renamed_a = {}, {}
        for version in DATA_VERSIONS:
            spanning, paired = fixture_dir(version, "fixture-spanning"), fixture_dir(version, "fixture-paired")
            cls.first_of_two[version] = setup_folder(f"first-of-two-{version}", (spanning / ENGINE_NAME).read_bytes(),
                                                     {"product-1.bin": (spanning / SLICE_NAME).read_bytes()})
            cls.renamed_a[version] = setup_folder(
                f"renamed-a-{version}", (paired / ENGINE_NAME).read_bytes(),
                {"product-1.bin": (paired / f"{ENGINE_STEM}-1a.bin").read_bytes()})
        # Slices that are not what their engine's setup data says, each as
        # <stem>-1.bin beside it: another compiler's, one cut to 31,000
        # bytes (its size field as it was), one with a byte changed.
        cls.other_compilers = {
            ("6.4.1", "6.3.1"): setup_folder("6.3.1-slice", engine, {"product-1.bin": (
                fixture_dir("6.3.1") / SLICE_NAME).read_bytes()}),
            ("6.2.0", "6.4.1"): setup_folder("6.4.1-slice", (fixture_dir("6.2.0") / ENGINE_NAME).read_bytes(), own),
        }
        cls.cut = setup_folder("cut", engine, {"product-1.bin": own["product-1.bin"][:31000]})
        cls.changed = {version: setup_folder(f"changed-{version}", (fixture_dir(version) / ENGINE_NAME).read_bytes(), {
            "product-1.bin": (fixture_dir(version) / "changed-byte" / SLICE_NAME).read_bytes()})
            for version in DATA_VERSIONS}
        cls.count = 0

    def configure(self, preset: str, variables: dict, again: tuple = None, env: dict = None) -> subprocess.CompletedProcess:
        """Configures a new build folder, and a second time if `again` is
        (preset or None, variables): None configures it as the build does when
        a payload or CMake file changed, from its cache alone. env is set for
        both; SOURCE_DATE_EPOCH is EPOCH unless env says otherwise (None: unset)."""
        PayloadGuards.count += 1
        folder = self.work / f"build-{PayloadGuards.count}"
        base = {name: value for name, value in os.environ.items()
                if not name.startswith("VELMO_") and name != "SOURCE_DATE_EPOCH"}
        base["SOURCE_DATE_EPOCH"] = EPOCH
        for name, value in (env or {}).items():
            if value is None:
                base.pop(name, None)
            else:
                base[name] = value
        for preset, given in [(preset, variables)] + ([again] if again is not None else []):
            args = ["cmake", "-S", str(SOURCE), "-B", str(folder)] + (["--preset", preset] if preset else [])
            args += [f"-D{name}={value}" for name, value in given.items()]
            done = subprocess.run(args, env=base, capture_output=True, encoding="utf-8", errors="replace",
                                  timeout=300)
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
        real = {"VELMO_ENGINE_FILE": self.engine, "VELMO_SLICE_FILE": self.slice, "VELMO_ENGINE_NAME": ENGINE_NAME}
        sign = {"VELMO_SIGN": "ON", "VELMO_SIGN_CERT": self.work / "cert.pem", "VELMO_SIGN_KEY": self.work / "key.pem"}
        older = fixture_dir("6.3.1") / ENGINE_NAME

        def beside(engine: Path) -> dict:
            return {**real, "VELMO_ENGINE_FILE": engine, "VELMO_SLICE_FILE": engine.with_name("product-1.bin")}

        # (case, preset, variables, (preset, variables) of a second configure
        #  or None, environment or None, texts the refusal holds, texts it must not)
        table = [
            ("release without engine, slice and name", "release", {}, None, None,
             ["release build", "must carry a real engine, its slice and the engine's name", "-DVELMO_ENGINE_FILE=",
              "-DVELMO_SLICE_FILE=", "-DVELMO_ENGINE_NAME="], []),
            ("signed without engine, slice and name", "windows", sign, None, None,
             ["signed launcher (VELMO_SIGN=ON)", "-DVELMO_ENGINE_FILE=", "-DVELMO_SLICE_FILE=",
              "-DVELMO_ENGINE_NAME="], []),
            ("release without slice", "release", {**real, "VELMO_SLICE_FILE": ""}, None, None,
             ["-DVELMO_SLICE_FILE=", "or NONE"], ["-DVELMO_ENGINE_FILE=", "-DVELMO_ENGINE_NAME="]),
            ("signed without engine", "windows", {**sign, **real, "VELMO_ENGINE_FILE": ""}, None, None,
             ["-DVELMO_ENGINE_FILE="], ["-DVELMO_SLICE_FILE=", "-DVELMO_ENGINE_NAME="]),
            ("release without the engine name", "release", {**real, "VELMO_ENGINE_NAME": ""}, None, None,
             ["-DVELMO_ENGINE_NAME=", "not the test stand-ins or an earlier product's"],
             ["-DVELMO_ENGINE_FILE=", "-DVELMO_SLICE_FILE="]),
            ("release configured again with the next engine alone", "release", real,
             ("release", {"VELMO_ENGINE_FILE": older}), None, ["given at every configure", "-DVELMO_SLICE_FILE="],
             ["-DVELMO_ENGINE_FILE="]),
            ("release configured again, without the preset, with the next engine alone", "release", real,
             (None, {"VELMO_ENGINE_FILE": older}), None, ["given at every configure", "-DVELMO_SLICE_FILE="],
             ["-DVELMO_ENGINE_FILE="]),
            ("a second product in the same build folder, its engine name not given", "release",
             {**real, "VELMO_ENGINE_NAME": "quillmark.exe"}, ("release", {**real, "VELMO_ENGINE_NAME": ""}), None,
             ["-DVELMO_ENGINE_NAME="], ["-DVELMO_ENGINE_FILE=", "-DVELMO_SLICE_FILE="]),
            ("signed configured again by its build", "windows", {**sign, **real}, (None, {}), None,
             ["signed launcher (VELMO_SIGN=ON)", "-DVELMO_ENGINE_FILE=", "-DVELMO_SLICE_FILE=",
              "-DVELMO_ENGINE_NAME="], []),
            *[(f"signed with SOURCE_DATE_EPOCH {said}", "windows", {**sign, **real}, None,
               {"SOURCE_DATE_EPOCH": value}, ["takes its signing time from SOURCE_DATE_EPOCH, which " + said,
                                              "export SOURCE_DATE_EPOCH, the release's time in whole seconds"], [])
              for value, said in ((None, "is not set"), ("", "is empty"), ("yesterday", 'is "yesterday"'))],
            ("release with a SOURCE_DATE_EPOCH that is no number", "release", real, None,
             {"SOURCE_DATE_EPOCH": "2025-12-20"}, ['SOURCE_DATE_EPOCH is "2025-12-20"', "or unset it"], []),
            ("engine that is text", "windows", {**real, "VELMO_ENGINE_FILE": self.text}, None, None,
             [f"VELMO_ENGINE_FILE {self.text} is not a Windows program", *ONE_SLICE], []),
            ("engine with MZ and no PE header", "release", {**real, "VELMO_ENGINE_FILE": self.mz_only}, None, None,
             [f"VELMO_ENGINE_FILE {self.mz_only} is not a Windows program", *ONE_SLICE], []),
            ("engine that is missing", "windows", {**real, "VELMO_ENGINE_FILE": self.work / "missing.exe"}, None, None,
             [f"VELMO_ENGINE_FILE {self.work / 'missing.exe'} is not a file", *ONE_SLICE], []),
            ("a program that is not a setup", "release", {**real, "VELMO_ENGINE_FILE": STANDIN}, None, None,
             [f"VELMO_ENGINE_FILE {STANDIN} {NOT_A_SETUP}", "without the loader table", "RT_RCDATA 11111"], []),
            ("the compiler's second stage, which an uninstaller is made of", "windows",
             {**sign, **real, "VELMO_ENGINE_FILE": self.setup_e32}, None, None,
             [f"VELMO_ENGINE_FILE {self.setup_e32} {NOT_A_SETUP}", "RT_RCDATA 11111"], []),
            ("a setup cut short", "release", beside(self.cut_short), None, None,
             [f"VELMO_ENGINE_FILE {self.cut_short} {NOT_A_SETUP}: it is cut short"], []),
            ("a damaged loader table", "release", beside(self.damaged_table), None, None,
             [f"{NOT_A_SETUP}: it has a damaged loader table"], []),
            ("damaged setup data", "release", beside(self.damaged_data), None, None,
             [f"VELMO_ENGINE_FILE {self.damaged_data} {NOT_A_SETUP}: it has damaged setup data",
              "does not match its CRC-32"], []),
            ("a setup of another Inno Setup than 6", "release", beside(self.other_version), None, None,
             [f"{NOT_A_SETUP}: it is a setup of another Inno Setup than 6: "
              "its setup data is \"Inno Setup Setup Data (5.5.7) (u)\""], []),
            ("setup data of a format this build does not read", "release", beside(self.unknown_format), None, None,
             [f"VELMO_ENGINE_FILE {self.unknown_format} has setup data \"Inno Setup Setup Data (6.5.0)\", a format "
              "this build does not read (it reads 6.0.0 (u), 6.1.0 (u), 6.3.0 and 6.4.0.1",
              "nothing proves that its slice is the one it reads"], []),
            ("slice without a slice signature", "release", {**real, "VELMO_SLICE_FILE": self.no_signature}, None, None,
             [f"VELMO_SLICE_FILE {self.no_signature} does not begin with a slice signature", *ONE_SLICE], []),
            ("engine given as the slice", "windows", {**real, "VELMO_SLICE_FILE": self.engine}, None, None,
             [f"VELMO_SLICE_FILE {self.engine} does not begin with a slice signature"], []),
            ("the slice of another compile, from its own folder", "release", {**real, "VELMO_ENGINE_FILE": older},
             None, None, [f"VELMO_SLICE_FILE {self.slice} {NOT_ITS_SLICE} {older}", f"{older.parent}/{SLICE_NAME}"], []),
            ("the stand-in slice with a real engine", "release", {**real, "VELMO_SLICE_FILE": TEST_SLICE}, None, None,
             [f"VELMO_SLICE_FILE {TEST_SLICE} {NOT_ITS_SLICE} {self.engine}"], []),
            ("the first slice of a disk of two, under its own name", "release",
             {**real, "VELMO_ENGINE_FILE": self.per_disk_a, "VELMO_SLICE_FILE": self.per_disk_a.with_name(
                 "product-1a.bin")}, None, None, [f"product-1a.bin {NOT_ITS_SLICE}", "product-1.bin", *ONE_SLICE], []),
            *[(f"the {slice_version} slice beside the {engine_version} engine, named and placed as its own",
               "release", beside(engine), None, None,
               [f"VELMO_SLICE_FILE {engine.with_name('product-1.bin')} {NOT_ITS_SLICE} {engine}: it holds",
                "where the setup data places the chunk of file 2 of 3, not a chunk signature",
                "another compiler's"], [])
              for (engine_version, slice_version), engine in self.other_compilers.items()],
            ("a slice cut to 31,000 bytes", "release", beside(self.cut), None, None,
             [f"{NOT_ITS_SLICE} {self.cut}: it holds 31000 bytes, and its size field (bytes 8 to 11) says "
              f"{self.slice.stat().st_size}", "Invalid slice header"], []),
            *[(f"a slice of Inno Setup {version} with a byte changed", "release", beside(engine), None, None,
               [f"{NOT_ITS_SLICE} {engine}: it holds file 3 of 3", f"with the {HASHES[version]} ",
                "and the setup data says"], [])
              for version, engine in self.changed.items()],
            *[(f"the -1.bin alone of a two-slice setup of Inno Setup {version}", "windows", beside(engine), None,
               None, [f"VELMO_ENGINE_FILE {engine} keeps its files in 2 slices (product-1.bin to product-2.bin)",
                      "asks for <engine stem>-2.bin", "Setup Needs the Next Disk", "DiskSliceSize=max",
                      "compile into an empty folder"], [])
              for version, engine in self.first_of_two.items()],
            *[(f"the -1a.bin of two slices a disk renamed -1.bin, of Inno Setup {version}", "release", beside(engine),
               None, None, [f"VELMO_ENGINE_FILE {engine} names its slices as a setup of 2 slices a disk does "
                            "(product-1a.bin, product-1b.bin; SlicesPerDisk=2 in its [Setup] section)",
                            "asks for <engine stem>-1a.bin", "SlicesPerDisk left at 1", "DiskSliceSize=max"], [])
              for version, engine in self.renamed_a.items()],
            *[(f"engine name {name!r}", "windows", {**real, "VELMO_ENGINE_NAME": name}, None, None,
               [f"VELMO_ENGINE_NAME \"{name}\" is a name the launcher refuses at run time",
                "Invalid installer engine name", reason, "is at most 113 UTF-16 units long"], [])
              for name, reason in (
                  ("VelmoOffice-1.2.7", "does not end in .exe"), ("SETUP.EXE", "does not end in .exe"),
                  (".ex", "does not end in .exe"), ("sub/setup.exe", "holds a /, : or \\"),
                  ("sub\\setup.exe", "holds a /, : or \\"),
                  ("C:setup.exe", "holds a /, : or \\"), ("t" * 240 + ".exe", "longer than 113 UTF-16 units"),
                  ("con.exe", "a Windows device name"), ("LPT1.setup.exe", "a Windows device name"),
                  ("tar?wick.exe", "refuses in a file name (\"Invalid name\")"),
                  ("tar\"wick.exe", "refuses in a file name (\"Invalid name\")"),
                  ("tar|wick.exe", "refuses in a file name (\"Invalid name\")"),
                  ("tab\twick.exe", "a control character"))],
            ("an engine name that is not UTF-8", "release", {**real, "VELMO_ENGINE_NAME": os.fsdecode(b"Setup\xff.exe")},
             None, None, ["it is not UTF-8 text (invalid utf-8 sequence of 1 bytes from index 5)"], []),
            ("a slice for a setup that carries its own files", "release", beside(self.one_file_with_slice), None, None,
             ["carries its own files (it was compiled without DiskSpanning)", "-DVELMO_SLICE_FILE=NONE"], []),
            ("no slice for a setup whose files are in one", "release", {**real, "VELMO_SLICE_FILE": "NONE"}, None, None,
             ["VELMO_SLICE_FILE=NONE, but VELMO_ENGINE_FILE", "keeps its files in a slice",
              "compiled with DiskSpanning=yes"], []),
            ("no slice with the stand-in engine", "windows", {"VELMO_SLICE_FILE": "NONE"}, None, None,
             ["VELMO_SLICE_FILE=NONE is for an engine that carries its own files"], []),
        ]
        for (case, *_, said, unsaid), done in zip(table, self.configure_all([row[1:5] for row in table])):
            with self.subTest(case):
                self.assertNotEqual(done.returncode, 0, done.said[-2000:])
                self.assertIn("CMake Error", done.said)
                for text in said:
                    self.assertIn(" ".join(text.split()), done.said)
                for text in unsaid:
                    self.assertNotIn(" ".join(text.split()), done.said)

    def test_accepted_inputs(self):
        name = {"VELMO_ENGINE_NAME": ENGINE_NAME}
        # (case, preset, variables, texts said, stand-in messages expected,
        #  the launcher's resources: (engine, slice) files, None for none)
        table = [
            *[(f"release with the disk-spanned setup of Inno Setup {version}", "release",
               {"VELMO_ENGINE_FILE": fixture_dir(version) / ENGINE_NAME,
                "VELMO_SLICE_FILE": fixture_dir(version) / SLICE_NAME, **name},
               [f"Inno Setup setup data {data_version} (\"Inno Setup Setup Data ({data_version})",
                "its files are in a slice (DiskSpanning=yes)",
                f"it holds the 3 files the engine's setup data places in it, each at its place with the "
                f"{HASHES[version]} the setup data gives"], [],
               (fixture_dir(version) / ENGINE_NAME, fixture_dir(version) / SLICE_NAME))
              for version, data_version in DATA_VERSIONS.items()],
            ("release with the one-file setup and NONE, no engine name needed", "release",
             {"VELMO_ENGINE_FILE": self.one_file, "VELMO_SLICE_FILE": "NONE"},
             [f"Inno Setup setup data {DATA_VERSIONS[BUILD_ENGINE_VERSION]}",
              "carries its own files (no DiskSpanning)", "stages the engine as setup.exe"], [], (self.one_file, None)),
            ("signed with the one-file setup and NONE", "windows",
             {"VELMO_SIGN": "ON", "VELMO_SIGN_CERT": self.work / "cert.pem", "VELMO_SIGN_KEY": self.work / "key.pem",
              "VELMO_ENGINE_FILE": self.one_file, "VELMO_SLICE_FILE": "NONE"}, [], [], (self.one_file, None)),
            ("slices beside it that the setup does not need, of other setups or under other names", "release",
             {"VELMO_ENGINE_FILE": self.others, "VELMO_SLICE_FILE": self.others.with_name("product-1.bin"), **name},
             ["it holds the 3 files"], [], (self.others, self.others.with_name("product-1.bin"))),
            ("an engine name with spaces, further dots, Chinese letters and a device name inside", "release",
             {"VELMO_ENGINE_FILE": self.engine, "VELMO_SLICE_FILE": self.slice,
              "VELMO_ENGINE_NAME": "Nuvarel 安装 1.2 con.exe"}, [], [], (self.engine, self.slice)),
            ("the stand-ins", "windows", {}, [], STAND_IN, (OWN_STANDIN, OWN_TEST_SLICE)),
            ("a program that is not a setup, in a build not to ship", "windows",
             {"VELMO_ENGINE_FILE": STANDIN, "VELMO_SLICE_FILE": ""},
             [NOT_A_SETUP, "not a launcher to ship"], STAND_IN[1:], (STANDIN, OWN_TEST_SLICE)),
            ("another slice than the engine's, in a build not to ship", "windows",
             {"VELMO_ENGINE_FILE": self.engine, "VELMO_SLICE_FILE": TEST_SLICE},
             [f"VELMO_SLICE_FILE {TEST_SLICE} {NOT_ITS_SLICE}", "not a launcher to ship"], [],
             (self.engine, TEST_SLICE)),
            ("a slice with a byte changed, in a build not to ship", "windows",
             {"VELMO_ENGINE_FILE": self.changed["6.4.1"],
              "VELMO_SLICE_FILE": self.changed["6.4.1"].with_name("product-1.bin")},
             [f"{NOT_ITS_SLICE} {self.changed['6.4.1']}: it holds file 3 of 3", "not a launcher to ship"], [],
             (self.changed["6.4.1"], self.changed["6.4.1"].with_name("product-1.bin"))),
            ("setup data of a format this build does not read, in a build not to ship", "windows",
             {"VELMO_ENGINE_FILE": self.unknown_format, "VELMO_SLICE_FILE": self.unknown_format.with_name(
                 "product-1.bin")}, ["a format this build does not read", "not a launcher to ship"], [],
             (self.unknown_format, self.unknown_format.with_name("product-1.bin"))),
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

    def test_a_launcher_not_to_ship_has_no_release_record(self):
        self.assertTrue(LAUNCHER.is_file())
        self.assertFalse((LAUNCHER.parent / "VelmoOffice-Setup.release.json").exists())


if __name__ == "__main__":
    unittest.main()
