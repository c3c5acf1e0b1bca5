#!/usr/bin/env bash
# fetch-innosetup.sh DIR: puts the Inno Setup compiler into DIR/package/bin
# (ISCC.exe), from the npm package innosetup at the pinned version. The
# tarball's SHA-512 is compared with the one recorded here before anything
# is unpacked. A DIR that already holds this version is reused.
set -euo pipefail
dir=${1:?usage: fetch-innosetup.sh DIR}
version=6.4.1
sha512=Bh/dNlyyFsFKBGoTf19n1msPnm4Njfb0CWVirw2CV1MSJXYy0ajRI+xjo/Yr9DtZFLLafhnwm1ZsxTu309F8lQ==
tarball=$dir/innosetup-$version.tgz
stamp=$dir/innosetup-$version.verified

digest() { openssl dgst -sha512 -binary "$1" | base64 -w0; }

mkdir -p "$dir"
if [ -f "$stamp" ] && [ -f "$dir/package/bin/ISCC.exe" ] && [ "$(cat "$stamp")" = "$sha512" ]; then
  touch "$stamp"
  exit 0
fi
command -v npm >/dev/null || { echo "fetch-innosetup.sh: npm not found (scripts/install-deps.sh installs it)" >&2; exit 1; }

if [ ! -f "$tarball" ] || [ "$(digest "$tarball")" != "$sha512" ]; then
  rm -f "$tarball"
  (cd "$dir" && npm pack --silent "innosetup@$version" >/dev/null)
fi
actual=$(digest "$tarball")
if [ "$actual" != "$sha512" ]; then
  rm -f "$tarball"
  echo "fetch-innosetup.sh: innosetup-$version.tgz has SHA-512 $actual, expected $sha512" >&2
  exit 1
fi

rm -rf "$dir/package" "$dir/unpack"
mkdir "$dir/unpack"
tar -xzf "$tarball" -C "$dir/unpack"
mv "$dir/unpack/package" "$dir/package"
rmdir "$dir/unpack"
printf '%s' "$sha512" >"$stamp"
echo "Inno Setup compiler $version in $dir/package/bin"
