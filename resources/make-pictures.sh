#!/bin/sh
# Draws the program's pictures with ImageMagick 6. Run from this folder; the PNGs
# are kept in the repository, so this is only needed to change them.
set -e
IM=${IM:-/usr/bin/convert}

# Window background: navy to blue, with a faint diagonal weave.
lines=""
i=-265
while [ $i -lt 577 ]; do
    lines="$lines line $i,265 $((i + 265)),0"
    i=$((i + 8))
done
$IM -size 577x265 gradient:'#000040-#1c3c9c' -fill none -stroke 'rgba(255,255,255,0.07)' \
    -draw "$lines" -strip PNG24:bg.png

# Formatting buttons, 16x16, dark glyphs on transparent.
$IM -size 16x16 xc:none -fill '#101010' -font DejaVu-Serif-Bold -pointsize 14 \
    -gravity center -annotate +0+0 'B' -strip bold.png
$IM -size 16x16 xc:none -fill '#101010' -font DejaVu-Serif-Bold-Italic -pointsize 14 \
    -gravity center -annotate +0+0 'I' -strip italic.png
$IM -size 16x16 xc:none -fill '#101010' -font DejaVu-Sans-Bold -pointsize 12 \
    -gravity center -annotate +0-1 'U' -draw 'rectangle 3,13 12,14' -strip underline.png

# Colour choice: four swatches in a dark frame.
$IM -size 16x16 xc:none -stroke '#202020' -strokewidth 1 \
    -fill '#e02020' -draw 'rectangle 1,1 7,7' \
    -fill '#20b020' -draw 'rectangle 8,1 14,7' \
    -fill '#2040e0' -draw 'rectangle 1,8 7,14' \
    -fill '#f0d020' -draw 'rectangle 8,8 14,14' -strip colors.png

# Minimise and close: white glyphs on a blue square, 17x17.
$IM -size 17x17 xc:'rgb(28,60,156)' -fill none -stroke 'rgb(160,180,232)' -draw 'rectangle 0,0 16,16' \
    -fill white -stroke none -draw 'rectangle 4,11 12,12' -strip PNG24:min.png
$IM -size 17x17 xc:'rgb(28,60,156)' -fill none -stroke 'rgb(160,180,232)' -draw 'rectangle 0,0 16,16' \
    -stroke white -strokewidth 2 -draw 'line 5,5 11,11' -draw 'line 11,5 5,11' -strip PNG24:close.png
