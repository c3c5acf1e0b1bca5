"""Measures the launcher under Wine against what it replaces.

    bench.py payload --standin ENGINE.exe --out DIR [--small]
        writes the benchmark payload: a 2,420,496-byte engine (the stand-in
        with filler appended after its image) and a 125,196,733-byte slice,
        both under their staged names, plus a tiny slice for comparison runs;
        --small writes the smallest payload that still runs every path (the
        stand-in with 4 KiB of filler, a 64 KiB slice), for a check that the
        benchmark and the profile still run.

    bench.py measure --big EXE --tiny EXE --wrapper EXE --wrapper-nocrc EXE
                     --create-process EXE --empty-program EXE --payload DIR
                     --prefix DIR [--rounds N]
                     [--build NAME=TIMEFILE ...] [--json FILE]
        runs a warm-up round and N measured rounds, each running every
        contender once in an order that rotates from round to round, then a
        few sampled runs for memory, and prints the figures.

    bench.py profile --hooks EXE --shipped EXE --payload DIR --prefix DIR
                     [--runs N] [--extra-env N] [--baseline EXE]
                     [--empty-program EXE] [--json FILE]
        runs the test-hooks build (which writes its phase marks to the file
        VELMO_PROFILE_MARKS names) and the shipped build alternately, N times
        each after a warm-up, and prints the median of every phase: the
        phases are the marks the runs wrote, in the order they reached them;
        --extra-env N adds N variables of 100 characters to their environment;
        --baseline profiles another test-hooks build in the same rounds, to
        show what a change bought phase by phase; --empty-program runs an
        empty Windows program in the same rounds, to hold the launcher's own
        start and end against.

Runs with /usr/bin/python3 (stdlib only) and the test harness in tests/wine.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "wine"))
from winetest import WINE_LOADER, WinePrefix  # noqa: E402

ENGINE_SIZE = 2_420_496
SLICE_SIZE = 125_196_733
SMALL_ENGINE_FILLER = 4096
SMALL_SLICE_SIZE = 64 * 1024
SLICE_SIGNATURE = b"idskb32\x1a"
ENGINE_NAME = "VelmoOffice-1.2.7-win-x86_64-parvik.exe"
SLICE_NAME = "VelmoOffice-1.2.7-win-x86_64-parvik-1.bin"
TINY_SLICE_NAME = "tiny-slice.bin"
ENGINE_ARGS = ["/VERYSILENT", "/NORESTART"]
MiB = 1 << 20


# ---------------------------------------------------------------- payload

def _filler(size: int, seed: int) -> bytes:
    """Random-looking bytes: 16 distinct 1 MiB blocks, each repeated with a
    per-block counter mixed in, so no two MiB of the file are equal."""
    rng = random.Random(seed)
    blocks = [bytearray(rng.randbytes(MiB)) for _ in range(16)]
    out = bytearray()
    index = 0
    while len(out) < size:
        block = blocks[index % 16]
        block[0:8] = index.to_bytes(8, "little")
        out += block
        index += 1
    return bytes(out[:size])


def _write_if_changed(path: Path, data: bytes) -> None:
    if path.is_file() and path.stat().st_size == len(data) and path.read_bytes() == data:
        return
    temporary = path.with_name(path.name + ".new")
    temporary.write_bytes(data)
    temporary.replace(path)


def make_payload(standin: Path, out: Path, small: bool) -> None:
    out.mkdir(parents=True, exist_ok=True)
    image = standin.read_bytes()
    engine_size = len(image) + SMALL_ENGINE_FILLER if small else ENGINE_SIZE
    slice_size = SMALL_SLICE_SIZE if small else SLICE_SIZE
    if len(image) > engine_size:
        raise SystemExit(f"{standin} is larger than {engine_size} bytes")
    # Bytes after the last section are overlay data: the image still runs.
    _write_if_changed(out / ENGINE_NAME, image + _filler(engine_size - len(image), 1))
    _write_if_changed(out / SLICE_NAME, SLICE_SIGNATURE + _filler(slice_size - len(SLICE_SIGNATURE), 2))
    _write_if_changed(out / TINY_SLICE_NAME, SLICE_SIGNATURE + b"tiny slice\n")


# ---------------------------------------------------------------- helpers

def median(values):
    return statistics.median(values)


def copy_payload(engine: Path, slice_file: Path, folder: Path) -> float:
    """Seconds of cp of the two files into a fresh folder, the process included."""
    folder.mkdir(parents=True)
    started = time.perf_counter()
    subprocess.run(["cp", engine, slice_file, folder], check=True)
    return time.perf_counter() - started


def remove_copies(folder: Path) -> float:
    """Seconds of rm of a folder holding the two copies, the process included:
    the baseline of the launcher's removal of what it staged."""
    started = time.perf_counter()
    subprocess.run(["rm", "-r", folder], check=True)
    return time.perf_counter() - started


def cpu_times() -> tuple:
    """(busy, total) jiffies of all CPUs from /proc/stat."""
    fields = [int(v) for v in Path("/proc/stat").read_text().split("\n", 1)[0].split()[1:]]
    idle = fields[3] + fields[4]  # idle, iowait
    return sum(fields) - idle, sum(fields)


def read_time_v(path: Path) -> dict:
    """Wall seconds and peak resident kB from a /usr/bin/time -v report."""
    text = path.read_text()
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", text)
    rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
    status = re.search(r"Exit status: (\d+)", text)
    if not (wall and rss and status):
        raise SystemExit(f"cannot read {path}")
    hours, minutes, seconds = wall.groups()
    return {
        "seconds": int(hours or 0) * 3600 + int(minutes) * 60 + float(seconds),
        "peak_kb": int(rss.group(1)),
        "status": int(status.group(1)),
    }


STAGES = ["storage-ready", "engine-written", "engine-process-created"]


