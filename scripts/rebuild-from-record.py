#!/usr/bin/env python3
"""Rebuilds a released launcher from its release record and its payload
files, in a fresh folder, and compares the hashes with the record's.

usage: rebuild-from-record.py RECORD PAYLOAD_FOLDER [--work DIR]

RECORD is the release's VelmoOffice-Setup.release.json; PAYLOAD_FOLDER
holds the engine and the slice under the names the record gives, whose
sizes and SHA-256 must be the record's. The sources are the record's
commit, taken from the repository this script is in (git archive); a
record of sources outside a checkout (its commit null) is rebuilt from the
folder this script is in, which nothing then proves to be the same, and a
record of a checkout with local changes cannot be rebuilt at all.

A signed release is signed again when VELMO_SIGN_CERT and VELMO_SIGN_KEY
(and VELMO_SIGN_KEY_PASSWORD) are in the environment, with a certificate
whose SHA-256 is the record's and the record's SOURCE_DATE_EPOCH: the
signed launcher must then be the record's byte for byte. Without them, or
for a signature that a time-stamp server countersigned (which no rebuild
repeats), the unsigned launcher is rebuilt and compared with the record's
launcher_unsigned. A toolchain that is not the record's is named, since it
may well give another hash.

Prints "identical: ..." or "DIFFERENT: ..." for each hash compared; exits 0
when every one is identical, 1 when one differs or the rebuild cannot be
made, 2 for a wrong use. The work folder is removed after a rebuild that
matched, and kept, and named, otherwise.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(HERE / "cmake"))
import release_record  # noqa: E402


class CannotRebuild(Exception):
    """Why there is no rebuild to compare; `built` when a build was tried, whose folder is kept."""

    def __init__(self, text: str, built: bool = False):
        super().__init__(text)
        self.built = built


def checked_payload(record: dict, folder: Path) -> tuple:
    """The engine and the slice (or None) in folder, each the record's."""
    found = []
    for entry in (record["engine"], record["slice"]):
        if entry is None:
            found.append(None)
            continue
        path = folder / entry["file"]
        if not path.is_file():
            raise CannotRebuild(f"{path} is missing: the record's payload file {entry['file']} goes there")
        digest = release_record.sha256(path)
        if (path.stat().st_size, digest) != (entry["size"], entry["sha256"]):
            raise CannotRebuild(f"{path} ({path.stat().st_size} bytes, SHA-256 {digest}) is not the record's "
                                f"{entry['file']} ({entry['size']} bytes, SHA-256 {entry['sha256']})")
        found.append(path)
    return tuple(found)


def sources(record: dict, into: Path) -> None:
    if record.get("local_changes"):
        raise CannotRebuild(f"the release was built from commit {record['commit']} with local changes, "
                            "which no commit holds: it cannot be rebuilt from its record")
    into.mkdir(parents=True)
    if record.get("commit") is None:
        print(f"warning: the record names no commit (sources outside a checkout): rebuilding from {HERE}, "
              "which nothing proves to be the release's sources", file=sys.stderr)
        shutil.copytree(HERE, into, dirs_exist_ok=True,
                        ignore=lambda folder, names: ["build"] if Path(folder) == HERE else [])
        return
    commit = record["commit"]
    if subprocess.run(["git", "-C", str(HERE), "cat-file", "-e", f"{commit}^{{commit}}"],
                      capture_output=True).returncode != 0:
        raise CannotRebuild(f"the record's commit {commit} is not in the repository at {HERE}: fetch it first")
    archive = subprocess.Popen(["git", "-C", str(HERE), "archive", "--format=tar", commit], stdout=subprocess.PIPE)
    unpacked = subprocess.run(["tar", "-x", "-C", str(into)], stdin=archive.stdout)
    archive.stdout.close()
    if archive.wait() != 0 or unpacked.returncode != 0:
        raise CannotRebuild(f"git archive of {commit} failed")


def signing(record: dict) -> bool:
    """Whether to sign the rebuild: a signed release, its certificate and key given."""
    wanted = record.get("signing_certificate_sha256")
    if wanted is None:
        return False
    if record.get("time_stamp_url"):
        print("note: the release's signature was time-stamped, which no rebuild repeats: "
              "its unsigned launcher is compared", file=sys.stderr)
        return False
    cert, key = os.environ.get("VELMO_SIGN_CERT"), os.environ.get("VELMO_SIGN_KEY")
    if not cert or not key:
        print("note: VELMO_SIGN_CERT and VELMO_SIGN_KEY are not given: the unsigned launcher is compared",
              file=sys.stderr)
        return False
    given = release_record.certificate_sha256(Path(cert))
    if given != wanted:
        raise CannotRebuild(f"VELMO_SIGN_CERT {cert} has the SHA-256 {given}; the release was signed with "
                            f"the certificate {wanted}")
    return True


