#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing the
# launcher. Safe to run again; does nothing when everything is present.
set -euo pipefail

# Every program a script of the project calls (the demo, the test command,
# the benchmarks, the release recipe), with the Debian package that brings
# it; a|b when either package will do. tests/deps/check_programs.py checks
# the scripts against this list. Programs of packages that every Debian
# system has (coreutils, util-linux, ...) are not listed.
programs=(
  cmake=cmake ctest=cmake make=make git=git python3=python3 bash=bash g++=g++
  x86_64-w64-mingw32-g++-posix=g++-mingw-w64-x86-64-posix
  x86_64-w64-mingw32-gcc-posix=g++-mingw-w64-x86-64-posix
  x86_64-w64-mingw32-windres=binutils-mingw-w64-x86-64
  /usr/lib/wine/wine64=wine64 /usr/lib/wine/wineserver=wine64
  Xvfb=xvfb xdotool=xdotool import=imagemagick /usr/bin/import=imagemagick icotool=icoutils
  clang++=clang clang++-14=clang
  openssl=openssl osslsigncode=osslsigncode
  makensis=nsis
  /usr/bin/time=time
  shfmt=shfmt
  npm='npm|nodejs'
)
# Packages the build and the tests need that bring no program they call.
others=(
  googletest libgtest-dev xauth x11-utils fonts-noto-cjk python3-pefile libclang-rt-14-dev
  python3-yaml python3-jsonschema
)
# The Inno Setup compiler and the setups it makes are 32-bit programs.
i386_packages=(wine32:i386)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
declare -A wanted=()
for entry in "${programs[@]}"; do
  program=${entry%%=*} choices=${entry#*=}
  # Any of the choices will do; the first is installed when none is, or when
  # the program is still missing (Debian's nodejs brings no npm).
  have=
  for choice in ${choices//|/ }; do installed "$choice" && have=1; done
  command -v "$program" >/dev/null 2>&1 || have=
  [ -n "$have" ] || wanted[${choices%%|*}]=1
done
for p in "${others[@]}" "${i386_packages[@]}"; do installed "$p" || wanted[$p]=1; done
missing=("${!wanted[@]}")
# npm reaches the registry through Debian's nodejs.
[ -z "${wanted[npm]:-}" ] || missing+=(nodejs)

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
