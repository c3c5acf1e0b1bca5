#!/usr/bin/env bash
# Draws the setup icon and packs it into resources/velmo.ico.
#
# One 1024 px master is drawn and scaled down to every size, so all images
# share the same shape. Every image is stored PNG-compressed (icotool --raw);
# ImageMagick's own ICO writer would keep only the 256 px one as PNG.
# The output is byte-for-byte reproducible: PNG metadata and timestamps are
# left out, so rerunning the script gives an identical file.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here/velmo.ico}"

# The `convert` first on PATH may not be ImageMagick.
convert=/usr/bin/convert
sizes=(16 20 24 32 40 48 64 128 256)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

png_opts=(
  -strip
  -define png:exclude-chunks=all
  -define png:compression-level=9
  +set date:create +set date:modify
)

# Master: rounded square in a blue-to-teal diagonal gradient, a soft light
# glow across the top, and a white chevron "V" pointing down onto a bar
# (something being put into place).
"$convert" \
  -size 1024x1024 -define gradient:angle=135 gradient:'#1d4fd8-#0fb5a4' \
  \( -size 1024x1024 xc:none -fill 'rgba(255,255,255,0.16)' \
     -draw 'ellipse 512,60 700,360 0,360' -blur 0x60 \) -compose over -composite \
  \( -size 1024x1024 xc:black -fill white \
     -draw 'roundrectangle 40,40 983,983 220,220' \) \
  -alpha off -compose copy_opacity -composite \
  -compose over \
  -fill none -stroke white -strokewidth 138 \
  -draw 'stroke-linecap round stroke-linejoin round polyline 262,270 512,700 762,270' \
  -stroke none -fill white \
  -draw 'roundrectangle 300,800 724,872 36,36' \
  "${png_opts[@]}" "PNG32:$work/master.png"

raw_args=()
for s in "${sizes[@]}"; do
  "$convert" "$work/master.png" \
    -filter Lanczos -resize "${s}x${s}" \
    "${png_opts[@]}" "PNG32:$work/icon-$s.png"
  raw_args+=("--raw=$work/icon-$s.png")
done

icotool -c -o "$out" "${raw_args[@]}"
echo "wrote $out"
