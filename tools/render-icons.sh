#!/usr/bin/env bash
# Renders the application icon from its one source, app/resources/icons/zamlist.svg, into the
# PNG sizes the program and the desktop use (256, 48, 32, 24, 16) and into the Windows icon
# app/windows/zamlist.ico that holds all five. Run it after editing the SVG, look at the
# results, and commit them with it.
#
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert (imagemagick).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
icons="$repo/app/resources/icons"
ico="$repo/app/windows/zamlist.ico"
sizes=(256 48 32 24 16)

command -v rsvg-convert >/dev/null || { echo "FAIL needs rsvg-convert (librsvg2-bin)"; exit 1; }
[[ -x /usr/bin/convert ]] || { echo "FAIL needs /usr/bin/convert (imagemagick)"; exit 1; }

pngs=()
for size in "${sizes[@]}"; do
    rsvg-convert -w "$size" -h "$size" "$icons/zamlist.svg" -o "$icons/zamlist-$size.png"
    pngs+=("$icons/zamlist-$size.png")
done
/usr/bin/convert "${pngs[@]}" "$ico"
echo "ok   icons: ${sizes[*]} px PNGs in ${icons#"$repo"/}, ${ico#"$repo"/} ($(/usr/bin/identify "$ico" | wc -l) images)"
