#!/usr/bin/env bash
# The security-check window of a new installation, as a person meets it: the
# real program under Xvfb with openbox and a private session bus, the real
# hosting service on loopback with a check that takes a while, the capture
# shortcut pressed with xdotool. From the moment the window maps, its pixels
# are read off the screen; xprop reads what it asks of the window manager.
# Ends everything it started.
#   run.sh <pixelnook> <pn-e2e-desktop> <pixelnook-hosting>
set -uo pipefail

app=$1
helper=$2
service=$3
driver=""  # no control channel: the plain program
source "$(dirname "$0")/../support/e2e_lib.sh"
e2e_desktop_begin guest-e2e Xvfb openbox dbus-run-session xdotool xprop -- "$0" "$@"
source "$(dirname "$0")/../support/tray_desktop.sh"
e2e_quiet_xdotool
# Xvfb and openbox with its standard settings, where Alt+F4 closes a window.
e2e_start_xvfb 40 99 1280x800 || { echo "$E2E_REASON"; exit 1; }
export NO_AT_BRIDGE=1
mkdir -p "$work/openbox-config"
XDG_CONFIG_HOME="$work/openbox-config" openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 10 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
  { echo "openbox did not start"; exit 1; }
title="Quick security check"

# The service with a check of 2^24 hashes: several seconds of work, so the
# window is still there to be read.
mkdir -p "$work/service"
"$service" --listen 127.0.0.1:0 --data "$work/service" --check-difficulty 24 >"$work/service.log" 2>&1 &
pids+=($!)
wait_for 20 grep -q 'listening on ' "$work/service.log" || { echo "the hosting service did not start"; exit 1; }
base=$(grep -o 'listening on http://[^ ,]*' "$work/service.log" | head -1 | cut -d' ' -f3)

start main "$app" "{\"hosting\": \"pixelnook\", \"language\": \"en\", \"relay_url\": \"$base\",
  \"profiles\": [{\"hotkey\": \"Ctrl+PrintScreen\", \"mode\": \"full_screen\", \"after\": \"share\"}]}"
main_pid=$pid
main_log=$log

# Every frame from the map on is the page or its dark background; its text
# shows within a second (0.2 to 0.5 s measured here under a load average
# of 20), where a window shown before its page had loaded stayed blank grey,
# then white, for the whole check.
name="the security check shows its page from the moment its window maps, centred, titled, without a task-bar button"
if ! wait_for 30 logged "[pixelnook] tray ready" "$main_log"; then
  not_ok "$name" "the program did not start"
  echo "$passed passed, $failed failed"
  exit 1
fi
"$helper" map-frames "$title" 1500 >"$work/frames.out" 2>"$work/frames.log" &
watch=$!
pids+=("$watch")
wait_for 10 grep -qx watching "$work/frames.out"
# The first upload of a new installation asks for the check.
xdotool key ctrl+Print
wait_for 60 grep -q '^mapped ' "$work/frames.out"
wait "$watch" 2>/dev/null
read -r _ window x y width height < <(grep -m1 '^mapped ' "$work/frames.out")
# Readings: "time dark bright", per mille of the window's pixels.
frames=$(grep -v '^\(watching\|mapped\)' "$work/frames.out")
blank=$(awk '$2 < 700 { print; exit }' <<<"$frames")
text_at=$(awk '$3 >= 3 { print $1; exit }' <<<"$frames")
state=$(xprop -id "$window" _NET_WM_STATE 2>/dev/null)
shown_title=$(xprop -id "$window" _NET_WM_NAME 2>/dev/null)
read -r screen_width screen_height < <(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1], d[2] }')
off_centre_x=$((x + width / 2 - screen_width / 2))
off_centre_y=$((y + height / 2 - screen_height / 2))
if [[ -z "${window:-}" ]]; then
  not_ok "$name" "no window titled \"$title\" mapped"
elif [[ -z "$frames" ]]; then
  not_ok "$name" "nothing was read off the screen"
elif [[ -n "$blank" ]]; then
  not_ok "$name" "a frame that is not the page (ms, dark, bright): $blank"
elif [[ -z "$text_at" ]] || ! awk -v t="$text_at" 'BEGIN { exit !(t <= 1000) }'; then
  not_ok "$name" "no text within 1000 ms of the map (first at: ${text_at:-never}; last reading: $(tail -1 <<<"$frames"))"
elif [[ "$state" != *_NET_WM_STATE_SKIP_TASKBAR* ]]; then
  not_ok "$name" "the window asks for a task-bar button: $state"
elif [[ "$shown_title" != *"\"$title\""* ]]; then
  not_ok "$name" "the title is $shown_title"
elif ((${off_centre_x#-} > 40 || ${off_centre_y#-} > 40)); then
  not_ok "$name" "the window is ${off_centre_x}, ${off_centre_y} pixels off the centre"
else
  ok "$name"
fi
echo "    (text first read $text_at ms after the map; $(wc -l <<<"$frames") readings)"

name="closing the window ends the check; the program runs on"
if [[ -n "${window:-}" ]]; then
  xdotool windowactivate --sync "$window" >/dev/null 2>&1
  xdotool key alt+F4
fi
if ! wait_for 20 bash -c "! xdotool search --all --onlyvisible --name '^$title\$' >/dev/null 2>&1"; then
  not_ok "$name" "the window stays"
elif ! kill -0 "$main_pid" 2>/dev/null; then
  not_ok "$name" "the program ended"
else
  ok "$name"
fi

echo "$passed passed, $failed failed"
((failed == 0))
