"""The commit a release record names: that of the checkout whose top is the
source folder itself, with whether tracked files differ from it, and none
for sources outside a checkout, such as a source tarball unpacked inside
another repository's folder."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "cmake"))
import release_record  # noqa: E402

# Git's own settings and the caller's GIT_DIR stay out of these repositories.
GIT_ENV = {**{name: value for name, value in os.environ.items() if not name.startswith("GIT_")},
           "GIT_CONFIG_GLOBAL": os.devnull, "GIT_CONFIG_NOSYSTEM": "1", "GIT_AUTHOR_NAME": "t",
           "GIT_AUTHOR_EMAIL": "t@example.invalid", "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@example.invalid"}


def git(folder: Path, *args: str) -> str:
    return subprocess.run(["git", "-C", str(folder), *args], check=True, capture_output=True, text=True,
                          env=GIT_ENV).stdout.strip()


def sources(folder: Path) -> Path:
    folder.mkdir(parents=True)
    (folder / "CMakeLists.txt").write_text("project(p)\n")
    return folder


def repository(folder: Path) -> Path:
    sources(folder)
    git(folder, "init", "-q")
    git(folder, "add", ".")
    git(folder, "commit", "-q", "-m", "sources")
    return folder


class CommitOfTheSources(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="velmo-record-"))
        cls.addClassCleanup(shutil.rmtree, cls.work, ignore_errors=True)
        # release_record.py runs git with this process's environment.
        for name in [name for name in os.environ if name.startswith("GIT_")]:
            del os.environ[name]
        os.environ.update(GIT_ENV)

    def test_the_checkouts_commit_and_whether_its_tracked_files_changed(self):
        clean = repository(self.work / "clean")
        (clean / "dist").mkdir()
        (clean / "dist" / "product.exe").write_bytes(b"MZ")  # untracked: the recipe's compile
        modified = repository(self.work / "modified")
        (modified / "CMakeLists.txt").write_text("project(q)\n")
        staged = repository(self.work / "staged")
        (staged / "new.cmake").write_text("\n")
        git(staged, "add", "new.cmake")
        for folder, changed in ((clean, False), (modified, True), (staged, True)):
            with self.subTest(folder.name):
                self.assertEqual(release_record.checkout(folder), (git(folder, "rev-parse", "HEAD"), changed))

    def test_no_commit_outside_a_checkout_of_its_own(self):
        outer = repository(self.work / "outer")
        # A source tarball unpacked inside another checkout, and its folder
        # within that checkout's tree.
        unpacked = sources(outer / "vendor" / "launcher-1.2.7")
        inside = outer / "vendor"
        alone = sources(self.work / "alone")
        empty = self.work / "empty-repository"
        empty.mkdir()
        git(empty, "init", "-q")
        for folder in (unpacked, inside, alone, empty):
            with self.subTest(folder.relative_to(self.work).as_posix()):
                self.assertEqual(release_record.checkout(folder), (None, None))


if __name__ == "__main__":
    unittest.main()
