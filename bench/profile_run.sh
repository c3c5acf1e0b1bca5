#!/usr/bin/env bash
# Profile of one launcher run, phase by phase, under Wine.
#
#   bench/profile_run.sh [RUNS] [EXTRA_ENV] [BASELINE]
#       RUNS profiled runs (default 21); EXTRA_ENV variables of 100
#       characters added to the environment (default 0); BASELINE, another
#       test-hooks build (say, of the commit before a change) profiled in
#       the same rounds.
#
# Builds, in build/bench/big (VELMO_BENCH_OUT and VELMO_BENCH_SMALL: see
# build_common.sh), the shipped launcher and its test-hooks build
# with the benchmark payload (2,420,496-byte engine, 125,196,733-byte slice);
# the test-hooks build records a monotonic mark at each phase boundary and
# writes them to the file VELMO_PROFILE_MARKS names. In a fresh Wine prefix
# it runs the two builds alternately, RUNS times each after a warm-up, and
# prints the median of every phase, with the time from the process start to
# the entry and from the last mark to the process end as seen from Linux.
# The phases are the marks the runs wrote, in their order: a mark added to
# the launcher needs nothing here to be profiled.
# The shipped build's whole run, measured in the same rounds, shows what
# the marks themselves cost; an empty Windows program in the same rounds
# gives the start and end that no program avoids.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-21}
extra_env=${2:-0}
baseline=()
[ -n "${3:-}" ] && baseline=(--baseline "$(realpath "$3")")
source bench/build_common.sh
prefix=$out/wine/profile-prefix

require_tools cmake x86_64-w64-mingw32-g++-posix /usr/lib/wine/wine64 /usr/lib/wine/wineserver $py

echo "== building ($big)"
prepare_big_tree
cmake --build "$big" --target launcher variant_test_hooks >>"$big.build.log"
build_empty_program

echo "== profiling under Wine (prefix $prefix)"
trap 'WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
$py bench/bench.py profile --hooks "$big/variants/test-hooks.exe" --shipped "$big/VelmoOffice-Setup.exe" \
  --payload "$data" --prefix "$prefix" --runs "$runs" --extra-env "$extra_env" "${baseline[@]}" \
  --empty-program "$out/empty_program.exe" --json "$out/profile.json" | tee "$out/profile.txt"
