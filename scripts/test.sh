#!/usr/bin/env bash
# Builds everything and runs every test: the rules natively under
# AddressSanitizer and UBSan, a short run of each fuzz target, then the
# Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Builds and tests as wide as the machine (nproc follows taskset).
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

cmake --preset native
cmake --build --preset native
ctest --preset native

bash scripts/fuzz.sh --smoke

cmake --preset windows
cmake --build --preset windows
ctest --preset windows
