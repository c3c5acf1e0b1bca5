"""Runs the benchmark or the profile once at their smallest size and fails
when it cannot run or its report lacks a figure; the figures themselves are
not judged (a small payload on a busy machine says nothing of speed).

    smoke_test.py benchmark|profile OUT

OUT holds the build trees, the payload and the reports (VELMO_BENCH_OUT);
the benchmark and the profile may share it, one after the other.
"""

from __future__ import annotations

import json
import math
import os
import re
import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
NUMBER = r"[-+]?\d+(?:\.\d+)?"


def run(script: str, out: Path, *args: str) -> str:
    env = dict(os.environ, VELMO_BENCH_OUT=str(out), VELMO_BENCH_SMALL="1")
    done = subprocess.run(["bash", str(SOURCE / "bench" / script), *args], env=env, cwd=SOURCE,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(done.stdout)
    if done.returncode != 0:
        raise SystemExit(f"bench/{script} exited {done.returncode}")
    return done.stdout


def numbers(value) -> list:
    """Every number inside a JSON value."""
    if isinstance(value, bool):
        return []
    if isinstance(value, (int, float)):
        return [value]
    if isinstance(value, dict):
        return [n for v in value.values() for n in numbers(v)]
    if isinstance(value, list):
        return [n for v in value for n in numbers(v)]
    return []


def require_finite(name: str, value) -> None:
    found = numbers(value)
    if not found or not all(math.isfinite(n) for n in found):
        raise SystemExit(f"{name}: no figures or figures that are not numbers: {value!r}")


def require_row(report: str, label: str) -> None:
    """A report line that starts with label and carries a number."""
    pattern = re.compile(r"^\s*" + re.escape(label) + r".*?" + NUMBER, re.M)
    if not pattern.search(report):
        raise SystemExit(f"the report has no figure for {label!r}")


BENCHMARK_ROWS = [
    "launcher: engine-written - storage-ready",
    "cp of the same two files, fresh folder",
    "ratio per round",
    "run 1: peak RssAnon",
    "launcher / (f) floor per round",
    "launcher / (b) NSIS per round",
    "overhead - bare, per round",
    "staging / cp, median per-round ratio",
    "peak RssAnon of the launcher",
    "whole run / NSIS wrapper, median ratio",
    "whole run / floor, median ratio",
    "overhead - bare CreateProcessW, median",
    "launcher's own work",
    "start alone - bare CreateProcessW, median",
    "of which rm of the two copies",
    "own work / (cp + rm), median ratio",
    "windres + link of the launcher above",
    "1 MiB writes",
    "128 KiB writes",
    "1 MiB from a map",
    "64 KiB from a map through a buffer",
    "slow rounds (over twice the subject's median)",
]
CONTENDERS = ["launcher", "tiny", "direct", "empty", "nsis", "nsis_nocrc"]


def check_benchmark(out: Path) -> None:
    report = run("run_benchmark.sh", out, "1")
    results = json.loads((out / "results.json").read_text())
    if len(results["rounds"]) != 1:
        raise SystemExit(f"expected one measured round, found {len(results['rounds'])}")
    for name in CONTENDERS:
        require_finite(f"round figures of {name}", results["rounds"][0].get(name))
    require_finite("memory figures", results["memory"])
    require_finite("build figures", results["build"])
    for label in BENCHMARK_ROWS:
        require_row(report, label)


def check_profile(out: Path) -> None:
    report = run("profile_run.sh", out, "1")
    runs = json.loads((out / "profile.json").read_text())
    if len(runs) != 1:
        raise SystemExit(f"expected one profiled run, found {len(runs)}")
    phases = runs[0]["hooks"]["phases"]
    require_finite("phases", phases)
    points = list(phases)
    if points[0] != "entry" or points[-2:] != ["marks-written", "end"]:
        raise SystemExit(f"phases {points}: the run's ends are missing")
    # Every mark the run wrote has its row, in the order of the marks.
    rows = [re.search(r"\(([^()]+)\)\s+" + NUMBER, line) for line in report.splitlines()]
    shown = [match.group(1) for match in rows if match and match.group(1) in phases]
    if shown != points:
        raise SystemExit(f"the report shows the phases {shown}, the run wrote {points}")
    for label in ("sum of the medians", "whole run of the test-hooks build", "whole run of the shipped build",
                  "launcher: start to entry + ExitProcess to end", "cp of the engine and the slice",
                  "rm of the two copies", "own work by phase"):
        require_row(report, label)


def main() -> None:
    what, out = sys.argv[1], Path(sys.argv[2]).absolute()
    {"benchmark": check_benchmark, "profile": check_profile}[what](out)
    print(f"{what}: every figure present")


if __name__ == "__main__":
    main()
