#!/usr/bin/env bash
# Draws the program icon, icons/pixelnook.png: a 512 x 512 RGBA picture of a
# violet rounded tile with white viewfinder corners around a lens, which stays
# readable down to the 16-pixel size a panel shows. Needs ImageMagick 6.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/pixelnook.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tile: a diagonal violet gradient cut to a rounded square.
convert -size 512x512 xc: -sparse-color Barycentric '0,0 #7c5cff 511,511 #4b2bd6' "$work/gradient.png"
convert -size 512x512 xc:none -fill white -draw 'roundrectangle 16,16 495,495 104,104' "$work/mask.png"
convert "$work/gradient.png" "$work/mask.png" -alpha off -compose CopyOpacity -composite "$work/tile.png"

# Viewfinder corners and the lens, in white with round ends.
convert -size 512x512 xc:none -stroke white -strokewidth 36 -fill none \
  -draw 'stroke-linecap round stroke-linejoin round polyline 108,196 108,108 196,108' \
  -draw 'stroke-linecap round stroke-linejoin round polyline 316,108 404,108 404,196' \
  -draw 'stroke-linecap round stroke-linejoin round polyline 404,316 404,404 316,404' \
  -draw 'stroke-linecap round stroke-linejoin round polyline 196,404 108,404 108,316' \
  -strokewidth 0 -fill white -draw 'circle 256,256 256,178' \
  -fill '#5a3be8' -draw 'circle 256,256 256,214' \
  -fill white -draw 'circle 276,236 276,224' \
  "$work/marks.png"

convert "$work/tile.png" "$work/marks.png" -compose Over -composite \
  -define png:color-type=6 -depth 8 -strip "PNG32:$out"
echo "wrote $out"
