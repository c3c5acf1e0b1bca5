#!/usr/bin/env bash
# wine.sh PROGRAM [ARG...]: Wine's 64-bit loader, started without address
# space randomisation; every Wine process it starts inherits that.
#
# Debian's loader has no preloader: it is linked at 0x7d000000 and the kernel
# puts its brk heap at a random place up to 1 GiB above it. About once in
# 8,000 starts that heap covers 0x7ffe0000, where every Wine process maps the
# shared user data: the process dies with "failed to map the shared user
# data: c0000018" and its parent's CreateProcess fails with error 1359.
# Without randomisation the heap starts right after the loader, far below.
exec setarch "$(uname -m)" --addr-no-randomize /usr/lib/wine/wine64 "$@"