def read_stages(path: Path, label: str) -> dict:
    """{stage: elapsed ms} of a stage log; the figures are made of STAGES,
    which must be there in that order; records the launcher writes around
    them are read and left alone."""
    stages = {}
    for line in path.read_text().splitlines():
        record = json.loads(line)
        stages.setdefault(record["stage"], record["elapsed_ms"])
    if [stage for stage in stages if stage in STAGES] != STAGES:
        raise SystemExit(f"{label}: stage records {stages}")
    return stages


class Bench:
    def __init__(self, args):
        self.args = args
        self.payload = Path(args.payload).resolve()
        self.engine_src = self.payload / ENGINE_NAME
        self.slice_src = self.payload / SLICE_NAME
        # The figures speak of the payload as written, full size or small.
        self.engine_size = self.engine_src.stat().st_size
        self.slice_size = self.slice_src.stat().st_size
        # A copy of the build's template prefix where one is named, else wineboot's.
        self.prefix = WinePrefix(args.prefix, template=os.environ.get("VELMO_WINE_TEMPLATE") or None)
        # Nothing of the caller's may steer the stand-in engine.
        self.env = {k: v for k, v in self.prefix.env.items() if not k.startswith("STANDIN_")}

    # The runs share LOCALAPPDATA: the launcher reads it from Wine's
    # registry, NSIS from the shell folder; both give the profile's folder.
    def setup(self) -> None:
        if self.prefix.path.exists():
            subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=self.prefix.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.rmtree(self.prefix.path)
        self.prefix.create()
        self.local = self.prefix.local_appdata()
        self.product = self.local / "VelmoOffice"
        self.logs = self.product / "logs"
        self.runs = self.product / "work" / "setup-launcher"
        self.bench_root = self.local / "VelmoBench"
        (self.bench_root / "logs").mkdir(parents=True, exist_ok=True)

    def close(self) -> None:
        self.prefix.close()

    def win(self, path: Path) -> str:
        """C:\\... form of a path inside the prefix's drive C."""
        relative = Path(path).resolve().relative_to(self.prefix.drive_c.resolve())
        return "C:\\" + str(relative).replace("/", "\\")

    def wine(self, argv, extra_env=None, cwd=None):
        env = dict(self.env)
        env.update(extra_env or {})
        # A file, not a pipe: a Wine service may inherit it and keep it open.
        with tempfile.TemporaryFile() as out:
            # The system clock too, to line the run up with marks taken inside.
            self.launched_ns = time.time_ns()
            started = time.perf_counter()
            process = subprocess.Popen([WINE_LOADER, *map(str, argv)], env=env, cwd=cwd,
                                       stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.DEVNULL)
            # A blocking wait: Popen.wait(timeout) polls in steps of up to
            # 50 ms, which would round every figure up to such a step.
            watchdog = threading.Timer(120, process.kill)
            watchdog.start()
            returncode = process.wait()
            seconds = time.perf_counter() - started
            self.ended_ns = time.time_ns()
            watchdog.cancel()
            out.seek(0)
            completed = subprocess.CompletedProcess(argv, returncode, out.read())
        return seconds, completed

    # ------------------------------------------------------------ contenders

    def run_launcher(self, exe: Path, label: str, extra_env=None) -> dict:
        before = set(self.logs.glob("setup-startup-*.jsonl")) if self.logs.exists() else set()
        seconds, done = self.wine([exe, *ENGINE_ARGS], extra_env)
        if done.returncode != 0:
            raise SystemExit(f"{label}: launcher exited {done.returncode}")
        new = sorted(set(self.logs.glob("setup-startup-*.jsonl")) - before)
        if len(new) != 1:
            raise SystemExit(f"{label}: expected one new stage log, found {new}")
        stages = read_stages(new[0], label)
        results = (self.logs / "setup-results.log").read_text().splitlines()[-1]
        if " code=0 log=" not in results:
            raise SystemExit(f"{label}: results line {results!r}")
        left = list(self.runs.iterdir()) if self.runs.exists() else []
        if left:
            raise SystemExit(f"{label}: run folder left behind: {left}")
        run_id = new[0].name[len("setup-startup-"):-len(".jsonl")]
        new[0].unlink()
        engine_log = self.logs / f"setup-{run_id}.log"
        if "Slice missing" in engine_log.read_text(errors="replace"):
            raise SystemExit(f"{label}: the engine did not find its slice")
        engine_log.unlink()
        return {
            "whole_ms": seconds * 1000,
            "ready_ms": stages["storage-ready"],
            "staging_ms": stages["engine-written"] - stages["storage-ready"],
            "start_ms": stages["engine-process-created"] - stages["engine-written"],
        }

    def direct_folder(self, round_index: int) -> Path:
        return self.bench_root / f"direct-{round_index}"

    def run_direct(self, round_index: int) -> dict:
        folder = self.direct_folder(round_index)
        cp_seconds = copy_payload(self.engine_src, self.slice_src, folder)
        # What starting cp itself costs, for reading the figure above.
        started = time.perf_counter()
        subprocess.run(["cp", self.payload / TINY_SLICE_NAME, folder / "tiny-copy.bin"], check=True)
        cp_tiny_seconds = time.perf_counter() - started
        (folder / "tiny-copy.bin").unlink()
        engine = folder / ENGINE_NAME
        log = self.bench_root / "logs" / "direct.log"
        seconds, done = self.wine([self.win(engine), *ENGINE_ARGS, f"/LOG={self.win(log)}",
                                   "/RESTARTEXITCODE=3010"], cwd=folder)
        if done.returncode != 0 or "Slice missing" in log.read_text(errors="replace"):
            raise SystemExit(f"direct engine run failed ({done.returncode})")
        log.unlink()
        return {"cp_ms": cp_seconds * 1000, "cp_tiny_ms": cp_tiny_seconds * 1000,
                "engine_ms": seconds * 1000,
                "whole_ms": (cp_seconds + seconds) * 1000}

    def run_bare(self, round_index: int) -> dict:
        folder = self.direct_folder(round_index)
        log = self.bench_root / "logs" / "bare.log"
        _, done = self.wine([self.args.create_process, self.win(folder / ENGINE_NAME), *ENGINE_ARGS,
                             f"/LOG={self.win(log)}", "/RESTARTEXITCODE=3010"])
        match = re.search(rb"create_us=(\d+) total_us=(\d+) exit=(\d+)", done.stdout)
        if done.returncode != 0 or not match or match.group(3) != b"0":
            raise SystemExit(f"bare CreateProcessW run failed: {done.stdout!r}")
        log.unlink()
        rm_seconds = remove_copies(folder)
        return {"create_ms": int(match.group(1)) / 1000, "create_wait_ms": int(match.group(2)) / 1000,
                "rm_ms": rm_seconds * 1000}

    def run_empty(self) -> dict:
        seconds, done = self.wine([self.args.empty_program])
        if done.returncode != 0:
            raise SystemExit(f"empty program: exit {done.returncode}")
        return {"whole_ms": seconds * 1000, "wall_ms": (self.ended_ns - self.launched_ns) / 1e6}

    def run_wrapper(self, exe) -> dict:
        seconds, done = self.wine([exe])
        folder = self.bench_root / "wrapper"
        if done.returncode != 0 or folder.exists():
            raise SystemExit(f"NSIS wrapper: exit {done.returncode}, folder left: {folder.exists()}")
        log = self.bench_root / "logs" / "wrapper.log"
        if "Slice missing" in log.read_text(errors="replace"):
            raise SystemExit("NSIS wrapper: the engine did not find its slice")
        log.unlink()
        return {"whole_ms": seconds * 1000}

    # ------------------------------------------------------------ rounds

    def round(self, index: int) -> dict:
        def direct_and_bare():
            # The bare start needs the files the cp just put there.
            figures = self.run_direct(index)
            figures.update(self.run_bare(index))
            return figures

        contenders = [
            ("launcher", lambda: self.run_launcher(Path(self.args.big), "launcher")),
            ("tiny", lambda: self.run_launcher(Path(self.args.tiny), "tiny-slice launcher")),
            ("direct", direct_and_bare),
            ("empty", self.run_empty),
            ("nsis", lambda: self.run_wrapper(self.args.wrapper)),
            ("nsis_nocrc", lambda: self.run_wrapper(self.args.wrapper_nocrc)),
        ]
        shift = index % len(contenders)
        order = contenders[shift:] + contenders[:shift]
        return {name: run() for name, run in order} | {"order": [name for name, _ in order]}

    # ------------------------------------------------------------ memory

    def sample_memory(self, argv, staged_glob, extra_env, cwd=None) -> dict:
        """Runs argv under Wine with /proc/<pid>/status read every 2 ms.

        Only samples taken once the process runs the Windows program count:
        before its exec it is still a copy of Python, then the Wine loader."""
        program = Path(str(argv[0]).replace("\\", "/")).name[:15]
        env = dict(self.env)
        env.update(extra_env)
        process = subprocess.Popen([WINE_LOADER, *map(str, argv)], env=env, cwd=cwd,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        status_path = f"/proc/{process.pid}/status"
        samples, names = [], set()
        while process.poll() is None:
            try:
                with open(status_path) as status:
                    text = status.read()
            except OSError:
                break
            fields = dict(re.findall(r"^(\w+):\s+(\d+) kB", text, re.M))
            name = re.search(r"^Name:\s+(.*)$", text, re.M)
            name = name.group(1) if name else "?"
            names.add(name)
            staged = [p for p in staged_glob() if p.is_file()]
            size = staged[0].stat().st_size if staged else None
            if name == program and "RssAnon" in fields:
                samples.append((int(fields["RssAnon"]), int(fields["RssFile"]), int(fields["VmHWM"]), size))
            time.sleep(0.002)
        process.wait()
        if process.returncode != 0 or not samples:
            raise SystemExit(f"memory run of {argv[0]}: exit {process.returncode}, {len(samples)} samples"
                             f" of {program} among {sorted(names)}")
        during = [s for s in samples if s[3] is not None and s[3] < self.slice_size]
        return {
            "program": program,
            "names": sorted(names),
            "samples": len(samples),
            "staging_samples": len(during),
            "peak_anon_kb": max(s[0] for s in samples),
            "peak_anon_staging_kb": max((s[0] for s in during), default=None),
            "peak_file_kb": max(s[1] for s in samples),
            "hwm_kb": max(s[2] for s in samples),
        }

    def memory(self) -> dict:
        sleep = {"STANDIN_SLEEP_MS": "300"}
        launcher = []
        for _ in range(3):
            launcher.append(self.sample_memory(
                [self.args.big, *ENGINE_ARGS], lambda: list(self.runs.glob(f"*/{SLICE_NAME}")), sleep))
            self.cleanup_launcher_logs()
        folder = self.direct_folder(999)
        folder.mkdir(parents=True)
        shutil.copy(self.engine_src, folder)
        shutil.copy(self.slice_src, folder)
        log = self.bench_root / "logs" / "memory.log"
        bare = self.sample_memory([self.win(folder / ENGINE_NAME), *ENGINE_ARGS, f"/LOG={self.win(log)}",
                                   "/RESTARTEXITCODE=3010"], lambda: [], sleep, cwd=folder)
        shutil.rmtree(folder)
        return {"launcher": launcher, "engine": bare}

    def cleanup_launcher_logs(self) -> None:
        for path in self.logs.glob("setup-*"):
            if path.name != "setup-results.log":
                path.unlink()

    def warm_cache(self) -> None:
        for path in (self.args.big, self.args.tiny, self.args.wrapper, self.args.wrapper_nocrc,
                     self.args.empty_program, self.engine_src, self.slice_src):
            with open(path, "rb") as f:
                while f.read(8 * MiB):
                    pass


# ---------------------------------------------------------------- report

def host_memory_counters() -> dict:
    """What the host says of memory its hypervisor takes back, where it says
    anything: the balloon's counters, and the order of the free blocks the
    guest reports to the host (free page reporting)."""
    counters = {}
    try:
        for entry in Path("/proc/vmstat").read_text().splitlines():
            name, _, value = entry.partition(" ")
            if "balloon" in name:
                counters[name] = int(value)
    except OSError:
        pass
    order = Path("/sys/module/page_reporting/parameters/page_reporting_order")
    if order.is_file():
        counters["page_reporting_order"] = int(order.read_text())
    return counters


def slow_rounds(values) -> int:
    """Rounds slower than twice the subject's median."""
    middle = median(values)
    return sum(1 for v in values if v > 2 * middle)


def fmt(values, digits=1):
    return " ".join(f"{v:.{digits}f}" for v in values)


def report(build: dict, rounds: list, memory: dict, exes: dict, load: tuple, sizes: tuple,
           host: tuple = ({}, {})) -> None:
    def series(contender, key):
        return [r[contender][key] for r in rounds]

    out = []
    line = out.append
    n = len(rounds)

    def subject(label, values, unit="ms", digits=1):
        """Median, slowest round and every round of one figure."""
        slowest = max(range(n), key=lambda i: values[i])
        line(f"  {label:<44} median {median(values):7.{digits}f} {unit:<2}  slowest {values[slowest]:7.{digits}f}"
             f" (round {slowest + 1})   [{fmt(values, digits)}]")
    line("")
    line("=" * 78)
    engine_size, slice_size = sizes
    line(f"Launcher benchmark under Wine: engine {engine_size:,} bytes, slice {slice_size:,} bytes")
    line(f"{n} measured rounds after 1 warm-up round; contender order rotates each round")
    line(f"per-round values are listed in round order; medians over the {n} rounds")
    cpus = os.cpu_count()
    line(f"machine: {cpus} CPUs, load average {load[0]:.1f} before and {load[1]:.1f} after the rounds;")
    line(f"  all CPUs {100 * load[2]:.0f}% busy during the rounds (the benchmark runs one program at a time,"
         f" about {100 / cpus:.0f}% of them)")
    before, after = host
    if before or after:
        names = sorted(set(before) | set(after))
        line("  host memory counters before -> after: "
             + ", ".join(f"{name} {before.get(name, '-')} -> {after.get(name, '-')}" for name in names))
    else:
        line("  host memory counters: none (no balloon or free page reporting shown in /proc and /sys)")
    if load[2] > 0.25 or max(load[:2]) > cpus / 2:
        line("WARNING: the machine was busy with other work; the figures below are noisier than usual")
    line("=" * 78)

    line("")
    line(f"Build of the launcher embedding the {slice_size:,}-byte slice")
    total_s = 0.0
    for name, figures in build.items():
        total_s += figures["seconds"]
        line(f"  {name:<34} {figures['seconds']:6.2f} s   peak RSS {figures['peak_kb'] / 1024:7.1f} MiB")
    line(f"  {'windres + link':<34} {total_s:6.2f} s   (peak RSS: largest single process of a step)")
    line(f"  launcher size {exes['big_size']:,} bytes, file alignment {exes['big_alignment']}")

    staging = series("launcher", "staging_ms")
    cp = series("direct", "cp_ms")
    ratios = [s / c for s, c in zip(staging, cp)]
    line("")
    line(f"Staging (engine + slice, {engine_size + slice_size:,} bytes)")
    subject("launcher: engine-written - storage-ready", staging)
    subject("cp of the same two files, fresh folder", cp)
    subject("  (of which starting cp: cp of a tiny file)", series("direct", "cp_tiny_ms"))
    subject("ratio per round", ratios, "", 3)
    line(f"  slow rounds (over twice the subject's median): staging {slow_rounds(staging)} of {n},"
         f" cp {slow_rounds(cp)} of {n}")
    # A small payload may stage within one whole ms of the stage records.
    share = f"{100 / median(staging):.1f}% of the median" if median(staging) else "more than the median"
    line(f"  target <= 1.10: {'met' if median(ratios) <= 1.10 else 'MISSED'}"
         f" (stage records are whole ms: +-1 ms per reading, {share})")

    big_total = series("launcher", "whole_ms")
    tiny_total = series("tiny", "whole_ms")
    carry = [b - t for b, t in zip(big_total, tiny_total)]
    check = [b - t for b, t in zip(series("launcher", "start_ms"), series("tiny", "start_ms"))]
    tiny_staging = series("tiny", "staging_ms")
    line("  finer view, same rounds: whole run with the slice above minus the same launcher with a")
    line(f"    tiny slice (stages, checks, deletes it)    median {median(carry):7.1f} ms   [{fmt(carry)}]")
    line(f"    tiny-slice launcher staging (engine only)  median {median(tiny_staging):7.1f} ms   [{fmt(tiny_staging, 0)}]")

    line("")
    line("Memory of the launcher process while it stages (RssAnon sampled every 2 ms)")
    for i, m in enumerate(memory["launcher"], 1):
        staging_peak = m["peak_anon_staging_kb"]
        staging_text = f"{staging_peak / 1024:5.2f} MiB" if staging_peak is not None else "  n/a"
        line(f"  run {i}: peak RssAnon {m['peak_anon_kb'] / 1024:5.2f} MiB (while the slice grew: {staging_text},"
             f" {m['staging_samples']} samples), peak RssFile {m['peak_file_kb'] / 1024:6.1f} MiB,"
             f" VmHWM {m['hwm_kb'] / 1024:6.1f} MiB")
    peak = max(m["peak_anon_kb"] for m in memory["launcher"])
    line(f"  counted: samples of the process named {memory['launcher'][0]['program']}"
         f" (seen under that pid: {', '.join(memory['launcher'][0]['names'])})")
    e = memory["engine"]
    line(f"  for context, the stand-in engine run alone: peak RssAnon {e['peak_anon_kb'] / 1024:5.2f} MiB,"
         f" RssFile {e['peak_file_kb'] / 1024:5.1f} MiB")
    line(f"  target peak RssAnon <= 8 MiB: {'met' if peak <= 8 * 1024 else 'MISSED'} (highest {peak / 1024:.2f} MiB)")

    nsis = series("nsis", "whole_ms")
    nsis_nocrc = series("nsis_nocrc", "whole_ms")
    direct = series("direct", "whole_ms")
    empty = series("empty", "whole_ms")
    floor = [d + e for d, e in zip(direct, empty)]
    vs_nsis = [b / w for b, w in zip(big_total, nsis)]
    vs_nocrc = [b / w for b, w in zip(big_total, nsis_nocrc)]
    vs_direct = [b / d for b, d in zip(big_total, direct)]
    vs_floor = [b / f for b, f in zip(big_total, floor)]


    line("")
    line("Whole run, start to exit (wall time around the Wine process, from Linux)")
    subject("launcher", big_total)
    subject("(a) cp of the two files + engine under Wine", direct)
    subject("    of which cp", cp)
    subject("    of which the engine run", series("direct", "engine_ms"))
    subject("(e) empty Windows program under Wine", empty)
    subject("(f) floor: (a) + (e)", floor)
    subject("(b) NSIS wrapper (uncompressed)", nsis)
    subject("    the same with CRCCheck off (context)", nsis_nocrc)
    subject("launcher / (a) per round", vs_direct, "", 3)
    subject("launcher / (f) floor per round", vs_floor, "", 3)
    subject("launcher / (b) NSIS per round", vs_nsis, "", 3)
    subject("launcher / (b) with CRCCheck off", vs_nocrc, "", 3)
    line(f"  target launcher <= 0.35 x NSIS wrapper: {'met' if median(vs_nsis) <= 0.35 else 'MISSED'}")
    line(f"  target launcher <= 1.25 x floor: {'met' if median(vs_floor) <= 1.25 else 'MISSED'}")
    gap = [b - f for b, f in zip(big_total, floor)]
    subject("launcher - floor per round", gap)

    # What the launcher does beyond starting, running and ending programs:
    # its whole run less the two program runs of the floor (the engine alone
    # and the empty program) is its folders, staging, records, holds, start
    # checks, log scan and removal; the same payload's cp + rm is the cost of
    # copying it in and deleting it again.
    engine_alone = series("direct", "engine_ms")
    own = [b - e - p for b, e, p in zip(big_total, engine_alone, empty)]
    rm = series("direct", "rm_ms")
    copy_and_remove = [c + r for c, r in zip(cp, rm)]
    vs_copy = [o / c for o, c in zip(own, copy_and_remove)]
    line("")
    line("The launcher's own work: its whole run less the engine alone and the empty program")
    subject("launcher's own work", own)
    subject("cp + rm of the same two files", copy_and_remove)
    subject("    of which rm of the two copies", rm)
    subject("own work / (cp + rm) per round", vs_copy, "", 3)
    line(f"  target own work <= 1.2 x (cp + rm): {'met' if median(vs_copy) <= 1.2 else 'MISSED'}")

    ready = series("launcher", "ready_ms")
    start = series("launcher", "start_ms")
    overhead = [r + s for r, s in zip(ready, start)]
    bare = series("direct", "create_ms")
    extra = [o - b for o, b in zip(overhead, bare)]
    line("")
    line("Launcher overhead outside staging")
    line(f"  storage-ready                                median {median(ready):7.1f} ms   [{fmt(ready, 0)}]")
    line(f"  engine-process-created - engine-written      median {median(start):7.1f} ms   [{fmt(start, 0)}]")
    line(f"  overhead (sum)                               median {median(overhead):7.1f} ms   [{fmt(overhead, 0)}]")
    line(f"  bare CreateProcessW of the engine            median {median(bare):7.2f} ms   [{fmt(bare, 2)}]")
    line(f"    the same up to the end of its wait         median {median(series('direct', 'create_wait_ms')):7.2f} ms"
         f"   [{fmt(series('direct', 'create_wait_ms'), 2)}]")
    line(f"  overhead - bare, per round                   median {median(extra):7.1f} ms   [{fmt(extra)}]")
    line(f"  target at most 5 ms more: {'met' if median(extra) <= 5 else 'MISSED'}")
    start_extra = [s - b for s, b in zip(start, bare)]
    line(f"  the start alone: engine-process-created - engine-written - bare (the holds of the")
    line(f"    staged files, the engine's byte compare, the path and image checks)"
         f" median {median(start_extra):7.1f} ms   [{fmt(start_extra)}]")
    line(f"  of that span, what the slice above adds (slice above minus tiny slice,")
    line(f"    engine-process-created - engine-written)  median {median(check):7.1f} ms   [{fmt(check, 0)}]")
    tiny_start = series("tiny", "start_ms")
    line(f"  the same span with the tiny slice            median {median(tiny_start):7.1f} ms   [{fmt(tiny_start, 0)}]")
    tiny_extra = [r + s - b for r, s, b in zip(series("tiny", "ready_ms"), tiny_start, bare)]
    line(f"  overhead - bare with the tiny slice          median {median(tiny_extra):7.1f} ms   [{fmt(tiny_extra)}]")

    def verdict(value, limit, unit, digits):
        if value <= limit:
            return "met"
        return f"MISSED by {value - limit:.{digits}f}{unit}"

    peak_mib = peak / 1024
    rows = [
        ("staging / cp, median per-round ratio", f"{median(ratios):.3f}", "<= 1.10",
         verdict(median(ratios), 1.10, "", 3)),
        ("peak RssAnon of the launcher", f"{peak_mib:.2f} MiB", "<= 8 MiB", verdict(peak_mib, 8, " MiB", 2)),
        ("whole run / NSIS wrapper, median ratio", f"{median(vs_nsis):.3f}", "<= 0.35",
         verdict(median(vs_nsis), 0.35, "", 3)),
        ("whole run / floor, median ratio", f"{median(vs_floor):.3f}", "<= 1.25",
         verdict(median(vs_floor), 1.25, "", 3)),
        ("overhead - bare CreateProcessW, median", f"{median(extra):.1f} ms", "<= 5 ms",
         verdict(median(extra), 5, " ms", 1)),
        ("start alone - bare CreateProcessW, median", f"{median(start_extra):.1f} ms", "<= 5 ms",
         verdict(median(start_extra), 5, " ms", 1)),
        ("own work / (cp + rm), median ratio", f"{median(vs_copy):.3f}", "<= 1.2",
         verdict(median(vs_copy), 1.2, "", 3)),
    ]
    if build:
        rows.append(("windres + link of the launcher above", f"{total_s:.2f} s",
                     f"peak {max(f['peak_kb'] for f in build.values()) / 1024:.0f} MiB", "(no target)"))
    line("")
    line("Summary")
    line(f"  {'figure':<40} {'measured':>10}   {'target':<10} verdict")
    for name, value, target, result in rows:
        line(f"  {name:<40} {value:>10}   {target:<10} {result}")
    line("")
    print("\n".join(out))


# ---------------------------------------------------------------- profile

# What each mark of the test-hooks build ends, for reading the table. The
# phases themselves are the marks a run wrote, in the order it reached them:
# a mark added to the launcher shows up as a phase of its own, described by
# its name until it is described here. "entry" is measured from the start of
# the Wine process as Linux sees it, "end" up to its end.
PHASE_DESCRIPTIONS = {
    "entry": "process start to entry (Wine, image, C runtime)",
    "lock-taken": "DLL search order, command line, single-instance lock",
    "workspace-ready": "workspace: LOCALAPPDATA, clock, engine name, names",
    "security-read": "the token's elevation; elevated, the private DACL",
    "local-app-data-held": "LOCALAPPDATA's deepest existing folder held, system-folder check",
    "chain-from-root-held": "its volume checked; the folders from the volume root to it, each opened in the one before",
    "product-folder-held": "the product folder, made or opened and link-checked",
    "logs-folder-held": "the logs folder, made or opened and link-checked",
    "run-folder-held": "work, setup-launcher and the new run folder",
    "folders-created": "the engine's TEMP, new in the run folder",
    "storage-ready-recorded": "stage record storage-ready",
    "engine-staged": "engine argument list, staging the engine",
    "slice-staged": "staging the slice",
    "engine-written-recorded": "stage record engine-written",
    "files-pinned": "hold of the staged files, byte compare of the engine",
    "environment-built": "own path and environment block",
    "command-line-built": "engine command line",
    "start-path-checked": "the engine's path checked against the held run folder",
    "inheritance-set": "the standard handles' duplicates and the handle list",
    "engine-created-suspended": "CreateProcessW suspended",
    "engine-started": "image check of the started engine, resume",
    "engine-process-created-recorded": "stage record engine-process-created",
    "engine-ended": "the engine's run (wait, exit code)",
    "logs-scanned": "log scan and classification",
    "results-line-written": "results line",
    "run-ended-recorded": "stage record run-ended",
    "payload-removed": "removal of the staged files and run folder",
    "stale-runs-swept": "sweep of stale run folders",
    "run-released": "the run's folders let go of",
    "lock-released": "lock release",
    "exit": "to the exit call",
    "marks-written": "writing the marks (test-hooks build only)",
    "end": "ExitProcess to the process end seen from Linux",
}
FIRST_MARK = "entry"
LAST_MARK = "marks-written"  # written by the marks' writer itself, always last
FILETIME_UNIX_EPOCH = 116_444_736_000_000_000


def read_marks(path: Path) -> list:
    """[(point, monotonic ns, system time as Unix ns)] as the run wrote them.

    A point reached more than once in a run is numbered from its second
    time on ("point#2"), so every phase keeps a name of its own."""
    if not path.is_file():
        raise SystemExit(f"the test-hooks build wrote no phase marks to {path}")
    marks, seen = [], {}
    for number, line in enumerate(path.read_text().splitlines(), 1):
        fields = line.split()
        if len(fields) != 3 or not fields[1].isdigit() or not fields[2].isdigit():
            raise SystemExit(f"{path} line {number}: not a mark: {line!r}")
        point, monotonic, system = fields
        seen[point] = seen.get(point, 0) + 1
        if seen[point] > 1:
            point = f"{point}#{seen[point]}"
        if marks and int(monotonic) < marks[-1][1]:
            raise SystemExit(f"{path} line {number}: mark {point} earlier than the one before it")
        marks.append((point, int(monotonic), (int(system) - FILETIME_UNIX_EPOCH) * 100))
    points = [point for point, _, _ in marks]
    if len(points) < 2 or points[0] != FIRST_MARK or points[-1] != LAST_MARK:
        raise SystemExit(f"marks {points}: expected {FIRST_MARK} first and {LAST_MARK} last")
    return marks


def phase_durations(marks: list, launched_ns: int, ended_ns: int) -> dict:
    """Milliseconds of the phase each mark ends, in the order of the marks;
    inside the run from the monotonic clock, at both ends ("entry", "end")
    from the system clock."""
    durations = {marks[0][0]: (marks[0][2] - launched_ns) / 1e6}
    for (_, before, _), (point, after, _) in zip(marks, marks[1:]):
        durations[point] = (after - before) / 1e6
    durations["end"] = (ended_ns - marks[-1][2]) / 1e6
    return durations


def phase_order(runs: list) -> list:
    """The phases of all runs in the order the runs reached them: the first
    run's order, with a phase only a later run reached placed after the
    phase that run reached before it."""
    order = []
    for phases in runs:
        at = 0
        for point in phases:
            if point in order:
                at = order.index(point) + 1
            else:
                order.insert(at, point)
                at += 1
    return order


def profile(args) -> None:
    bench = Bench(args)
    started = time.monotonic()
    bench.setup()
    print(f"prefix ready in {time.monotonic() - started:.1f} s", flush=True)
    marks_file = bench.local / "profile-marks.txt"
    marks_env = {"VELMO_PROFILE_MARKS": bench.win(marks_file)}
    # A large environment, for the environment block's share.
    marks_env.update({f"BENCH_PADDING_{i:04}": "x" * 100 for i in range(args.extra_env)})
    contenders = [("hooks", Path(args.hooks)), ("shipped", Path(args.shipped))]
    if args.baseline:
        contenders.append(("baseline", Path(args.baseline)))
    if args.empty_program:
        contenders.append(("empty", Path(args.empty_program)))
    # cp and rm of the same payload in the same rounds, to read the staging
    # and the removal against.
    contenders.append(("copy", None))
    copies = bench.bench_root / "profile-copies"
    runs = []
    try:
        for path in [exe for _, exe in contenders if exe] + [bench.engine_src, bench.slice_src]:
            with open(path, "rb") as f:
                while f.read(8 * MiB):
                    pass
        load_before = os.getloadavg()[0]
        for index in range(args.runs + 1):
            shift = index % len(contenders)
            figures = {}
            for name, exe in contenders[shift:] + contenders[:shift]:
                marks_file.unlink(missing_ok=True)
                if name == "empty":
                    figures[name] = bench.run_empty()
                    continue
                if name == "copy":
                    cp_seconds = copy_payload(bench.engine_src, bench.slice_src, copies)
                    figures[name] = {"cp_ms": cp_seconds * 1000, "rm_ms": remove_copies(copies) * 1000}
                    continue
                run = bench.run_launcher(exe, name, marks_env)
                if name == "shipped":
                    if marks_file.exists():
                        raise SystemExit("the shipped launcher wrote phase marks")
                else:
                    run["phases"] = phase_durations(read_marks(marks_file), bench.launched_ns, bench.ended_ns)
                    run["wall_ms"] = (bench.ended_ns - bench.launched_ns) / 1e6
                figures[name] = run
            if index:  # the first round warms up
                runs.append(figures)
                print(f"run {index}/{args.runs}", flush=True)
        load_after = os.getloadavg()[0]
    finally:
        bench.close()
    if args.json:
        Path(args.json).write_text(json.dumps(runs, indent=1))

    def series(name, key):
        return [r[name][key] for r in runs]

    def phase_series(name, point):
        return [r[name]["phases"][point] for r in runs if point in r[name]["phases"]]

    out = []
    line = out.append
    n = len(runs)
    whole = series("hooks", "wall_ms")
    line("")
    line("=" * 100)
    line(f"Profile of one launcher run under Wine: engine {bench.engine_size:,} bytes,"
         f" slice {bench.slice_size:,} bytes")
    if args.extra_env:
        line(f"with {args.extra_env} extra environment variables of 100 characters each")
    others = ", ".join(["the shipped build"] + ([f"the baseline {args.baseline}"] if args.baseline else [])
                       + (["an empty Windows program"] if args.empty_program else []))
    line(f"{n} runs of the test-hooks build in rounds with {others}, order rotating;")
    line(f"  load average {load_before:.1f} before, {load_after:.1f} after ({os.cpu_count()} CPUs); times in ms")
    if max(load_before, load_after) > os.cpu_count() / 2:
        line("WARNING: the machine was busy with other work; the figures below are noisier than usual")
    line("=" * 100)
    described = []
    for point in phase_order([r["hooks"]["phases"] for r in runs]):
        what = PHASE_DESCRIPTIONS.get(point.split("#")[0], "(no description yet)")
        present = len(phase_series("hooks", point))
        if present < n:
            what += f", {present} of {n} runs"
        described.append((point, f"{what} ({point})"))
    width = max([64] + [len(label) for _, label in described])
    extra = f" {'baseline':>8} {'change':>7}" if args.baseline else ""
    line(f"  {'phase (mark that ends it)':<{width}} {'median':>7} {'min':>7} {'max':>7} {'share':>6}{extra}")
    total = 0.0
    for point, what in described:
        values = phase_series("hooks", point)
        total += median(values)
        row = (f"  {what:<{width}} {median(values):7.2f} {min(values):7.2f} {max(values):7.2f}"
               f" {100 * median(values) / median(whole):5.1f}%")
        if args.baseline:
            before = phase_series("baseline", point)
            row += f" {median(before):8.2f} {median(values) - median(before):+7.2f}" if before else f" {'(none)':>8}"
        line(row)
    if args.baseline:
        hooks_points = {point for r in runs for point in r["hooks"]["phases"]}
        baseline_only = [point for point in phase_order([r["baseline"]["phases"] for r in runs])
                         if point not in hooks_points]
        for point in baseline_only:
            before = phase_series("baseline", point)
            line(f"  {'baseline only: ' + point:<{width}} {'':7} {'':7} {'':7} {'':6} {median(before):8.2f}")
    line(f"  {'sum of the medians':<{width}} {total:7.2f}")
    row = f"  {'whole run of the test-hooks build (system clock)':<{width}} {median(whole):7.2f} {min(whole):7.2f} {max(whole):7.2f}"
    if args.baseline:
        before = median(series("baseline", "wall_ms"))
        row += f" {'':6} {before:8.2f} {median(whole) - before:+7.2f}"
    line(row)
    shipped_whole = series("shipped", "whole_ms")
    line(f"  {'whole run of the shipped build, same rounds':<{width}} {median(shipped_whole):7.2f}"
         f" {min(shipped_whole):7.2f} {max(shipped_whole):7.2f}")
    diff = [h - s for h, s in zip(series("hooks", "whole_ms"), shipped_whole)]
    line(f"  {'test-hooks minus shipped build, per round':<{width}} {median(diff):7.2f}")
    cp, rm = series("copy", "cp_ms"), series("copy", "rm_ms")
    line(f"  {'cp of the engine and the slice to a fresh folder, same rounds':<{width}} {median(cp):7.2f}"
         f" {min(cp):7.2f} {max(cp):7.2f}")
    line(f"  {'rm of the two copies, same rounds':<{width}} {median(rm):7.2f} {min(rm):7.2f} {max(rm):7.2f}")
    # Everything the launcher does between its own start and end but
    # starting and running the engine: the CreateProcessW call and the run
    # come to what the floor's engine alone takes (the benchmark's figure).
    not_own = {FIRST_MARK, "engine-created-suspended", "engine-ended", LAST_MARK, "end"}
    own = [sum(v for point, v in r["hooks"]["phases"].items() if point.split("#")[0] not in not_own)
           for r in runs]
    vs_copy = [o / (c + m) for o, c, m in zip(own, cp, rm)]
    line(f"  {'own work by phase: all but the ends, CreateProcessW, the engine, the marks':<{width}} {median(own):7.2f}"
         f" {min(own):7.2f} {max(own):7.2f}")
    line(f"  {'  own work by phase / (cp + rm), per round':<{width}} {median(vs_copy):7.3f}"
         f" {min(vs_copy):7.3f} {max(vs_copy):7.3f}")
    if args.empty_program:
        empty = series("empty", "wall_ms")
        own = [r["hooks"]["phases"]["entry"] + r["hooks"]["phases"]["end"] for r in runs]
        line(f"  {'empty Windows program, start to end, same rounds':<{width}} {median(empty):7.2f}"
             f" {min(empty):7.2f} {max(empty):7.2f}")
        line(f"  {'launcher: start to entry + ExitProcess to end, same rounds':<{width}} {median(own):7.2f}"
             f" {min(own):7.2f} {max(own):7.2f}")
        gap = [o - e for o, e in zip(own, empty)]
        line(f"  {'  the launcher minus the empty program, per round':<{width}} {median(gap):7.2f}"
             f" {min(gap):7.2f} {max(gap):7.2f}")
    line("")
    print("\n".join(out))


def pe_alignment(path: Path) -> str:
    data = path.read_bytes()[:4096]
    pe = int.from_bytes(data[0x3C:0x40], "little")
    # Optional header: FileAlignment sits at offset 36 past its start.
    optional = pe + 4 + 20
    return hex(int.from_bytes(data[optional + 36:optional + 40], "little"))


def measure(args) -> None:
    build = {}
    for item in args.build or []:
        name, _, path = item.partition("=")
        build[name] = read_time_v(Path(path))
    exes = {"big_size": Path(args.big).stat().st_size, "big_alignment": pe_alignment(Path(args.big))}

    bench = Bench(args)
    started = time.monotonic()
    bench.setup()
    print(f"prefix ready in {time.monotonic() - started:.1f} s", flush=True)
    try:
        bench.warm_cache()
        load_before = os.getloadavg()[0]
        cpu_before = cpu_times()
        host_before = host_memory_counters()
        bench.round(0)  # warm-up, not reported
        rounds = []
        for index in range(1, args.rounds + 1):
            rounds.append(bench.round(index))
            print(f"round {index}/{args.rounds}: {', '.join(rounds[-1]['order'])}", flush=True)
        load_after = os.getloadavg()[0]
        cpu_after = cpu_times()
        host_after = host_memory_counters()
        busy = (cpu_after[0] - cpu_before[0]) / max(1, cpu_after[1] - cpu_before[1])
        memory = bench.memory()
    finally:
        bench.close()
    print(f"measured in {time.monotonic() - started:.1f} s", flush=True)
    if args.json:
        Path(args.json).write_text(json.dumps({"build": build, "rounds": rounds, "memory": memory}, indent=1))
    report(build, rounds, memory, exes, (load_before, load_after, busy), (bench.engine_size, bench.slice_size),
           (host_before, host_after))


def main() -> None:
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    payload = commands.add_parser("payload")
    payload.add_argument("--standin", required=True)
    payload.add_argument("--out", required=True)
    payload.add_argument("--small", action="store_true")
    run = commands.add_parser("measure")
    for name in ("big", "tiny", "wrapper", "wrapper-nocrc", "create-process", "empty-program", "payload", "prefix"):
        run.add_argument(f"--{name}", required=True)
    run.add_argument("--rounds", type=int, default=21)
    run.add_argument("--build", action="append")
    run.add_argument("--json")
    prof = commands.add_parser("profile")
    for name in ("hooks", "shipped", "payload", "prefix"):
        prof.add_argument(f"--{name}", required=True)
    prof.add_argument("--runs", type=int, default=21)
    prof.add_argument("--extra-env", type=int, default=0)
    prof.add_argument("--baseline")
    prof.add_argument("--empty-program")
    prof.add_argument("--json")
    args = parser.parse_args()
    if args.command == "payload":
        make_payload(Path(args.standin), Path(args.out), args.small)
    elif args.command == "profile":
        profile(args)
    else:
        measure(args)


if __name__ == "__main__":
    main()
