#!/usr/bin/env bash
# release-check.sh LAUNCHER RUNNER: the real engine as the last judge of a
# built launcher's payload. Installs LAUNCHER silently under Wine, in a Wine
# prefix, a LOCALAPPDATA and an install folder of its own (made here, on a
# virtual screen of its own, and removed after), requires the exit code 0
# or 3010, then runs each uninstaller the install registered, silently, and
# requires it to end with 0 and to take its registration away.
#
# RUNNER is the build's tools/runner.exe: Wine hands Linux only the low byte
# of an exit code, the runner prints it whole.
#
#   VELMO_RELEASE_CHECK_SECONDS  how long the install may take (600): a run
#                                still going then is ended and fails
#   VELMO_RELEASE_CHECK_DIR      where the scratch folder is made (TMPDIR, or
#                                /tmp); a Wine prefix takes about 700 MB
#   VELMO_RELEASE_CHECK_KEEP     1 keeps the scratch folder, with its logs
#   VELMO_WINE_TEMPLATE          a prefix made by scripts/wine-prefix.sh
#                                template, to copy instead of making one
#
# Exits 0 when the launcher installed and what it installed was uninstalled;
# otherwise 1, saying why, with the launcher's results line and the end of
# the engine's log.
set -euo pipefail
usage() { echo "usage: release-check.sh LAUNCHER RUNNER" >&2; exit 2; }
[ $# -eq 2 ] || usage
launcher=$(realpath "$1") runner=$(realpath "$2")
[ -f "$launcher" ] || { echo "release-check.sh: no launcher at $1" >&2; exit 2; }
[ -f "$runner" ] || { echo "release-check.sh: no runner at $2 (the build's tools/runner.exe)" >&2; exit 2; }
for tool in Xvfb /usr/lib/wine/wine64 /usr/lib/wine/wine; do
  command -v "$tool" >/dev/null || { echo "release-check.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
seconds=${VELMO_RELEASE_CHECK_SECONDS:-600}
here=$(cd "$(dirname "$0")" && pwd)
wine=$here/wine.sh
name=$(basename "$launcher")

scratch=$(mktemp -d "${VELMO_RELEASE_CHECK_DIR:-${TMPDIR:-/tmp}}/velmo-release-check.XXXXXX")
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY
xvfb=""
finish() {
  /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true
  [ -n "$xvfb" ] && { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
  if [ "${VELMO_RELEASE_CHECK_KEEP:-0}" = 1 ]; then echo "release-check.sh: kept $scratch" >&2; else rm -rf "$scratch"; fi
}
trap finish EXIT
fail() { echo "release-check.sh: $name: $*" >&2; exit 1; }

# The engine makes windows even when silent: it needs a screen.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" </dev/null >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do grep -q . "$scratch/display" 2>/dev/null && break; sleep 0.2; done
grep -q . "$scratch/display" || fail "Xvfb reported no display"
display=:$(tr -d '\n' <"$scratch/display")
# A prefix that reports Windows 10, as the machines the launcher meets do
# (setups with MinVersion=10.0 refuse Wine's default, Windows 7).
if [ -n "${VELMO_WINE_TEMPLATE:-}" ]; then
  "$here/wine-prefix.sh" create "$WINEPREFIX"
else
  "$here/wine-prefix.sh" template "$WINEPREFIX"
fi
# Its server started again with the screen, which Wine's desktop binds to
# when the server's first program starts.
/usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1 || true
export DISPLAY=$display
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
# Without a window manager Wine waits about 2 s at each map of a managed window.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1

windows_path() { local p; p=$(realpath -m "$1"); printf 'Z:%s' "${p//\//\\}"; }
linux_path() { local p=${1#[Zz]:}; printf '%s' "${p//\\//}"; }
# The runner's "exit=N", or 0xDEAD (57005) and a line "timeout" for a run it ended.
run() {
  "$wine" "$runner" --timeout-ms $((seconds * 1000)) "$@" </dev/null >"$scratch/run.out" 2>"$scratch/run.err" ||
    fail "the runner failed: $(cat "$scratch/run.err")"
  tr -d '\r' <"$scratch/run.out" | sed -n 's/^exit=//p'
}
# Inno Setup's uninstall registrations ("<AppId>_is1"), by key: the 64-bit
# and 32-bit views of the machine's, and the user's.
registrations() {
  local base
  for base in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
              'HKLM\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall' \
              'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'; do
    "$wine" reg query "$base" /s </dev/null 2>/dev/null | tr -d '\r' |
      awk '/^HKEY_/ { key = $0 } key ~ /_is1$/ && $1 == "UninstallString" { sub(/^ *UninstallString +REG_[A-Z_]+ +/, ""); print key "\t" $0 }' || true
  done
}

local_app_data=$scratch/local install=$scratch/install
mkdir -p "$local_app_data"
code=$(run --set "LOCALAPPDATA=$(windows_path "$local_app_data")" "$(windows_path "$launcher")" \
           /VERYSILENT /SUPPRESSMSGBOXES /NORESTART "/DIR=$(windows_path "$install")")
if [ "$code" != 0 ] && [ "$code" != 3010 ]; then
  results=$local_app_data/VelmoOffice/logs/setup-results.log
  line=$(tail -n 1 "$results" 2>/dev/null || true)
  echo "release-check.sh: results line: ${line:-none}" >&2
  log=${line#* log=}
  if [ -n "$line" ] && [ -f "$(linux_path "$log")" ]; then
    echo "release-check.sh: the end of the engine's log:" >&2
    tail -n 20 "$(linux_path "$log")" >&2
  fi
  if tr -d '\r' <"$scratch/run.out" | grep -qx timeout; then
    fail "the silent install was still running after $seconds s (a window waiting for an answer, such as a [Code] MsgBox, or the next-disk window) and was ended"
  fi
  fail "the silent install ended with exit code $code, not 0 or 3010"
fi
echo "release-check.sh: $name installed silently: exit code $code"

found=$(registrations)
if [ -z "$found" ]; then
  echo "release-check.sh: $name registered no uninstaller (a setup with Uninstallable=no): nothing to uninstall"
  exit 0
fi
while IFS=$'\t' read -r key command; do
  uninstaller=${command#\"}
  uninstaller=${uninstaller%%\"*}
  code=$(run "$uninstaller" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART)
  [ "$code" = 0 ] || fail "its uninstaller $uninstaller ended with exit code $code"
  # The uninstaller goes on from a copy of itself once it has returned.
  for _ in $(seq 600); do
    "$wine" reg query "$key" </dev/null >/dev/null 2>&1 || break
    sleep 0.2
  done
  ! "$wine" reg query "$key" </dev/null >/dev/null 2>&1 || fail "its uninstaller left $key registered after 120 s"
  echo "release-check.sh: $name uninstalled silently: ${key##*\\}"
done <<<"$found"
