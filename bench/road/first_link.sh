#!/usr/bin/env bash
# Time from the shortcut press to the link on the clipboard for the very first
# capture of a new user: a fresh profile, a fresh app, no guest yet, so the
# security check runs in its window at the service's default difficulty.
# Full-screen share at 1920x1080 against the hosting service on loopback.
# Prints each run and the median.
#
#   bench/road/first_link.sh [runs]        (default 5)
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/road/lib.sh"
source "$top/tests/road/steps.sh"
trap road_stop EXIT
runs=${1:-5}
ROAD_VERBOSE=0

road_init
road_start_display || exit 1
road_start_service --guest-daily 100000 || exit 1

results=()
for ((i = 1; i <= runs; i++)); do
  rm -rf "$ROAD_DIR/home"
  mkdir -p "$ROAD_DIR/home"
  road_write_config '[{"hotkey": "Ctrl+PrintScreen", "mode": "full_screen", "after": "share"}]'
  road_start_app || exit 1
  before=$(road_clipboard)
  press=$EPOCHREALTIME
  road_press || exit 1
  road_wait_for_link "$before" 120 >/dev/null || {
    echo "run $i: no link" >&2; tail -20 "$ROAD_DIR/app.log" >&2; exit 1; }
  ms=$(awk -v p="$press" -v l="$EPOCHREALTIME" 'BEGIN { printf "%.0f", (l - p) * 1000 }')
  printf 'run %d: press to link %s ms\n' "$i" "$ms"
  results+=("$ms")
  road_stop_app
done
median=$(printf '%s\n' "${results[@]}" | sort -n |
  awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
printf 'first link of a fresh guest (security check included): median %s ms over %d runs\n' "$median" "$runs"
