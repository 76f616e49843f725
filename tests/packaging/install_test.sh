#!/usr/bin/env bash
# Installs the Debian packages of this build into a clean Debian 12 root with apt-get, starts the
# installed program there (version, self-check, the app itself in the rig's display, which must
# hand velmora: links to the package's entry), then purges them and checks that nothing of theirs
# is left.
# Usage: install_test.sh BUILD_DIR
# The clean root comes from debootstrap (minbase, Debian's own mirror) and is kept as a pristine
# copy in $VELMORA_DEBIAN_ROOT_CACHE (default /var/tmp/velmora-bookworm); each run works on a
# fresh copy of it. Exits 77 (skipped) when there is no root and debootstrap cannot make one.
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
pristine=${VELMORA_DEBIAN_ROOT_CACHE:-/var/tmp/velmora-bookworm}
say() { printf 'install test: %s\n' "$*" >&2; }
fail() { say "FAIL: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || { say "SKIP: needs root for chroot"; exit 77; }
if [ ! -x "$pristine/usr/bin/apt-get" ]; then
  command -v debootstrap >/dev/null || { say "SKIP: no clean Debian root and no debootstrap"; exit 77; }
  # The first Debian archive apt itself uses (not one named in a comment).
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk '!/^[[:space:]]*#/ && !found && match($0, /https?:\/\/[^ ]+\/debian\/?/) {
      print substr($0, RSTART, RLENGTH); found = 1 }' || true)
  say "making a clean Debian 12 root with debootstrap from ${mirror:-http://deb.debian.org/debian} (minutes)"
  debootstrap --variant=minbase bookworm "$pristine.new" "${mirror:-http://deb.debian.org/debian}" >/dev/null ||
    { rm -rf "$pristine.new"; say "SKIP: debootstrap failed"; exit 77; }
  mv "$pristine.new" "$pristine"
fi

say "packing"
(cd "$build" && cpack -G DEB >/dev/null)
app=$(ls "$build"/velmora_*.deb) server=$(ls "$build"/velmora-server_*.deb)

