"""Authenticode signing of the launcher: sign, verify, install, tamper; and
a signed release built from a checkout of its own, rebuilt bit for bit from
its release record, signed anew with another certificate, and leaving no
launcher or record after a refused configure or a failed build."""

import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "wine"))
import winetest  # noqa: E402
from layout import (BUILD, ENGINE_NAME, FIXTURE_DIR, LAUNCHER, RUNNER_EXE, SLICE_NAME, SOURCE,  # noqa: E402
                    template_prefix)

PASSWORD = "throwaway-test-password"
EPOCH = "1766188800"
GIT_ENV = {"GIT_CONFIG_GLOBAL": os.devnull, "GIT_CONFIG_NOSYSTEM": "1", "GIT_AUTHOR_NAME": "Velmo Test",
           "GIT_AUTHOR_EMAIL": "test@example.invalid", "GIT_COMMITTER_NAME": "Velmo Test",
           "GIT_COMMITTER_EMAIL": "test@example.invalid"}


def run(args, env=None, check=True, cwd=None):
    return subprocess.run(args, env=env, check=check, capture_output=True, text=True, cwd=cwd)


def make_certificate(folder: pathlib.Path, name: str, password: str) -> tuple:
    cert, key = folder / f"{name}-cert.pem", folder / f"{name}-key.pem"
    run(["openssl", "req", "-x509", "-newkey", "rsa:3072", "-sha256", "-days", "2",
         "-subj", f"/CN=Velmo Test Code Signing {name}", "-keyout", str(key), "-out", str(cert),
         "-addext", "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature",
         "-passout", "env:TEST_KEY_PASSWORD"], env=dict(os.environ, TEST_KEY_PASSWORD=password))
    return cert, key


def certificate_sha256(cert: pathlib.Path) -> str:
    der = subprocess.run(["openssl", "x509", "-in", str(cert), "-outform", "DER"], check=True,
                         capture_output=True).stdout
    return hashlib.sha256(der).hexdigest()


