#!/usr/bin/env bash
# Packs this build's Debian packages and checks them as Debian's archive would: lintian reports no
# error and no warning (its informational notes are printed, not counted), and what lintian cannot
# know holds too: each package has its manual page, the changelog's latest entry is the packaged
# version, and the app's copyright file names every library its pages are built from.
# Usage: lintian_test.sh BUILD_DIR   (a built tree; about a minute: cpack ~35 s, lintian ~30 s)
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
say() { printf 'lintian test: %s\n' "$*" >&2; }
fail() { say "FAIL: $*"; exit 1; }
for tool in cpack lintian dpkg-deb dpkg-parsechangelog node; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs what the tests need)"
done

out=$build/lintian-test
rm -rf "$out"
say "packing into $out"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out.log" 2>&1 || { tail -20 "$out.log"; fail "cpack"; }
# The app's package, then the service's unless the build leaves the service out.
debs=("$out"/velmora_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no velmora package"
if grep -q '^set(CPACK_COMPONENTS_ALL ".*server' "$build/CPackConfig.cmake"; then
  debs+=("$out"/velmora-server_*.deb)
  [ -f "${debs[1]}" ] || fail "cpack made no velmora-server package"
fi

say "lintian ${debs[*]##*/}"
# Running as root (the rig does) only earns a notice.
lintian --display-info --fail-on error,warning "${debs[@]}" 2>&1 | { grep -v '^running with root privileges' || true; } ||
  fail "lintian found errors or warnings (the E: and W: lines above; lintian-explain-tags TAG says why)"

version=$(dpkg-deb -f "${debs[0]}" Version)
[ "$(dpkg-parsechangelog -l "$top/packaging/linux/changelog" -SVersion)" = "$version" ] ||
  fail "packaging/linux/changelog has no entry for $version at its top"

for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -c "$deb" | grep -q " ./usr/share/man/man1/$package.1.gz$" || fail "$package has no manual page"
done

# Whatever the pages' bundle is built from ships inside the program, so its licence goes in the
# copyright file.
while read -r dependency; do
  grep -q "^Files: web/node_modules/$dependency/\*$" "$top/packaging/linux/copyright.velmora" ||
    fail "packaging/linux/copyright.velmora has no Files paragraph for web/node_modules/$dependency"
done < <(node -e 'for (const d of Object.keys(require(process.argv[1]).dependencies || {})) console.log(d)' \
  "$top/web/package.json")

rm -rf "$out" "$out.log"
say "PASS: ${debs[*]##*/}"
