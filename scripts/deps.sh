#!/usr/bin/env bash
# Installs what building, running and testing Velmora needs on Debian 12, skipping what is present.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache clang-format
  qt6-base-dev qt6-declarative-dev qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev libqt6webenginecore6-bin
  qtkeychain-qt6-dev libsecret-1-dev
  libpulse-dev libflac++-dev libflac-dev libcurl4-openssl-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libx11-dev libx11-xcb-dev libxcb1-dev libxtst-dev libxi-dev libxkbcommon-dev libglib2.0-dev
  libwayland-dev libwayland-bin  # Wayland sessions: the virtual keyboard client (wayland-scanner)
  libgtest-dev libgmock-dev libbenchmark-dev
  clang  # optional libFuzzer targets (VELMORA_BUILD_FUZZERS)
  # reference service
  libmicrohttpd-dev libcpp-httplib-dev libsqlite3-dev libsodium-dev libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us
  libpq-dev  # the PostgreSQL store (several instances on one database)
  # test rig
  xvfb openbox tint2 xcompmgr x11-utils x11-xserver-utils xdotool dbus dbus-x11 gnome-keyring libsecret-tools
  pulseaudio pulseaudio-utils flite sox imagemagick chromium
  python3-dbus python3-gi  # the stand-in Secret Service of the slow-keyring test
  iproute2  # loopback up in the dictation tests' own network namespace
  postgresql  # the service's suites on a PostgreSQL store (tests/rig/with-postgres.sh)
  nginx-light  # two service instances behind a reverse proxy (server/tests/two_instances_test.py)
  lintian help2man  # the packages: their check, and manual pages made from --help
  desktop-file-utils debootstrap  # the slow install test (tests/packaging/install_test.sh)
  sway xwayland wtype wl-clipboard qt6-wayland  # the sway tier (tests/rig/with-sway.sh)
)

# Node.js and npm may come from outside Debian's archive; install Debian's only when absent.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

# One query for all of them (one dpkg-query per package took seconds on a busy machine).
declare -A installed=()
while read -r name status; do
  [ "$status" = "installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "deps: installing ${#missing[@]} Debian packages with apt-get (a fresh machine needs ~1.5 GB; this takes a while):" >&2
  echo "deps:   ${missing[*]}" >&2
  sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm packages from the committed lock files; never download a browser.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
for dir in web tests/e2e; do
  if [ -f "$top/$dir/package-lock.json" ]; then
    stamp="$top/$dir/node_modules/.velmora-lock"
    if [ ! -f "$stamp" ] || ! cmp -s "$top/$dir/package-lock.json" "$stamp"; then
      echo "deps: installing the npm packages of $dir (npm ci)" >&2
      (cd "$top/$dir" && npm ci --no-audit --no-fund --loglevel=error)
      cp "$top/$dir/package-lock.json" "$stamp"
    fi
  fi
done
