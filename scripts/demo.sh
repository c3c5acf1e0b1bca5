#!/usr/bin/env bash
# Builds the launcher with the stand-in engine as its payload and runs one
# silent installation under Wine, then shows what the run left behind.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset windows >/dev/null
cmake --build --preset windows --target launcher runner >/dev/null

demo=$PWD/build/demo
export WINEPREFIX=$demo/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
if [ -d "$WINEPREFIX" ]; then /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true; fi
rm -rf "$demo"
mkdir -p "$demo/LocalAppData" "$WINEPREFIX"
echo "Preparing a fresh Wine prefix..."
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
/usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
trap '/usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT

local_app_data="Z:${demo//\//\\}\\LocalAppData"
echo
echo "> VelmoOffice-Setup.exe /VERYSILENT /NORESTART   (LOCALAPPDATA=$local_app_data)"
output=$(/usr/lib/wine/wine64 build/windows/tools/runner.exe --set "LOCALAPPDATA=$local_app_data" \
           build/windows/VelmoOffice-Setup.exe /VERYSILENT /NORESTART </dev/null 2>/dev/null | tr -d '\r')
code=${output#exit=}
echo "exit code: $code"

logs=$demo/LocalAppData/VelmoOffice/logs
echo
echo "stage log ($(basename "$logs"/setup-startup-*.jsonl)):"
sed 's/^/  /' "$logs"/setup-startup-*.jsonl
echo
echo "results line (setup-results.log):"
sed 's/^/  /' "$logs/setup-results.log"
engine_log=$(ls "$logs"/setup-[0-9]*.log)
echo
echo "engine log: $engine_log"
sed 's/^/  /' "$engine_log"
echo
echo "left in the launcher's work folder: $(find "$demo/LocalAppData/VelmoOffice/work/setup-launcher" -mindepth 1 | wc -l) entries"
[ "$code" = 0 ]
