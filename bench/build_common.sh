# Sourced by run_benchmark.sh and profile_run.sh: the benchmark payload and
# the build tree of the launcher that embeds it, both under build/bench.
#   VELMO_BENCH_OUT    another folder for all of it (the test command's own)
#   VELMO_BENCH_SMALL  when 1, the smallest payload that still runs every
#                      path: a check that the scripts run, not a measure
root=$PWD
out=${VELMO_BENCH_OUT:-$root/build/bench}
small=()
[ "${VELMO_BENCH_SMALL:-0}" = 1 ] && small=(--small)
py=/usr/bin/python3
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

engine_name=VelmoOffice-1.2.7-win-x86_64-parvik.exe
slice_name=${engine_name%.exe}-1.bin
data=$out/data
big=$out/big
tiny=$out/tiny
mkdir -p "$data"

require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
  done
}

configure() {  # build tree, [slice file]: without one, the stand-in payload
  local payload=(-DVELMO_ENGINE_FILE= -DVELMO_SLICE_FILE=)
  [ -n "${2:-}" ] && payload=(-DVELMO_ENGINE_FILE="$data/$engine_name" -DVELMO_SLICE_FILE="$2")
  cmake -S "$root" -B "$1" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DVELMO_ENGINE_NAME="$engine_name" "${payload[@]}" >"$1.configure.log"
}

# The big tree configured and the payload written (the engine is the
# stand-in engine of that tree with filler appended). Configuring checks the
# payload files, so the tree is configured again once they are there.
prepare_big_tree() {
  configure "$big"
  cmake --build "$big" --target standin_engine velmo_windows velmo_windows_test_hooks >"$big.build.log"
  $py bench/bench.py payload --standin "$big/tools/standin_engine.exe" --out "$data" "${small[@]}"
  configure "$big" "$data/$slice_name"
}

# The floor's empty Windows program, with the launcher's toolchain and runtime.
build_empty_program() {
  if [ ! -f "$out/empty_program.exe" ] || [ bench/empty_program.cpp -nt "$out/empty_program.exe" ]; then
    x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -municode -mwindows -static -s \
      bench/empty_program.cpp -o "$out/empty_program.exe"
  fi
}