def sha256(path: pathlib.Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


class SigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="velmo-signing-"))
        cls.cert, cls.key = make_certificate(cls.work, "first", PASSWORD)
        cls.sign_env = dict(os.environ, VELMO_SIGN_CERT=str(cls.cert), VELMO_SIGN_KEY=str(cls.key),
                            VELMO_SIGN_KEY_PASSWORD=PASSWORD, SOURCE_DATE_EPOCH=EPOCH)
        cls.signed = cls.work / "VelmoOffice-Setup.exe"
        shutil.copy(LAUNCHER, cls.signed)
        run([str(SOURCE / "scripts" / "sign.sh"), str(cls.signed)], env=cls.sign_env)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def verify(self, path):
        return run(["osslsigncode", "verify", "-CAfile", str(self.cert), "-in", str(path)], check=False)

    def test_signature_verifies(self):
        result = self.verify(self.signed)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Signature verification: ok", result.stdout)

    def test_unsigned_build_does_not_verify(self):
        self.assertNotEqual(self.verify(LAUNCHER).returncode, 0)

    def test_changed_payload_fails_verification(self):
        data = bytearray(self.signed.read_bytes())
        at = data.find(b"idskb32\x1a")
        self.assertGreater(at, 0, "the slice resource is in the launcher")
        data[at + 10] ^= 0xFF
        tampered = self.work / "tampered.exe"
        tampered.write_bytes(data)
        result = self.verify(tampered)
        self.assertNotEqual(result.returncode, 0, result.stdout)

    def test_signing_is_repeatable_with_a_fixed_time(self):
        again = self.work / "again.exe"
        shutil.copy(LAUNCHER, again)
        run([str(SOURCE / "scripts" / "sign.sh"), str(again)], env=self.sign_env)
        self.assertEqual(again.read_bytes(), self.signed.read_bytes())

    def test_removing_the_signature_gives_the_unsigned_build(self):
        unsigned = self.work / "unsigned.exe"
        run(["osslsigncode", "remove-signature", "-in", str(self.signed), "-out", str(unsigned)])
        self.assertEqual(unsigned.read_bytes(), LAUNCHER.read_bytes())

    def test_without_a_time_stamp_server_the_signing_time_is_source_date_epoch(self):
        said = self.verify(self.signed).stdout
        self.assertIn("Signing time: Dec 20 00:00:00 2025 GMT", said)  # SOURCE_DATE_EPOCH 1766188800
        self.assertIn("Timestamp is not available", said)

    def test_signed_launcher_installs_under_wine(self):
        with winetest.WinePrefix(BUILD / "wine" / "test_signing", template=template_prefix()) as prefix:
            local = self.work / "local"
            local.mkdir()
            runner = winetest.Runner(prefix, RUNNER_EXE)
            result = runner.run(self.signed, ["/VERYSILENT"],
                                env_set={"LOCALAPPDATA": prefix.windows_path(local)})
            self.assertEqual(result.exit_code, 0, result.stdout + result.stderr)
            lines = (local / "VelmoOffice" / "logs" / "setup-results.log").read_text().splitlines()
            self.assertEqual(len(lines), 1)
            self.assertIn(" code=0 log=", lines[0])

    def test_signing_needs_a_numeric_signing_time(self):
        unsigned = self.work / "no-time.exe"
        shutil.copy(LAUNCHER, unsigned)
        for value in (None, "", "yesterday"):
            env = {name: text for name, text in self.sign_env.items() if name != "SOURCE_DATE_EPOCH"}
            if value is not None:
                env["SOURCE_DATE_EPOCH"] = value
            with self.subTest(value):
                done = run([str(SOURCE / "scripts" / "sign.sh"), str(unsigned)], env=env, check=False)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("not the signing time in seconds since 1970", done.stderr)
                self.assertEqual(unsigned.read_bytes(), LAUNCHER.read_bytes())

    def test_signed_release_is_rebuilt_from_its_record_and_leaves_nothing_stale(self):
        # The sources as a checkout of their own, its HEAD the working tree.
        tree = self.work / "checkout"
        listed = run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=SOURCE).stdout
        for name in filter(None, listed.split("\0")):
            if (SOURCE / name).is_file():
                (tree / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(SOURCE / name, tree / name)
        git_env = {**{name: value for name, value in os.environ.items() if not name.startswith("GIT_")}, **GIT_ENV}
        for step in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "release"]):
            run(["git", "-C", str(tree), *step], env=git_env)
        head = run(["git", "-C", str(tree), "rev-parse", "HEAD"], env=git_env).stdout.strip()
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(len(os.sched_getaffinity(0)))
        base = {**{name: value for name, value in git_env.items() if not name.startswith(("VELMO_", "SOURCE_DATE"))},
                "CMAKE_BUILD_PARALLEL_LEVEL": jobs}
        first = {**base, "VELMO_SIGN_CERT": str(self.cert), "VELMO_SIGN_KEY": str(self.key),
                 "VELMO_SIGN_KEY_PASSWORD": PASSWORD, "SOURCE_DATE_EPOCH": EPOCH}
        payload = [f"-DVELMO_ENGINE_FILE={FIXTURE_DIR / ENGINE_NAME}", f"-DVELMO_SLICE_FILE={FIXTURE_DIR / SLICE_NAME}",
                   f"-DVELMO_ENGINE_NAME={ENGINE_NAME}"]
        release = tree / "build" / "release"
        launcher, record_file = release / "VelmoOffice-Setup.exe", release / "VelmoOffice-Setup.release.json"

        def configure(env, check=True):
            return run(["cmake", "--preset", "release", "-DVELMO_SIGN=ON", *payload], env=env, cwd=tree, check=check)

        def build(env, check=True):
            return run(["cmake", "--build", "--preset", "release"], env=env, cwd=tree, check=check)

        configure(first)
        build(first)
        self.assertEqual(self.verify(launcher).returncode, 0)
        self.assertNotIn(PASSWORD, (release / "CMakeCache.txt").read_text())
        record = json.loads(record_file.read_text(encoding="utf-8"))
        unsigned = self.work / "release-unsigned.exe"
        run(["osslsigncode", "remove-signature", "-in", str(launcher), "-out", str(unsigned)])
        self.assertEqual(record["launcher"]["sha256"], sha256(launcher))
        self.assertEqual(record["launcher_unsigned"], {"size": unsigned.stat().st_size, "sha256": sha256(unsigned)})
        self.assertEqual({name: record[name] for name in ("commit", "local_changes", "source_date_epoch",
                                                          "signing_certificate_sha256", "engine_name")},
                         {"commit": head, "local_changes": False, "source_date_epoch": int(EPOCH),
                          "signing_certificate_sha256": certificate_sha256(self.cert), "engine_name": ENGINE_NAME})
        self.assertEqual(sorted(record["toolchain"]), ["binutils", "compiler", "osslsigncode"])
        self.assertTrue(record["toolchain"]["compiler"].startswith("x86_64-w64-mingw32-g++"), record["toolchain"])
        self.assertTrue(record["toolchain"]["binutils"].startswith("GNU ld"), record["toolchain"])
        self.assertTrue(record["toolchain"]["osslsigncode"].startswith("osslsigncode"), record["toolchain"])

        # Rebuilt bit for bit, signature and all, in a fresh folder from the
        # record, the payload files and the key.
        rebuilt = run([sys.executable, str(tree / "scripts" / "rebuild-from-record.py"), str(record_file),
                       str(FIXTURE_DIR), "--work", str(self.work / "rebuild")], env=first, check=False)
        self.assertEqual(rebuilt.returncode, 0, rebuilt.stdout + rebuilt.stderr)
        self.assertIn(f"identical: signed launcher SHA-256 {record['launcher']['sha256']}", rebuilt.stdout)
        self.assertIn(f"identical: unsigned launcher SHA-256 {record['launcher_unsigned']['sha256']}", rebuilt.stdout)
        self.assertFalse((self.work / "rebuild").exists())

        # A new certificate in the environment, and the next configure signs with it.
        cert, key = make_certificate(self.work, "second", PASSWORD)
        second = {**first, "VELMO_SIGN_CERT": str(cert), "VELMO_SIGN_KEY": str(key)}
        configure(second)
        build(second)
        said = run(["osslsigncode", "verify", "-CAfile", str(cert), "-in", str(launcher)], check=False)
        self.assertEqual(said.returncode, 0, said.stdout + said.stderr)
        self.assertIn("Velmo Test Code Signing second", said.stdout)
        self.assertEqual(json.loads(record_file.read_text(encoding="utf-8"))["signing_certificate_sha256"],
                         certificate_sha256(cert))

        # A refused configure and a failed signing each leave neither file.
        refused = configure({**second, "SOURCE_DATE_EPOCH": "yesterday"}, check=False)
        self.assertNotEqual(refused.returncode, 0)
        self.assertEqual((launcher.exists(), record_file.exists()), (False, False))
        configure(second)
        build(second)
        self.assertEqual((launcher.exists(), record_file.exists()), (True, True))
        failed = build({**second, "VELMO_SIGN_KEY_PASSWORD": "not-the-password"}, check=False)
        self.assertNotEqual(failed.returncode, 0)
        self.assertEqual((launcher.exists(), record_file.exists()), (False, False))


if __name__ == "__main__":
    unittest.main()
