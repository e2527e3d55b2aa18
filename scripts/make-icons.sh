#!/usr/bin/env bash
# Draws the tunnel programs' icons (ImageMagick): a tunnel portal with bytes
# passing through it, the flavour's letter in the corner; 48, 32 and 16
# pixels in one .ico. Run by hand when the design changes; the .ico files
# are kept in the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
draw() {  # output.ico accent-colour letter
  convert -size 256x256 xc:none \
    -fill '#1f3a68' -draw 'roundrectangle 8,8 247,247 40,40' \
    -fill none -stroke white -strokewidth 26 -draw 'arc 46,64 210,228 180,360' \
    -stroke none -fill white -draw 'rectangle 33,146 59,232' -draw 'rectangle 197,146 223,232' \
    -fill "$2" -draw 'circle 92,196 92,178' -draw 'circle 128,196 128,178' -draw 'circle 164,196 164,178' \
    -fill "$2" -draw 'circle 204,52 204,20' \
    -fill white -font DejaVu-Sans-Bold -pointsize 44 -gravity NorthEast -annotate +38+27 "$3" \
    "$work/big.png"
  convert "$work/big.png" \( -clone 0 -resize 48x48 \) \( -clone 0 -resize 32x32 \) \( -clone 0 -resize 16x16 \) \
    -delete 0 -colors 256 "$1"
}
draw tunnel/serial/dormestsample.ico '#f28c28' S
draw tunnel/lon/broxnet.ico '#3cb371' L
