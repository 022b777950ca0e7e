#!/usr/bin/env bash
# Draws the program's icon, a "Bs" mark (bolívares soberanos) in the suite's
# "Torva Blue" colours, as one picture per size so that the small ones stay
# sharp: torva-16.png, torva-32.png and torva-48.png for the Linux windows,
# and torva.ico (the same three pictures) for the Windows program.
# Needs imagemagick and fonts-dejavu-core (scripts/setup installs both); the
# files it writes are kept in the tree, so the build does not run it.
set -euo pipefail
cd "$(dirname "$0")"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
blue='#2e5c9b'    # Torva Blue, its buttons and the splash
border='#1f4276'  # their border
gold='#f0b429'    # the focus frame of its buttons

# size, corner radius, letter size, letters' offset from the middle, then
# the gold bar's left, top, right and bottom.
draw() {
  local size=$1 radius=$2 points=$3 lift=$4 bar=$5
  local last=$((size - 1))
  convert -size "${size}x${size}" xc:none \
    -fill "$blue" -stroke "$border" -strokewidth 1 \
    -draw "roundrectangle 0.5,0.5 ${last}.5,${last}.5 ${radius},${radius}" \
    -stroke none -fill white -font "$font" -pointsize "$points" -gravity center \
    -annotate "+0${lift}" 'Bs' \
    -fill "$gold" -draw "rectangle ${bar}" \
    -strip -define png:exclude-chunks=date,time "PNG32:torva-${size}.png"
}

draw 16 3 9 -1 '3,12 12,13'
draw 32 6 18 -2 '6,24 25,26'
draw 48 9 27 -3 '9,36 38,39'
convert torva-16.png torva-32.png torva-48.png -strip torva.ico
