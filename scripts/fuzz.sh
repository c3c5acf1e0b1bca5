#!/usr/bin/env bash
# Builds the fuzz targets of the pure rules with clang (libFuzzer,
# AddressSanitizer, UBSan) and runs each of them.
#
#   scripts/fuzz.sh [SECONDS]   each target for SECONDS (default 60)
#   scripts/fuzz.sh --smoke     each target for a few seconds (SMOKE_SECONDS, default 4),
#                               from a fixed seed (SMOKE_SEED, default 1), so that the
#                               test command fuzzes the same inputs on every run
#   options: --fork N           N fuzzing processes per target
#            --parallel         the targets at the same time
#            TARGET...          only these targets (names as in fuzz/)
#
# The seeds in fuzz/corpus/<target> are only read; what a run finds goes to
# build/fuzz/corpus/<target> (a fresh one for each smoke), crash inputs to
# build/fuzz/artifacts, each target's output to build/fuzz/logs. A target's
# dictionary is fuzz/<target>.dict with the texts of the product table it
# reads (tests/wine/product_tables.py), in build/fuzz/dicts. Exits non-zero
# when a target fails or crashes.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/fuzz.sh [SECONDS] [--smoke] [--fork N] [--parallel] [TARGET...]" >&2; exit 2; }

all_targets=(
  launcher_reading_fuzzer
  engine_command_line_fuzzer
  utf8_validation_fuzzer
  classify_outcome_fuzzer
  environment_block_fuzzer
)

seconds=60 smoke=0 fork=0 parallel=0 targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --smoke) smoke=1 ;;
    --fork) [ $# -ge 2 ] || usage; fork=$2; shift ;;
    --parallel) parallel=1 ;;
    *_fuzzer) [ -f "fuzz/$1.cpp" ] || usage; targets+=("$1") ;;
    ''|*[!0-9]*) usage ;;
    *) seconds=$1 ;;
  esac
  shift
done
[ "$smoke" = 1 ] && seconds=${SMOKE_SECONDS:-4}
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

cxx=$(command -v clang++ || command -v clang++-14 || true)
[ -n "$cxx" ] || { echo "fuzz.sh: clang++ not found (packages clang, libclang-rt-14-dev)" >&2; exit 1; }

out=build/fuzz
cmake -S fuzz -B "$out" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$out" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
mkdir -p "$out/artifacts" "$out/logs" "$out/dicts"

# The product table whose texts a target's dictionary takes in.
table_of() {
  case $1 in
    classify_outcome_fuzzer) echo markers ;;
    launcher_reading_fuzzer | engine_command_line_fuzzer) echo switches ;;
  esac
}

run_target() {
  local t=$1 corpus=$out/corpus/$1
  [ "$smoke" = 1 ] && { corpus=$out/smoke-corpus/$t; rm -rf "$corpus"; }
  mkdir -p "$corpus"
  # Inputs up to 1 KiB reach every rule; longer ones only slow each run.
  local args=(-max_total_time="$seconds" -max_len=1024 -timeout=10 -print_final_stats=1
              -artifact_prefix="$out/artifacts/$t-")
  local dict=$out/dicts/$t.dict table
  table=$(table_of "$t")
  : >"$dict"
  [ -f "fuzz/$t.dict" ] && cat "fuzz/$t.dict" >>"$dict"
  [ -n "$table" ] && python3 tests/wine/product_tables.py dictionary "$table" >>"$dict"
  [ -s "$dict" ] && args+=(-dict="$dict")
  [ "$fork" -gt 0 ] && args+=(-fork="$fork")
  [ "$smoke" = 1 ] && args+=(-seed="${SMOKE_SEED:-1}")
  local rc=0
  "$out/$t" "${args[@]}" "$corpus" "fuzz/corpus/$t" >"$out/logs/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$out/logs/$t.rc"
}

# One line per target from its libFuzzer output: the last status line holds
# executions and coverage in both the single-process and the fork format.
summarise() {
  local t=$1 log=$out/logs/$1.log rc
  rc=$(cat "$out/logs/$t.rc")
  local corpus=$out/corpus/$t
  [ "$smoke" = 1 ] && corpus=$out/smoke-corpus/$t
  local corpus_files
  corpus_files=$(find "$corpus" -type f | wc -l)
  # Fork mode counts coverage its own way: one plain pass over the corpus
  # gives figures that compare across runs.
  local replay
  replay=$("$out/$t" -runs=0 -max_len=1024 "$corpus" "fuzz/corpus/$t" 2>&1 | grep -m1 'INITED' |
           sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/') || true
  awk -v t="$t" -v rc="$rc" -v files="$corpus_files" -v smoke="$smoke" -v replay="$replay" '
    /^#[0-9]+:?[ \t].*cov: / { line = $0 }
    /^stat::number_of_executed_units:/ { execs = $2 }
    /^stat::average_exec_per_sec:/ { rate = $2 }
    /^stat::new_units_added:/ { added = $2 }
    /^stat::peak_rss_mb:/ { rss = $2 }
    /(ERROR|SUMMARY): (libFuzzer|AddressSanitizer|UndefinedBehaviorSanitizer)|property broken|outside the table|decision table|LogMarkerScan [0-9]/ { if (!fault) fault = $0 }
    /^(crash|leak|timeout|oom)-|Test unit written to/ { if (!artifact) artifact = $0 }
    END {
      n = split(line, f, " ")
      for (i = 1; i <= n; i++) {
        if (f[i] == "cov:") cov = f[i + 1]
        if (f[i] == "ft:") ft = f[i + 1]
        if (f[i] == "corp:") corp = f[i + 1]
        if (f[i] == "exec/s:" || f[i] == "exec/s") fork_rate = f[i + 1]
        if (f[i] == "oom/timeout/crash:") crashes = f[i + 1]
        if (f[i] == "time:") { elapsed = f[i + 1]; sub(/s$/, "", elapsed) }
      }
      if (execs == "") { execs = f[1]; gsub(/[#:]/, "", execs) }
      # Fork mode shows the rate of its last interval only: take the average.
      if (rate == "") rate = (elapsed > 0 ? int(execs / elapsed) : fork_rate)
      if (crashes == "") crashes = (rc == 0 ? "0/0/0" : "1 (see log)")
      printf "%-28s execs %s  exec/s %s  cov %s  ft %s  corp %s  corpus files %s  oom/timeout/crash %s  %s\n",
             t, execs, rate, cov, ft, corp, (smoke == 1 ? files " (smoke)" : files), crashes,
             (rc == 0 ? "ok" : "FAILED (exit " rc ")")
      if (replay != "") print "    corpus replay: " replay
      if (fault) print "    " fault
      if (artifact) print "    " artifact
    }' "$log"
}

start=$(date +%s)
if [ "$parallel" = 1 ]; then
  for t in "${targets[@]}"; do run_target "$t" & done
  wait
else
  for t in "${targets[@]}"; do run_target "$t"; done
fi

failed=0
for t in "${targets[@]}"; do
  summarise "$t"
  [ "$(cat "$out/logs/$t.rc")" = 0 ] || failed=1
done
echo "fuzzing took $(( $(date +%s) - start )) s (${seconds} s per target$([ "$fork" -gt 0 ] && echo ", fork=$fork"))"
exit "$failed"
