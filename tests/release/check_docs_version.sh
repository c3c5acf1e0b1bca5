#!/usr/bin/env bash
# check_docs_version.sh VERSION: every versioned name in the examples of the
# README and the guides under docs/ carries the build's version.
set -euo pipefail
version=${1:?usage: check_docs_version.sh VERSION}
top=$(dirname "$0")/../..
found=$(cd "$top" && grep -oE 'VelmoOffice[- ][0-9]+\.[0-9]+\.[0-9]+|[0-9]+,[0-9]+,[0-9]+,0 in the version' \
          README.md docs/*.md | sort -u)
[ -n "$found" ] || { echo "no versioned names in README.md or docs/"; exit 1; }
status=0
while IFS=: read -r file name; do
  case $name in
    *"$version"*|"${version//./,},0 in the version") echo "ok: $file: $name" ;;
    *) echo "$file names another version: $name"; status=1 ;;
  esac
done <<< "$found"
exit $status
