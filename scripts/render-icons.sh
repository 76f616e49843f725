#!/usr/bin/env bash
# Renders icons/velmora.png at the hicolor theme's standard sizes into icons/hicolor/ (installed by
# the Debian package). Run after changing the icon; needs ImageMagick.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
for size in 16 22 24 32 48 64 128 256 512; do
  mkdir -p "$top/icons/hicolor/${size}x${size}/apps"
  convert "$top/icons/velmora.png" -resize "${size}x${size}" -strip "PNG32:$top/icons/hicolor/${size}x${size}/apps/velmora.png"
done
