#!/bin/sh
# Draws the program's icon with ImageMagick 6: two speech bubbles on the
# window's navy-to-blue ground, drawn at 256 pixels and scaled down. Run from
# this folder; the PNGs are kept in the repository.
set -e
IM=${IM:-/usr/bin/convert}

$IM -size 256x256 xc:none \
    \( -size 232x232 gradient:'#1c3c9c-#000040' \
       \( -size 232x232 xc:none -fill white -draw 'roundrectangle 0,0 231,231 44,44' \) \
       -alpha set -compose DstIn -composite \) -geometry +12+12 -compose Over -composite \
    -fill '#f4f6ff' -stroke none \
    -draw 'roundrectangle 40,52 170,130 26,26' \
    -draw 'polygon 66,126 62,162 98,126' \
    -fill '#8fb4ff' \
    -draw 'roundrectangle 98,118 218,192 26,26' \
    -draw 'polygon 188,188 196,222 162,188' \
    -fill '#1c3c9c' \
    -draw 'circle 78,91 78,100' -draw 'circle 105,91 105,100' -draw 'circle 132,91 132,100' \
    -fill '#000040' \
    -draw 'roundrectangle 120,148 196,156 4,4' -draw 'roundrectangle 120,164 176,172 4,4' \
    -strip PNG32:korvelchat-256.png
for size in 128 48; do
    $IM korvelchat-256.png -filter Lanczos -resize ${size}x${size} -strip PNG32:korvelchat-$size.png
done
