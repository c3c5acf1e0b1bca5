"""Signs a launcher to ship, when it is to be, and writes its release record:
what it carries and what it was built from and with, to keep with the
release (scripts/rebuild-from-record.py rebuilds it from that).

usage: release_record.py --record FILE --launcher FILE --engine FILE --slice FILE|NONE
         --engine-name NAME --data-version VERSION --product-version VERSION --source DIR
         --compiler PROGRAM --linker PROGRAM [--sign SIGN_SCRIPT --certificate FILE]

With --sign the launcher is signed first by SIGN_SCRIPT (scripts/sign.sh),
from the environment it is given. The launcher's hash is taken as it is on
disk, after signing; "launcher_unsigned" is the hash of the file the build
linked, which removing the signature gives back. When signing or writing
the record fails, neither the launcher nor a record is left.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path


def sha256(path: Path) -> str:
    digest = hashlib.sha256()
    with path.open("rb") as data:
        for block in iter(lambda: data.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def file_entry(path: Path) -> dict:
    return {"file": path.name, "size": path.stat().st_size, "sha256": sha256(path)}


def git(source: Path, *args: str) -> subprocess.CompletedProcess:
    return subprocess.run(["git", "-C", str(source), *args], capture_output=True, text=True)


def checkout(source: Path) -> tuple:
    """(commit, local changes) of the checkout whose top is `source` itself,
    or (None, None): sources outside a checkout, or unpacked inside another
    one's folder, were not built from any commit of it. Local changes are
    tracked files that differ from the commit; untracked files (the dist/ of
    the recipe's compile) are none."""
    top = git(source, "rev-parse", "--show-toplevel")
    if top.returncode != 0 or Path(top.stdout.strip()).resolve() != source.resolve():
        return None, None
    head = git(source, "rev-parse", "--verify", "HEAD")
    if head.returncode != 0:
        return None, None
    status = git(source, "status", "--porcelain", "--untracked-files=no")
    if status.returncode != 0:
        return None, None
    return head.stdout.strip(), bool(status.stdout.strip())


def tool_version(program: str):
    """The first line of `program --version`, and the Debian package that
    holds it with its version when dpkg knows it; None without the program."""
    try:
        said = subprocess.run([program, "--version"], capture_output=True, text=True)
    except OSError:
        return None
    lines = (said.stdout or said.stderr).splitlines()
    if said.returncode != 0 or not lines:
        return None
    version = lines[0].split(",")[0].strip()
    path = os.path.realpath(shutil.which(program) or program)
    owner = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True) \
        if shutil.which("dpkg-query") else None
    if owner is not None and owner.returncode == 0:
        package = owner.stdout.split(":", 1)[0].strip()
        installed = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package], capture_output=True, text=True)
        if installed.returncode == 0:
            version += f" (Debian {package} {installed.stdout.strip()})"
    return version


def certificate_sha256(path: Path) -> str:
    """SHA-256 of the signing certificate, the first of the chain file (PEM
    or DER), as `openssl x509 -fingerprint -sha256` gives it."""
    for form in ("PEM", "DER"):
        der = subprocess.run(["openssl", "x509", "-inform", form, "-in", str(path), "-outform", "DER"],
                             capture_output=True)
        if der.returncode == 0:
            return hashlib.sha256(der.stdout).hexdigest()
    raise RuntimeError(f"{path} holds no certificate that openssl reads")


def unsigned_entry(launcher: Path, signed: bool) -> dict:
    if not signed:
        return {"size": launcher.stat().st_size, "sha256": sha256(launcher)}
    with tempfile.TemporaryDirectory(prefix="velmo-record-") as scratch:
        unsigned = Path(scratch) / "unsigned.exe"
        subprocess.run(["osslsigncode", "remove-signature", "-in", str(launcher), "-out", str(unsigned)],
                       check=True, capture_output=True)
        return {"size": unsigned.stat().st_size, "sha256": sha256(unsigned)}


def record(options) -> dict:
    launcher = Path(options.launcher)
    signed = options.sign is not None
    commit, local_changes = checkout(Path(options.source))
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    return {
        "launcher": file_entry(launcher),
        "launcher_unsigned": unsigned_entry(launcher, signed),
        "engine": file_entry(Path(options.engine)),
        "slice": None if options.slice == "NONE" else file_entry(Path(options.slice)),
        "engine_data_version": options.data_version or None,
        "engine_name": options.engine_name,
        "product_version": options.product_version,
        "commit": commit,
        "local_changes": local_changes,
        "source_date_epoch": int(epoch) if epoch.isdigit() else None,
        "toolchain": {
            "compiler": tool_version(options.compiler),
            "binutils": tool_version(options.linker),
            "osslsigncode": tool_version("osslsigncode") if signed else None,
        },
        "signing_certificate_sha256": certificate_sha256(Path(options.certificate)) if signed else None,
        "time_stamp_url": (os.environ.get("VELMO_SIGN_TIMESTAMP_URL") or None) if signed else None,
    }


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("record", "launcher", "engine", "slice", "engine-name", "data-version", "product-version",
                 "source", "compiler", "linker"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--sign")
    parser.add_argument("--certificate")
    options = parser.parse_args()
    launcher, written = Path(options.launcher), Path(options.record)
    try:
        if options.sign is not None:
            subprocess.run([options.sign, str(launcher)], check=True)
        text = json.dumps(record(options), indent=2, ensure_ascii=False) + "\n"
        partial = Path(str(written) + ".new")
        partial.write_text(text, encoding="utf-8")
        os.replace(partial, written)
    except (subprocess.CalledProcessError, OSError, RuntimeError) as error:
        for leftover in (launcher, written, Path(str(written) + ".new")):
            leftover.unlink(missing_ok=True)
        print(f"release_record.py: {error}; {launcher.name} removed, no release record written", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
