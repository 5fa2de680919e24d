#!/usr/bin/env bash
# Renders the PNG sizes of the program's icon from its SVG (needs rsvg-convert, librsvg2-bin).
# The PNGs are kept in the repository, so the build itself needs no SVG renderer.
set -euo pipefail
icons=$(cd "$(dirname "$0")/../resources/icons" && pwd)
mkdir -p "$icons/png"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$icons/kelvane.svg" -o "$icons/png/kelvane-$size.png"
done