root=$(mktemp -d /var/tmp/velmora-install.XXXXXX)
mounts=()
cleanup() {
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
cp -a "$pristine/." "$root/"
cp /etc/resolv.conf "$root/etc/resolv.conf"
for m in proc sys dev dev/pts; do mount --bind "/$m" "$root/$m"; mounts+=("$root/$m"); done
# Downloaded packages are kept between runs (the root itself is thrown away).
mkdir -p "$pristine-archives/partial"
mount --bind "$pristine-archives" "$root/var/cache/apt/archives"; mounts+=("$root/var/cache/apt/archives")
cp "$app" "$server" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

say "apt-get install ./$(basename "$app") ./$(basename "$server")"
in_root apt-get update -qq
t0=$(date +%s)
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -q "/tmp/$(basename "$app")" "/tmp/$(basename "$server")" \
  >"$build/install-test-apt.log" 2>&1 || { tail -20 "$build/install-test-apt.log"; fail "apt-get install"; }
say "installed in $(($(date +%s) - t0)) s (log: $build/install-test-apt.log)"

in_root dpkg -L velmora velmora-server >"$build/install-test-files.txt"
grep -qx 'ExecStart=/usr/bin/velmora-server' "$root/usr/lib/systemd/user/velmora-server.service" ||
  fail "the user unit does not start the installed service"
for f in /usr/bin/velmora /usr/share/applications/velmora.desktop /usr/share/icons/hicolor/48x48/apps/velmora.png \
  /usr/share/icons/hicolor/512x512/apps/velmora.png /usr/bin/velmora-server /usr/lib/systemd/user/velmora-server.service; do
  grep -qx "$f" "$build/install-test-files.txt" || fail "$f is not in the packages"
  [ -e "$root$f" ] || fail "$f is not installed"
done
desktop-file-validate "$root/usr/share/applications/velmora.desktop" || fail "the desktop entry is not valid"
grep -q '^MimeType=x-scheme-handler/velmora;' "$root/usr/share/applications/velmora.desktop" || fail "no velmora: scheme"
installed_kib=$(in_root dpkg-query -W -f='${Installed-Size}' velmora)
say "velmora's installed size: $installed_kib KiB (velmora-server: $(in_root dpkg-query -W -f='${Installed-Size}' velmora-server) KiB)"

[ "$(in_root velmora --version)" = "Velmora $(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")" ] ||
  fail "velmora --version: $(in_root velmora --version)"

# The installed programs in the rig's session: the service, the self-check against it, then the
# app itself, which must come up (its single-instance socket listens, its web views run) and stay.
say "starting the installed velmora-server and velmora in the rig"
"$here/../rig/with-rig.sh" -- bash -c '
  set -euo pipefail
  root=$1 dir=$VELMORA_RIG_DIR
  mkdir -p "$root$dir" "$root/tmp/.X11-unix"
  mount --bind "$dir" "$root$dir"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  pids=()
  trap "kill \${pids[*]} 2>/dev/null || true; umount -l \"$root$dir\" \"$root/tmp/.X11-unix\"" EXIT
  # exec: the process started in the background is the program itself, so its pid is known.
  in_root() { exec chroot "$root" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$HOME" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
    XDG_CONFIG_HOME="$XDG_CONFIG_HOME" XDG_DATA_HOME="$XDG_DATA_HOME" XDG_CACHE_HOME="$XDG_CACHE_HOME" \
    DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" QTWEBENGINE_DISABLE_SANDBOX=1 "$@"; }
  wait_for() { for _ in $(seq 600); do "$@" >/dev/null 2>&1 && return 0; sleep .05; done; return 1; }
  (in_root velmora-server --port 0 --data-dir "$dir/service") >"$dir/service.out" 2>"$dir/service.err" &
  pids+=($!)
  wait_for grep -q "listening on" "$dir/service.out" || { cat "$dir/service.err"; echo "the installed service did not start" >&2; exit 1; }
  origin=$(grep -o "http://[^ ]*" "$dir/service.out" | head -1)
  (in_root velmora --doctor --service "$origin") || true
  (in_root velmora) >"$dir/app.log" 2>&1 &
  app=$!
  pids+=($app)
  sock="$XDG_RUNTIME_DIR/com.velmora.desktop-$(id -u).sock"
  wait_for test -S "$sock" || { cat "$dir/app.log"; echo "the installed velmora did not come up" >&2; exit 1; }
  # The web views run their helper process (libqt6webenginecore6-bin, found by dpkg-shlibdeps).
  wait_for pgrep -P $app -f QtWebEngineProcess || { cat "$dir/app.log"; echo "no web view process" >&2; exit 1; }
  kill -0 $app || { cat "$dir/app.log"; echo "the installed velmora ended" >&2; exit 1; }
  # velmora: links go to the menu entry of the package and no per-user entry names the program,
  # so the purge below leaves nothing that would start a program that is gone.
  wait_for grep -qx "x-scheme-handler/velmora=velmora.desktop" "$XDG_CONFIG_HOME/mimeapps.list" ||
    { cat "$dir/app.log"; echo "the installed velmora did not make its package entry the velmora: handler" >&2; exit 1; }
  if grep -rl /usr/bin/velmora "$XDG_DATA_HOME/applications"; then
    echo "a per-user entry (above) names the installed program" >&2; exit 1
  fi
  echo "the installed velmora came up"
' _ "$root" || fail "the installed programs do not start"

say "purging"
DEBIAN_FRONTEND=noninteractive in_root apt-get purge -y -q velmora velmora-server >/dev/null
left=()
while read -r f; do
  [ -e "$root$f" ] || continue
  [ -d "$root$f" ] && continue  # shared folders (/usr/bin, the icon theme) stay
  left+=("$f")
done <"$build/install-test-files.txt"
((${#left[@]} == 0)) || fail "left behind: ${left[*]}"
in_root dpkg -l velmora velmora-server 2>/dev/null | grep -qE '^(ii|rc)' && fail "dpkg still knows the packages"
say "PASS: installed, started and purged without leftovers"
