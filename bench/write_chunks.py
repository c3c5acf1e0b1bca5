"""How fast this machine writes the slice to a fresh file, natively, in
1 MiB writes (the launcher's chunk) and in 128 KiB writes (cp's) from
memory, in 1 MiB writes straight from a fresh mapping of the file (as the
launcher writes from its mapped image), and in 64 KiB writes from such a
mapping through one reused buffer (cp's pattern), in alternating rounds:
separates what the disk and page cache do with large writes, and what
faulting in the source pages costs, from what the launcher does. On hosts
whose hypervisor takes free memory back, the page cache's new pieces follow
the write size, and large ones meet memory the host took back: the slow
rounds counted here show it."""

import mmap
import os
import statistics
import sys
import time


def write_all(data: memoryview, target: str, chunk: int) -> None:
    fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        for at in range(0, len(data), chunk):
            view = data[at:at + chunk]
            while view:
                view = view[os.write(fd, view):]
    finally:
        os.close(fd)


def write_copy(data: memoryview, target: str, chunk: int) -> float:
    started = time.perf_counter()
    write_all(data, target, chunk)
    elapsed = (time.perf_counter() - started) * 1000
    os.unlink(target)
    return elapsed


def write_buffered(data: memoryview, target: str, chunk: int) -> None:
    """Each chunk copied into one buffer, then written from there."""
    buffer = bytearray(chunk)
    fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        with memoryview(buffer) as held:
            for at in range(0, len(data), chunk):
                size = min(chunk, len(data) - at)
                held[:size] = data[at:at + size]
                rest = held[:size]
                while rest:
                    rest = rest[os.write(fd, rest):]
                rest.release()
    finally:
        os.close(fd)


def write_from_mapping(source: str, target: str, chunk: int, through_buffer: bool = False) -> float:
    """The mapping is made anew each time, as each launcher maps its image."""
    started = time.perf_counter()
    with open(source, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        view = memoryview(mapped)
        try:
            (write_buffered if through_buffer else write_all)(view, target, chunk)
        finally:
            view.release()
    elapsed = (time.perf_counter() - started) * 1000
    os.unlink(target)
    return elapsed


def main() -> None:
    source, folder, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(source, "rb") as f:
        data = memoryview(f.read())
    ways = {
        "1 MiB writes": lambda target: write_copy(data, target, 1 << 20),
        "128 KiB writes": lambda target: write_copy(data, target, 128 << 10),
        "1 MiB from a map": lambda target: write_from_mapping(source, target, 1 << 20),
        "64 KiB from a map through a buffer": lambda target: write_from_mapping(source, target, 64 << 10, True),
    }
    times = {name: [] for name in ways}
    for round_ in range(rounds + 1):
        shift = round_ % len(ways)
        order = list(ways)[shift:] + list(ways)[:shift]
        for name in order:
            ms = ways[name](os.path.join(folder, f"copy-{round_}.bin"))
            if round_ > 0:  # the first round warms up
                times[name].append(ms)
    print(f"Native writes of the slice ({len(data):,} bytes) to a fresh file, same folder")
    for name, values in times.items():
        listed = " ".join(f"{v:.0f}" for v in values)
        middle = statistics.median(values)
        slow = sum(1 for v in values if v > 2 * middle)
        print(f"  {name:<33} median {middle:7.1f} ms   slow rounds {slow} of {len(values)}   [{listed}]")
    ratios = [a / b for a, b in zip(times["1 MiB writes"], times["128 KiB writes"])]
    print(f"  1 MiB / 128 KiB per round median {statistics.median(ratios):.3f}")
    ratios = [a / b for a, b in zip(times["1 MiB from a map"], times["1 MiB writes"])]
    print(f"  from a map / from memory (1 MiB) per round median {statistics.median(ratios):.3f}")


if __name__ == "__main__":
    main()
