#!/usr/bin/env bash
# Runs a Windows test program under Wine in the test run's own prefix.
set -euo pipefail
: "${WINEPREFIX:?set WINEPREFIX to the prefix of this test run}"
export WINEPREFIX WINEDEBUG=-all
exec "$(dirname "$0")/../../scripts/wine.sh" "$@"
