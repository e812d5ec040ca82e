#!/usr/bin/env bash
# Time from letting go of the mouse after a region drag to what the person
# sees next, on Xvfb at 1920x1080 with openbox and the road's desktop:
#   - release to prompt: the "What now?" card on the screen, read from the
#     screen's pixels (its panel colour, every 2 ms);
#   - release to link: with a shortcut that shares at once, the link logged
#     by the overlay just before it goes to the clipboard (hosting service on
#     loopback; the first run, which passes the security check, is not
#     counted).
# Prints every run and the medians.
#
#   bench/road/prompt.sh [runs]        (default 9)
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/road/lib.sh"
source "$top/tests/road/steps.sh"
trap road_stop EXIT
runs=${1:-9}
export ROAD_TIMESTAMPS=1
helper="$ROAD_BUILD/pn-e2e-desktop"
[[ -x $helper ]] || { echo "build first: $helper is missing" >&2; exit 1; }

# The drag: 400x200, centred on the screen's middle column, where the card
# shows both when it is centred on the screen and when it sits under the
# selection. The card's panel is #1e293b; nothing else on this desktop has
# that colour, tinted or not.
readonly X1=760 Y1=300 X2=1160 Y2=500 CARD=30,41,59 BAND=760,0,400,1080

road_init
road_start_display || exit 1
road_start_service --guest-daily 100000 || exit 1

# Presses the shortcut, waits for the overlay with the keyboard, and drags
# without letting go.
open_and_hold() {
  road_press || return 1
  road_wait 20 road_overlay_visible && road_wait 10 road_overlay_focused || {
    echo "no overlay" >&2; return 1; }
  sleep 0.5
  xdotool mousemove "$X1" "$Y1"; sleep 0.1
  xdotool mousedown 1
  local i
  for i in 1 2 3 4; do
    xdotool mousemove $((X1 + (X2 - X1) * i / 4)) $((Y1 + (Y2 - Y1) * i / 4)); sleep 0.05
  done
  sleep 0.3
}

release_to_prompt() {
  open_and_hold || return 1
  local seen
  seen=$("$helper" on-colour 5000 "$CARD" 2000 "$BAND" release | sed -n 's/^seen \([^ ]*\).*/\1/p')
  [[ -n $seen ]] || { echo "no card on the screen" >&2; return 1; }
  echo "$seen"
  sleep 0.3
  xdotool key Escape
  road_wait 10 bash -c '! xdotool search --onlyvisible --name "^PixelNook Overlay$" >/dev/null' || return 1
  sleep 1
}

# Time of the first app log line after $1 that contains $2.
stamp_after() {
  awk -v after="$1" -v text="$2" '$1 > after && index($0, text) { print $1; exit }' "$ROAD_DIR/app.log"
}

release_to_link() {
  local before released uploaded
  before=$(road_clipboard)
  open_and_hold || return 1
  "$helper" on-colour 0 0,0,0 1 0,0,1,1 release >/dev/null
  released=$EPOCHREALTIME
  road_pass_security_check >/dev/null 2>&1
  road_wait_for_link "$before" 60 >/dev/null || { echo "no link" >&2; return 1; }
  uploaded=$(stamp_after "$released" '[overlay] upload OK')
  [[ -n $uploaded ]] || return 1
  awk -v r="$released" -v u="$uploaded" 'BEGIN { printf "%.1f\n", (u - r) * 1000 }'
  sleep 1.5 # let the toast settle
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

measure() {
  local what=$1 i r results=()
  for ((i = 1; i <= runs; i++)); do
    r=$("$what") || { echo "$what: run $i failed" >&2; tail -20 "$ROAD_DIR/app.log" >&2; exit 1; }
    results+=("$r")
  done
  printf '%s: %s ms; median %s ms\n' "$what" "${results[*]}" "$(printf '%s\n' "${results[@]}" | median)"
}

road_write_config '[{"hotkey": "Ctrl+PrintScreen", "mode": "region", "after": "ask"}]'
road_start_app || exit 1
release_to_prompt >/dev/null || { echo "warm-up failed" >&2; exit 1; }
measure release_to_prompt

road_stop_app
road_write_config '[{"hotkey": "Ctrl+PrintScreen", "mode": "region", "after": "share"}]'
road_start_app || exit 1
release_to_link >/dev/null || { echo "warm-up failed" >&2; tail -20 "$ROAD_DIR/app.log" >&2; exit 1; }
measure release_to_link
printf 'load average: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
