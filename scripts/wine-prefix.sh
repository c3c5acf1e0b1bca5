#!/usr/bin/env bash
# wine-prefix.sh create DIR | template DIR | destroy DIR
#
#   create    a fresh Wine prefix with a persistent server, so that each
#             program starts quickly. When VELMO_WINE_TEMPLATE names a closed
#             prefix made by "template", DIR is a copy of it that shares its
#             program files (scripts/copy_wine_prefix.py): a few megabytes
#             and no wineboot, instead of 1.3 GB.
#   template  a prefix made by wineboot and closed again, for copying: the
#             Windows version the product meets (Windows 10) and a font for
#             Chinese text in boxes; it records the Wine version it
#             was made with in DIR/velmo-wine-version.
#   destroy   stops DIR's server and removes it.
set -euo pipefail
action=$1 dir=$(realpath -m "$2")  # Wine takes only an absolute WINEPREFIX
here=$(dirname "$0")
wine=$here/wine.sh
export WINEPREFIX=$dir WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

stop_server() { /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true; /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1 || true; }

start_server() {
  # Every Wine process here outlives this script: none may hold on to
  # CTest's output pipes, or CTest waits for them forever.
  /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
}

# wineboot into the empty DIR, its server running.
boot() {
  start_server
  # One prefix made at a time on the machine (see tests/wine/winetest.py);
  # -o: the Wine processes that outlive wineboot must not keep the lock.
  # wineboot now and then dies before it has made the prefix (Wine's own
  # process start failing under load): made once more, and said so.
  for attempt in 1 2; do
    status=0
    flock -o "${TMPDIR:-/tmp}/velmo-wineboot.lock" "$wine" wineboot -i </dev/null >/dev/null 2>&1 || status=$?
    if [ "$status" = 0 ] && [ -f "$dir/drive_c/windows/system32/kernel32.dll" ]; then return 0; fi
    echo "wine-prefix.sh: wineboot did not make $dir (exit $status); attempt $attempt of 2" >&2
    stop_server
    rm -rf "$dir" && mkdir -p "$dir"
    start_server
  done
  return 1
}

fresh() {
  if [ -d "$dir" ]; then stop_server; rm -rf "$dir"; fi
  mkdir -p "$dir"
}

case $action in
  create)
    fresh
    if [ -n "${VELMO_WINE_TEMPLATE:-}" ]; then
      python3 "$here/copy_wine_prefix.py" "$VELMO_WINE_TEMPLATE" "$dir"
      start_server
      # The first program of a server starts Wine's services, which keep its
      # output open: here, so that they hold /dev/null and not a caller's
      # pipe. Its desktop takes the caller's display, as wineboot's would.
      "$wine" reg query 'HKCU\Environment' </dev/null >/dev/null 2>&1 || true
    else
      boot
    fi
    ;;
  template)
    # Closed again when made: no display of the caller's is wanted in it.
    unset DISPLAY WAYLAND_DISPLAY
    fresh
    boot
    # The machines the product meets run Windows 10 or 11; Wine's default
    # is Windows 7, where setups with MinVersion=10.0 refuse to install.
    "$wine" winecfg -v win10 </dev/null >/dev/null 2>&1
    "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
      /t REG_MULTI_SZ /d 'NotoSansCJK-Regular.ttc,Noto Sans CJK SC' /f </dev/null >/dev/null 2>&1
    stop_server
    /usr/lib/wine/wine64 --version > "$dir/velmo-wine-version"
    ;;
  destroy)
    stop_server
    rm -rf "$dir"
    ;;
  *) echo "usage: wine-prefix.sh create|template|destroy DIR" >&2; exit 2 ;;
esac
