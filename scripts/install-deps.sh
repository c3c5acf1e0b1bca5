#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing the
# launcher. Safe to run again; does nothing when everything is present.
set -euo pipefail

packages=(
  cmake make g++ python3 git
  googletest
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine64
  xvfb xauth x11-utils xdotool imagemagick icoutils fonts-noto-cjk
  python3-pefile
  clang libclang-rt-14-dev
  osslsigncode openssl
  nsis
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
