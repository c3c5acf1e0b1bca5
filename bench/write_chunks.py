"""How fast this machine writes the slice to a fresh file, natively, in
1 MiB writes (the launcher's chunk) and in 128 KiB writes (cp's), in
alternating rounds: separates what the disk and page cache do with large
writes from what the launcher does."""

import os
import statistics
import sys
import time


def write_copy(data: memoryview, target: str, chunk: int) -> float:
    started = time.perf_counter()
    fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        for at in range(0, len(data), chunk):
            view = data[at:at + chunk]
            while view:
                view = view[os.write(fd, view):]
    finally:
        os.close(fd)
    elapsed = (time.perf_counter() - started) * 1000
    os.unlink(target)
    return elapsed


def main() -> None:
    source, folder, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(source, "rb") as f:
        data = memoryview(f.read())
    sizes = {"1 MiB writes": 1 << 20, "128 KiB writes": 128 << 10}
    times = {name: [] for name in sizes}
    for round_ in range(rounds + 1):
        order = list(sizes) if round_ % 2 == 0 else list(reversed(sizes))
        for name in order:
            ms = write_copy(data, os.path.join(folder, f"copy-{round_}.bin"), sizes[name])
            if round_ > 0:  # the first round warms up
                times[name].append(ms)
    print(f"Native writes of the slice ({len(data):,} bytes) to a fresh file, same folder")
    for name, values in times.items():
        listed = " ".join(f"{v:.0f}" for v in values)
        print(f"  {name:<16} median {statistics.median(values):7.1f} ms   [{listed}]")
    ratios = [a / b for a, b in zip(times["1 MiB writes"], times["128 KiB writes"])]
    print(f"  1 MiB / 128 KiB per round median {statistics.median(ratios):.3f}")


if __name__ == "__main__":
    main()
