#!/usr/bin/env bash
# The back end as Windows programs under wine: the unit tests of the cross
# build (ctest --preset windows) and pnctl.exe against the real
# pixelnook-hosting on the loopback address. Each run makes a fresh wine prefix
# and its own Xvfb display in a scratch folder and removes them at the end.
# Needs build-windows (make windows) and the Linux build's pixelnook-hosting.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
work=$(mktemp -d "${TMPDIR:-/tmp}/pn-windows-XXXXXX")
source tests/support/e2e_lib.sh

cleanup() {
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  e2e_cleanup
}
trap cleanup EXIT

wine=$(command -v wine64 || { [[ -x /usr/lib/wine/wine64 ]] && echo /usr/lib/wine/wine64; } || true)
[[ -n "$wine" ]] || { echo "not ok - wine is not installed (make setup)"; exit 1; }
[[ -f build-windows/pnctl.exe ]] || { echo "not ok - build-windows is not built (make windows)"; exit 1; }
hosting=$top/build/pixelnook-hosting

if ! e2e_start_xvfb 261 340 1280x800; then
  echo "not ok - $E2E_REASON"
  exit 1
fi
# The desktop keeps a strip at the bottom of the screen for itself, as a task
# bar would: wine reads _NET_WORKAREA when the prefix starts, and the monitor
# test expects exactly the rest as the primary monitor's work area. A client
# holds the display open meanwhile, or Xvfb would reset when the last one
# leaves and drop the property.
xprop -root -spy _NET_WORKAREA >/dev/null 2>&1 &
pids+=($!)
export PN_TEST_WORK_AREA=0,0,1280,760
set_work_area() {
  xprop -root -f _NET_WORKAREA 32cccc -set _NET_WORKAREA "0, 0, 1280, 760" &&
    xprop -root _NET_WORKAREA | grep -q '= 0, 0, 1280, 760$'
}
if ! wait_for 10 set_work_area; then
  echo "not ok - the screen's work area could not be set"
  exit 1
fi
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
echo "# making a fresh wine prefix"
"$wine" wineboot -i >"$work/wineboot.log" 2>&1
# wineboot leaves its server running; the tests share it.

status=0
echo "== Windows unit tests under wine (ctest --preset windows)"
ctest --preset windows || status=1

echo "== pnctl.exe against pixelnook-hosting"
# (Windows programs end their lines with CR LF.)
run_pnctl() { tests/windows/wine_run.sh build-windows/pnctl.exe "$@" | tr -d "\r"; }
roaming=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming 2>/dev/null | grep -v /Public/ | head -1)
failure_context() { [[ -f "$work/service.log" ]] && tail -5 "$work/service.log"; }

answer=$(run_pnctl get_config 2>"$work/pnctl.err")
if [[ $? -eq 0 && "$answer" == *'"retention_days":30'* ]]; then
  ok "pnctl.exe get_config answers the default settings"
else
  not_ok "pnctl.exe get_config" "$answer $(cat "$work/pnctl.err")"
fi

if [[ ! -x "$hosting" ]]; then
  not_ok "pnctl.exe upload" "the Linux build's pixelnook-hosting is missing ($hosting)"
else
  "$hosting" --listen 127.0.0.1:0 --data "$work/hosting" --check-difficulty 8 >"$work/service.log" 2>&1 &
  pids+=($!)
  wait_for 20 grep -q 'listening on http://' "$work/service.log"
  base=$(grep -o 'listening on http://[^ ,]*' "$work/service.log" | head -1 | sed 's/listening on //; s:/*$::')
  guest=$("$hosting" issue-guest --data "$work/hosting" 2>/dev/null)
  mkdir -p "$roaming/PixelNook"
  printf '{\n  "relay_url": "%s"\n}\n' "$base" >"$roaming/PixelNook/config.json"
  printf '{\n  "base": "%s",\n  "token": "%s"\n}\n' "$base" "$guest" >"$roaming/PixelNook/guest.json"

  # A known picture on the screen, in an X window of its own at a known place
  # (no window manager: the place asked for is the place it gets).
  convert -size 240x160 gradient:red-blue \( -size 240x160 pattern:checkerboard -alpha set \
    -channel A -evaluate set 40% \) -composite -depth 8 "PNG24:$work/known.png"
  display -geometry +300+200 -borderwidth 0 "$work/known.png" &
  pids+=($!)
  sleep 2
  path=$(run_pnctl capture_region '{"x": 300, "y": 200, "width": 240, "height": 160}' 2>>"$work/pnctl.err")
  path=$(printf '%s' "$path" | sed 's/^"//; s/"$//; s/\\\\/\\/g')
  if [[ "$path" == *'cap-'*'.png' ]]; then
    ok "pnctl.exe capture_region answers a capture file"
  else
    not_ok "pnctl.exe capture_region" "$path $(tail -3 "$work/pnctl.err")"
  fi
  arg=$(printf '%s' "$path" | sed 's/\\/\\\\/g')
  link=$(run_pnctl upload_screenshot "{\"imagePath\": \"$arg\"}" 2>>"$work/pnctl.err")
  link=$(printf '%s' "$link" | sed 's/^"//; s/"$//')
  if [[ "$link" == "$base/"* ]] && curl -sf -o "$work/linked.png" "$link"; then
    ok "pnctl.exe upload_screenshot gives a link on the service"
    differing=$(compare -metric AE "$work/known.png" "$work/linked.png" null: 2>&1)
    if [[ "$differing" == "0" ]]; then
      ok "the linked picture is exactly the region"
    else
      not_ok "the linked picture is the region" "$differing pixels differ"
    fi
  else
    not_ok "pnctl.exe upload_screenshot" "$link $(tail -3 "$work/pnctl.err")"
  fi
fi

echo "windows: $passed passed, $failed failed"
((failed == 0 && status == 0))
