"""Authenticode signing of the launcher: sign, verify, install, tamper."""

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


def run(args, env=None, check=True):
    return subprocess.run(args, env=env, check=check, capture_output=True, text=True)


class SigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="velmo-signing-"))
        cls.cert = cls.work / "cert.pem"
        cls.key = cls.work / "key.pem"
        env = dict(os.environ, TEST_KEY_PASSWORD=PASSWORD)
        run(["openssl", "req", "-x509", "-newkey", "rsa:3072", "-sha256", "-days", "2",
             "-subj", "/CN=Velmo Test Code Signing", "-keyout", str(cls.key), "-out", str(cls.cert),
             "-addext", "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature",
             "-passout", "env:TEST_KEY_PASSWORD"], env=env)
        cls.sign_env = dict(os.environ, VELMO_SIGN_CERT=str(cls.cert), VELMO_SIGN_KEY=str(cls.key),
                            VELMO_SIGN_KEY_PASSWORD=PASSWORD, SOURCE_DATE_EPOCH="1766188800")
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

    def test_build_option_signs_after_embedding(self):
        tree = self.work / "signed-build"
        env = dict(self.sign_env)
        # A signed launcher must carry a real engine: the compiled fixture.
        run(["cmake", "-S", str(SOURCE), "--preset", "windows", "-B", str(tree), "-DVELMO_SIGN=ON",
             f"-DVELMO_ENGINE_FILE={FIXTURE_DIR / ENGINE_NAME}", f"-DVELMO_SLICE_FILE={FIXTURE_DIR / SLICE_NAME}"],
            env=env)
        # As many compile jobs as the test was given slots (CMakeLists sets it).
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(len(os.sched_getaffinity(0)))
        run(["cmake", "--build", str(tree), "--target", "launcher", "-j", jobs], env=env)
        result = self.verify(tree / "VelmoOffice-Setup.exe")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        cache = (tree / "CMakeCache.txt").read_text()
        self.assertNotIn(PASSWORD, cache)


if __name__ == "__main__":
    unittest.main()
