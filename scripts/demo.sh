#!/usr/bin/env bash
# Builds the launcher with a real Inno Setup 6 setup as its payload (the
# fixture of tests/engine, compiled by the build), installs it silently under
# Wine on a virtual screen of its own, shows what the run left behind, then
# uninstalls it again.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
echo "Building the launcher and the Inno Setup fixture (the first build fetches the compiler)..."
cmake --preset windows >/dev/null
cmake --build --preset windows --target variant_real_engine runner >/dev/null
launcher=build/windows/variants/real-engine/VelmoOffice-Setup.exe

demo=$PWD/build/demo
export WINEPREFIX=$demo/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
if [ -d "$WINEPREFIX" ]; then /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true; fi
rm -rf "$demo"
mkdir -p "$demo/LocalAppData" "$WINEPREFIX"

# The engine makes windows even when very silent: it needs a screen, and
# gets one that nobody sees. It takes the first free display number.
xvfb_pid=
cleanup() {
  /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$demo/display" </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$demo/display" ] && break; sleep 0.1; done
[ -s "$demo/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$demo/display")

echo "Preparing a fresh Wine prefix..."
# A copy of the prefix the build made for its compiles (Windows 10, as the
# machines the product meets).
VELMO_WINE_TEMPLATE=$PWD/build/windows/wine/template-prefix scripts/wine-prefix.sh create "$WINEPREFIX"

windows() { printf 'Z:%s' "${1//\//\\}"; }
install_dir="$demo/Nuvarel Fixture"
args=(/VERYSILENT /SUPPRESSMSGBOXES /NORESTART "/DIR=$(windows "$install_dir")")
echo
echo "> VelmoOffice-Setup.exe ${args[*]}"
echo "  (LOCALAPPDATA=$(windows "$demo/LocalAppData"))"
output=$(scripts/wine.sh build/windows/tools/runner.exe --set "LOCALAPPDATA=$(windows "$demo/LocalAppData")" \
           "$launcher" "${args[@]}" </dev/null 2>/dev/null | tr -d '\r')
code=${output#exit=}
echo "exit code: $code"

echo
echo "installed into $install_dir:"
(cd "$install_dir" && find . -type f | sort | sed 's|^\./|  |')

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
sed 's/^\xEF\xBB\xBF//; s/^/  /' "$engine_log"
echo
echo "left in the launcher's work folder: $(find "$demo/LocalAppData/VelmoOffice/work" -mindepth 2 | wc -l) entries"

echo
echo "> \"$(windows "$install_dir")\\unins000.exe\" /VERYSILENT /SUPPRESSMSGBOXES"
uninstall=$(scripts/wine.sh build/windows/tools/runner.exe "$(windows "$install_dir")\\unins000.exe" \
              /VERYSILENT /SUPPRESSMSGBOXES </dev/null 2>/dev/null | tr -d '\r')
echo "exit code: ${uninstall#exit=}"
# The uninstaller returns at once and finishes from a copy of itself.
for _ in $(seq 600); do [ -e "$install_dir" ] || break; sleep 0.1; done
if [ -e "$install_dir" ]; then
  echo "still there: $install_dir"
  exit 1
fi
echo "uninstalled: $install_dir is gone"
[ "$code" = 0 ]
