#!/usr/bin/env bash
# check_readme_version.sh VERSION: every versioned name in the README
# examples carries the build's version.
set -euo pipefail
version=${1:?usage: check_readme_version.sh VERSION}
readme=$(dirname "$0")/../../README.md
found=$(grep -oE 'VelmoOffice[- ][0-9]+\.[0-9]+\.[0-9]+|[0-9]+,[0-9]+,[0-9]+,0 in the version' "$readme" | sort -u)
[ -n "$found" ] || { echo "no versioned names in README.md"; exit 1; }
status=0
while read -r name; do
  case $name in
    *"$version"*|"${version//./,},0 in the version") echo "ok: $name" ;;
    *) echo "README.md names another version: $name"; status=1 ;;
  esac
done <<< "$found"
exit $status