def rebuild(record: dict, payload: tuple, work: Path) -> dict:
    tree = work / "src"
    sources(record, tree)
    engine, slice_file = payload
    sign = signing(record)
    env = {name: value for name, value in os.environ.items()
           if not name.startswith("VELMO_") or (sign and name.startswith("VELMO_SIGN_"))}
    env.pop("VELMO_SIGN_TIMESTAMP_URL", None)
    env.pop("SOURCE_DATE_EPOCH", None)
    if record.get("source_date_epoch") is not None:
        env["SOURCE_DATE_EPOCH"] = str(record["source_date_epoch"])
    configure = ["cmake", "--preset", "release", f"-DVELMO_ENGINE_FILE={engine}",
                 f"-DVELMO_SLICE_FILE={slice_file or 'NONE'}"]
    if slice_file is not None:
        configure.append(f"-DVELMO_ENGINE_NAME={record['engine_name']}")
    if sign:
        configure.append("-DVELMO_SIGN=ON")
    for step in (configure, ["cmake", "--build", "--preset", "release"]):
        done = subprocess.run(step, cwd=tree, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            raise CannotRebuild(f"{' '.join(step[:3])} failed:\n{done.stdout[-3000:]}{done.stderr[-3000:]}", built=True)
    # Hashed here, not read from the rebuild's own record, which the
    # release's sources may write in another form.
    build = tree / "build" / "release"
    launcher = build / "VelmoOffice-Setup.exe"
    cache = dict(line.split("=", 1) for line in (build / "CMakeCache.txt").read_text().splitlines()
                 if "=" in line and not line.startswith(("//", "#")))
    tools = {"compiler": cache.get("CMAKE_CXX_COMPILER:FILEPATH") or cache.get("CMAKE_CXX_COMPILER:STRING"),
             "binutils": cache.get("CMAKE_LINKER:FILEPATH"), "osslsigncode": "osslsigncode" if sign else None}
    return {"signed": sign, "launcher": {"sha256": release_record.sha256(launcher)},
            "launcher_unsigned": release_record.unsigned_entry(launcher, sign),
            "toolchain": {tool: release_record.tool_version(program) if program else None
                          for tool, program in tools.items()}}


def compare(record: dict, rebuilt: dict) -> bool:
    for tool, version in (record.get("toolchain") or {}).items():
        now = rebuilt["toolchain"].get(tool)
        if version and now and version != now:
            print(f"warning: the release was built with {tool} {version!r}, this rebuild with {now!r}",
                  file=sys.stderr)
    # A record written before it kept the unsigned hash names only the launcher.
    pairs = [("unsigned launcher", record.get("launcher_unsigned") or record["launcher"],
              rebuilt["launcher_unsigned"])]
    if rebuilt["signed"]:
        pairs.append(("signed launcher", record["launcher"], rebuilt["launcher"]))
    same = True
    for what, theirs, ours in pairs:
        if ours["sha256"] == theirs["sha256"]:
            print(f"identical: {what} SHA-256 {ours['sha256']}")
        else:
            print(f"DIFFERENT: {what} SHA-256 {ours['sha256']}, the record's {theirs['sha256']}")
            same = False
    return same


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("record", type=Path)
    parser.add_argument("payload", type=Path)
    parser.add_argument("--work", type=Path, help="the fresh folder to rebuild in (made; must not exist)")
    options = parser.parse_args()
    record = json.loads(options.record.read_text(encoding="utf-8"))
    if options.work is not None and options.work.exists():
        parser.error(f"{options.work} exists: give a folder that does not")
    work = options.work or Path(tempfile.mkdtemp(prefix="velmo-rebuild-"))
    same, keep = False, True
    try:
        payload = checked_payload(record, options.payload.resolve())
        same = compare(record, rebuild(record, payload, work.resolve()))
    except (CannotRebuild, RuntimeError) as error:
        print(f"rebuild-from-record.py: {error}", file=sys.stderr)
        keep = getattr(error, "built", False)
    if same or not keep:
        shutil.rmtree(work, ignore_errors=True)
        return 0 if same else 1
    print(f"rebuild-from-record.py: the rebuild is in {work}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
