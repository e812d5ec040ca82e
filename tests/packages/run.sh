#!/usr/bin/env bash
# The Debian packages as a system administrator meets them: make release
# builds them (lintian must report no errors), apt-get installs both on this
# machine, the programs answer, the service runs as its README says and as its
# own user with the installed settings, its unit passes systemd-analyze
# verify, and removing the packages leaves only the user's and the site's data.
# Needs root and apt; changes the system while it runs, so it is not part of
# `make test`: run it with `make test-packages`. Prints "N passed, M failed".
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out="$top/build/release"
passed=0
failed=0
work=$(mktemp -d /tmp/pn-packages.XXXXXX)
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

check() {
  local what=$1
  shift
  if "$@" >"$work/check.log" 2>&1; then
    echo "ok   $what"
    passed=$((passed + 1))
  else
    echo "FAIL $what"
    sed 's/^/    | /' "$work/check.log" | tail -20
    failed=$((failed + 1))
  fi
}

finish() {
  echo "$passed passed, $failed failed"
  ((failed == 0))
  exit $?
}

if [[ $(id -u) -ne 0 ]]; then
  echo "packages: needs root (apt-get install)"
  failed=1
  finish
fi
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=900 "$@"; }

check "make release builds the archive, the feed and both packages, lintian finds no errors" \
  bash "$top/scripts/release.sh"
version=$(sed -n 's/^ *"version": "\(.*\)",$/\1/p' "$out/latest.json" 2>/dev/null)
app_deb="$out/pixelnook_${version}_amd64.deb"
hosting_deb="$out/pixelnook-hosting_${version}_amd64.deb"
[[ -n "$version" && -f "$app_deb" && -f "$hosting_deb" ]] || finish

check "the archive's signature verifies with the minisign program" \
  minisign -V -q -p "$out/signing-key.pub" -m "$out/pixelnook-${version}-linux-x86_64.tar.gz"

# Installing from files: apt resolves their dependencies from the archive.
check "apt-get installs both packages" apt_get install "$app_deb" "$hosting_deb"

check "pixelnook --version names the version" \
  bash -c "[[ \"\$(pixelnook --version)\" == 'PixelNook $version' ]]"
home="$work/home"
mkdir -p "$home"
check "pnctl runs a command for a user (and writes the user's data)" \
  env -i HOME="$home" PATH="$PATH" pnctl save_notify_link '{"enabled":true}'
# A feed on the loopback address that announces a newer release.
printf '{"version":"999.0.0","platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/p.tar.gz","signature":"x"}}}' \
  >"$work/latest.json"
node -e '
  const http = require("http"), fs = require("fs");
  const server = http.createServer((req, res) => res.end(fs.readFileSync(process.argv[1])));
  server.listen(0, "127.0.0.1", () => console.log(server.address().port));
' "$work/latest.json" >"$work/feed.port" &
pids+=($!)
for _ in $(seq 50); do [[ -s "$work/feed.port" ]] && break; sleep 0.1; done
feed_port=$(cat "$work/feed.port")
check "the installed program leaves updates to the package manager" \
  bash -c "env -i HOME='$home' PATH='$PATH' PIXELNOOK_UPDATE_FEED=http://127.0.0.1:$feed_port/latest.json \
             pnctl install_update | grep -q \"installed with the system's packages\" &&
           [[ ! -e '$home/.local/lib/pixelnook' ]]"
check "the desktop entry, icons and metainfo are installed" \
  test -f /usr/share/applications/com.pixelnook.app.desktop \
  -a -f /usr/share/icons/hicolor/48x48/apps/pixelnook.png \
  -a -f /usr/share/metainfo/com.pixelnook.app.metainfo.xml

check "the service's unit passes systemd-analyze verify" \
  systemd-analyze verify /lib/systemd/system/pixelnook-hosting.service
check "the service has a system user of its own" \
  bash -c 'getent passwd pixelnook-hosting | grep -q "/var/lib/pixelnook-hosting"'

# wait_listening LOG: the port from the service's "listening on" line.
wait_listening() {
  for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1" | head -1)
    [[ -n "$port" ]] && return 0
    sleep 0.1
  done
  return 1
}

# As its README says: a data folder and a loopback port.
pixelnook-hosting --listen 127.0.0.1:0 --data "$work/hosting" 2>"$work/hosting.log" &
pids+=($!)
check "pixelnook-hosting runs as its README says" \
  bash -c "$(declare -f wait_listening); wait_listening '$work/hosting.log' &&
           curl -fsS http://127.0.0.1:\$port/guest/challenge | grep -q challenge"
kill "${pids[-1]}" 2>/dev/null
wait "${pids[-1]}" 2>/dev/null
# As the unit runs it: its own user, the installed settings.
runuser -u pixelnook-hosting -- pixelnook-hosting --config /etc/pixelnook-hosting.conf \
  --listen 127.0.0.1:0 2>"$work/unit.log" &
pids+=($!)
check "pixelnook-hosting runs as its user with /etc/pixelnook-hosting.conf" \
  bash -c "$(declare -f wait_listening); wait_listening '$work/unit.log' &&
           curl -fsS http://127.0.0.1:\$port/guest/challenge | grep -q challenge &&
           [[ \$(stat -c %U /var/lib/pixelnook-hosting) == pixelnook-hosting ]]"
kill "${pids[-1]}" 2>/dev/null
wait "${pids[-1]}" 2>/dev/null

dpkg-deb -c "$app_deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' >"$work/app.files"
dpkg-deb -c "$hosting_deb" | awk '{print $6}' | sed 's|^\./|/|' | grep -v '/$' >"$work/hosting.files"
check "apt-get remove pixelnook leaves only the user's data" \
  bash -c "apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=900 \"\$@\"; }
           apt_get remove pixelnook && ! dpkg -s pixelnook 2>/dev/null | grep -q '^Status: install' &&
           ! xargs -a '$work/app.files' ls -d 2>/dev/null | grep . &&
           [[ ! -e /usr/lib/pixelnook ]] && test -f '$home/.config/PixelNook/config.json'"
check "apt-get purge pixelnook-hosting leaves only the site's data" \
  bash -c "apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=900 \"\$@\"; }
           apt_get purge pixelnook-hosting &&
           ! xargs -a '$work/hosting.files' ls -d 2>/dev/null | grep . &&
           [[ ! -e /etc/pixelnook-hosting.conf && -d /var/lib/pixelnook-hosting ]]"
finish
