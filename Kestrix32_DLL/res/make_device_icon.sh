#!/bin/bash
# Draws the device picture of the two dialog lists and writes device.ico with
# 128, 48, 32 and 16 pixel images. The .ico is committed; run this only to
# change the picture. Needs ImageMagick.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 128x128 xc:none \
  -fill '#6b7280' -draw 'rectangle 0,58 22,70' \
  -fill '#9ca3af' -draw 'rectangle 10,52 26,76' \
  -fill '#1f4e5f' -stroke '#0f2a33' -strokewidth 3 -draw 'roundrectangle 24,26 122,102 14,14' \
  -stroke none -fill '#2f7a8f' -draw 'roundrectangle 32,34 114,58 8,8' \
  -fill '#e5e7eb' -draw 'rectangle 40,68 104,72' -draw 'rectangle 40,80 88,84' \
  -fill '#22c55e' -stroke '#14532d' -strokewidth 2 -draw 'circle 102,46 107,46' \
  "$work/device-128.png"
for size in 48 32 16; do
  convert "$work/device-128.png" -resize ${size}x${size} "$work/device-$size.png"
done
convert "$work/device-16.png" "$work/device-32.png" "$work/device-48.png" "$work/device-128.png" "$here/device.ico"
