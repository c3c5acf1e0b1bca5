#!/usr/bin/env bash
# fetch_innosetup_check.sh BUILD_DIR: scripts/fetch-innosetup.sh refuses a
# tarball whose SHA-512 is not the recorded one and unpacks nothing of it,
# takes the right one, reuses a folder that holds it and unpacks again one
# whose stamp records another digest; each version is
# checked against its own record. npm is replaced by a stand-in that hands
# over the tarball the build fetched, or a copy of it with one byte changed.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: fetch_innosetup_check.sh BUILD_DIR}" && pwd)
fetched=$build/innosetup/innosetup-6.4.1.tgz
[ -f "$fetched" ] || { echo "no fetched tarball at $fetched"; exit 1; }
work=$(mktemp -d /tmp/velmo-fetch.XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
cat >"$work/bin/npm" <<'NPM'
#!/usr/bin/env bash
# npm pack stand-in: writes the tarball into the current folder, named as
# npm names it (<package>-<version>.tgz).
requested=${!#}  # <package>@<version>
cp "$FAKE_TARBALL" "${requested%@*}-${requested##*@}.tgz"
NPM
chmod +x "$work/bin/npm"
fetch() { PATH=$work/bin:$PATH FAKE_TARBALL=$1 "$source_dir/scripts/fetch-innosetup.sh" "${@:2}"; }

cp "$fetched" "$work/changed.tgz"
size=$(stat -c %s "$work/changed.tgz")
printf '\x5a' | dd of="$work/changed.tgz" bs=1 seek=$((size / 2)) conv=notrunc status=none
cmp -s "$fetched" "$work/changed.tgz" && { echo "the byte did not change"; exit 1; }

status=0
if fetch "$work/changed.tgz" "$work/a" 2>"$work/error"; then
  echo "FAIL: a changed tarball was accepted"; status=1
elif [ -n "$(ls -A "$work/a")" ]; then
  echo "FAIL: something of the changed tarball was kept: $(ls -A "$work/a")"; status=1
else
  echo "ok: changed tarball refused: $(cat "$work/error")"
fi

if fetch "$fetched" "$work/b" >/dev/null && [ -f "$work/b/package/bin/ISCC.exe" ]; then
  echo "ok: the recorded tarball is unpacked"
else
  echo "FAIL: the recorded tarball was not unpacked"; status=1
fi

if fetch /nonexistent "$work/b" >/dev/null && [ -f "$work/b/package/bin/ISCC.exe" ]; then
  echo "ok: a folder that holds the compiler is reused without npm"
else
  echo "FAIL: a folder that holds the compiler was not reused"; status=1
fi
# A stamp that records another digest is no proof of what the folder holds:
# the compiler is unpacked again from the recorded tarball.
recorded=$(cat "$work/b/innosetup-6.4.1.verified")
printf 'another digest' >"$work/b/innosetup-6.4.1.verified"
echo "left by another fetch" >"$work/b/package/bin/stale.txt"
if fetch /nonexistent "$work/b" >/dev/null && [ -f "$work/b/package/bin/ISCC.exe" ] &&
   [ ! -e "$work/b/package/bin/stale.txt" ] && [ "$(cat "$work/b/innosetup-6.4.1.verified")" = "$recorded" ]; then
  echo "ok: a folder whose stamp records another digest is unpacked again"
else
  echo "FAIL: a folder whose stamp records another digest was reused"; status=1
fi
if fetch "$fetched" "$work/c" 6.3.1 2>"$work/error"; then
  echo "FAIL: the 6.4.1 tarball was taken for 6.3.1"; status=1
elif ! grep -q 'innosetup-compiler-6.3.1.tgz has SHA-512' "$work/error"; then
  echo "FAIL: 6.3.1 was not fetched as innosetup-compiler and refused: $(cat "$work/error")"; status=1
else
  echo "ok: each version has its own record: $(cat "$work/error")"
fi
exit $status
