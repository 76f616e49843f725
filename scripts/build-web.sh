#!/usr/bin/env bash
# Builds the pages into <out>/dist and packs them as a Qt resource source <out>/web_assets.cpp.
# Usage: build-web.sh <out-dir> <rcc> <service-origin>
set -euo pipefail
out=$1 rcc=$2 origin=$3
top=$(cd "$(dirname "$0")/.." && pwd)
dist=$out/dist
rm -rf "$dist"; mkdir -p "$dist"
if [ -f "$top/web/package.json" ]; then
  if [ ! -d "$top/web/node_modules" ]; then (cd "$top/web" && npm ci --no-audit --no-fund --loglevel=error); fi
  (cd "$top/web" && VITE_SERVICE_ORIGIN="$origin" npx vite build --logLevel warn --outDir "$dist" --emptyOutDir)
else
  cp "$top"/web/*.html "$dist"/
fi
{
  echo '<!DOCTYPE RCC><RCC version="1.0"><qresource prefix="/web">'
  (cd "$dist" && find . -type f | sed 's|^\./||' | sort | while read -r f; do echo "<file alias=\"$f\">$dist/$f</file>"; done)
  echo '</qresource></RCC>'
} > "$out/web.qrc.tmp"
mv "$out/web.qrc.tmp" "$out/web.qrc"
"$rcc" --name web_assets -o "$out/web_assets.cpp" "$out/web.qrc"
