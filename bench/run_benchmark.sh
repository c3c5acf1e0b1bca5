#!/usr/bin/env bash
# Benchmark of the launcher under Wine.
#
#   bench/run_benchmark.sh [ROUNDS]      (default 21 measured rounds)
#
# Builds, in build/bench, a launcher embedding a 2,420,496-byte engine (the
# stand-in engine with filler appended) and a 125,196,733-byte slice, and
# times that build; builds the same launcher with a tiny slice, NSIS
# wrappers carrying the same two files (with NSIS's default CRC check and
# without it), a bare CreateProcessW timer and an empty Windows program (the
# floor: cp of the two files + the engine alone + that program's start); then,
# in a fresh Wine prefix with a persistent server, runs a warm-up round and
# ROUNDS measured rounds of every contender and prints the table.
# Everything it writes stays under build/bench (VELMO_BENCH_OUT and
# VELMO_BENCH_SMALL: see build_common.sh); the prefix is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-21}
source bench/build_common.sh
prefix=$out/wine/prefix

require_tools cmake make x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres makensis \
              /usr/lib/wine/wine64 /usr/lib/wine/wineserver /usr/bin/time cp $py

echo "== building ($out)"
prepare_big_tree

# Everything but the resource object and the link first, so that the two
# timed steps below are exactly windres and the link of the 125 MB payload.
make -C "$big" -f CMakeFiles/launcher.dir/build.make \
     CMakeFiles/launcher.dir/launcher/main_windows.cpp.obj >>"$big.build.log"
rm -f "$big/CMakeFiles/launcher.dir/payload/launcher.rc.res" "$big/VelmoOffice-Setup.exe"
/usr/bin/time -v -o "$out/time-windres.txt" \
  make -C "$big" -f CMakeFiles/launcher.dir/build.make \
       CMakeFiles/launcher.dir/payload/launcher.rc.res >>"$big.build.log"
/usr/bin/time -v -o "$out/time-link.txt" cmake --build "$big" --target launcher >"$big.link.log"
if grep -q "Building" "$big.link.log"; then
  echo "the timed link step compiled more than the link:" >&2
  cat "$big.link.log" >&2
  exit 1
fi

configure "$tiny" "$data/tiny-slice.bin"
cmake --build "$tiny" --target launcher >"$tiny.build.log"

if [ ! -f "$out/create_process.exe" ] || [ bench/create_process.cpp -nt "$out/create_process.exe" ]; then
  x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -municode -static \
    bench/create_process.cpp -o "$out/create_process.exe"
fi
build_empty_program
for variant in wrapper wrapper-nocrc; do
  option=()
  [ $variant = wrapper-nocrc ] && option=(-DNO_CRC_CHECK)
  makensis -V2 -DENGINE="$data/$engine_name" -DSLICE="$data/$slice_name" \
    -DENGINE_NAME="$engine_name" -DSLICE_NAME="$slice_name" -DOUT="$out/$variant.exe" \
    "${option[@]}" bench/wrapper.nsi >"$out/$variant.makensis.log"
done

echo "== measuring under Wine (prefix $prefix)"
trap 'WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
$py bench/bench.py measure --big "$big/VelmoOffice-Setup.exe" --tiny "$tiny/VelmoOffice-Setup.exe" \
  --wrapper "$out/wrapper.exe" --wrapper-nocrc "$out/wrapper-nocrc.exe" --create-process "$out/create_process.exe" \
  --empty-program "$out/empty_program.exe" \
  --payload "$data" --prefix "$prefix" --rounds "$rounds" \
  --build "windres (resource object)=$out/time-windres.txt" \
  --build "link (archive + link)=$out/time-link.txt" \
  --json "$out/results.json" | tee "$out/results.txt"

echo
$py bench/write_chunks.py "$data/$slice_name" "$out" "$rounds" | tee -a "$out/results.txt"
