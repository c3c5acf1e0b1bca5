#!/usr/bin/env bash
# sign.sh FILE: signs FILE in place with Authenticode (SHA-256).
#
#   VELMO_SIGN_CERT            certificate (chain) file, PEM or DER
#   VELMO_SIGN_KEY             private key file
#   VELMO_SIGN_KEY_PASSWORD    the key's password, if it has one; read from
#                              the environment only, never put on a command line
#   VELMO_SIGN_TIMESTAMP_URL   RFC 3161 time-stamp server (optional)
#   SOURCE_DATE_EPOCH          signing time in seconds since 1970, for a
#                              repeatable signature; required
set -euo pipefail
file=${1:?usage: sign.sh FILE}
: "${VELMO_SIGN_CERT:?set VELMO_SIGN_CERT to the certificate file}"
: "${VELMO_SIGN_KEY:?set VELMO_SIGN_KEY to the private key file}"
if ! [[ ${SOURCE_DATE_EPOCH:-} =~ ^[0-9]+$ ]]; then
  echo "sign.sh: SOURCE_DATE_EPOCH is '${SOURCE_DATE_EPOCH:-}', not the signing time in seconds since 1970" \
       "(for a checkout: export SOURCE_DATE_EPOCH=\$(git log -1 --format=%ct))" >&2
  exit 1
fi

args=(sign -h sha256 -n "Nuvarel" -certs "$VELMO_SIGN_CERT" -key "$VELMO_SIGN_KEY")
if [ -n "${VELMO_SIGN_TIMESTAMP_URL:-}" ]; then args+=(-ts "$VELMO_SIGN_TIMESTAMP_URL"); fi
args+=(-time "$SOURCE_DATE_EPOCH")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmo-sign.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
signed=$scratch/signed.exe
if [ -n "${VELMO_SIGN_KEY_PASSWORD:-}" ]; then
  # The password reaches osslsigncode through a pipe, not its arguments.
  printf '%s' "$VELMO_SIGN_KEY_PASSWORD" |
    osslsigncode "${args[@]}" -readpass /dev/stdin -in "$file" -out "$signed" >/dev/null
else
  osslsigncode "${args[@]}" -in "$file" -out "$signed" >/dev/null
fi
mv -f "$signed" "$file"
echo "signed: $file"
