#!/usr/bin/env bash
# Time from the shortcut press to the link on the clipboard for a full-screen
# share at 1920x1080 against the hosting service on loopback. Prints the median
# of repeated runs, split into page overhead, capture and upload.
#
#   bench/road/run.sh [runs]        (default 15)
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/road/lib.sh"
source "$top/tests/road/steps.sh"
trap road_stop EXIT
runs=${1:-15}
export ROAD_TIMESTAMPS=1

road_init
road_start_display || exit 1
road_start_service --guest-daily 100000 || exit 1
road_write_config '[{"hotkey": "Ctrl+PrintScreen", "mode": "full_screen", "after": "share"}]'
road_start_app || exit 1

# Time of the first app log line after $1 that contains $2.
stamp_after() {
  awk -v after="$1" -v text="$2" '$1 > after && index($0, text) { print $1; exit }' "$ROAD_DIR/app.log"
}

one_run() {
  local before press captured_start captured uploaded link_seen
  before=$(road_clipboard)
  press=$EPOCHREALTIME
  road_press
  road_pass_security_check >/dev/null 2>&1
  road_wait_for_link "$before" 60 >/dev/null || return 1
  link_seen=$EPOCHREALTIME
  captured_start=$(stamp_after "$press" '[overlay] capture_at_cursor')
  captured=$(stamp_after "$press" '[overlay] captured to:')
  uploaded=$(stamp_after "$press" '[overlay] upload OK')
  [[ -n $captured_start && -n $captured && -n $uploaded ]] || return 1
  awk -v p="$press" -v cs="$captured_start" -v c="$captured" -v u="$uploaded" -v l="$link_seen" \
    'BEGIN { printf "%.1f %.1f %.1f %.1f\n", (l-p)*1000, (c-cs)*1000, (u-c)*1000, ((cs-p)+(l-u))*1000 }'
}

# The first run passes the security check; it is not measured.
one_run >/dev/null || { echo "warm-up run failed" >&2; tail -20 "$ROAD_DIR/app.log" >&2; exit 1; }
results=()
for ((i = 1; i <= runs; i++)); do
  sleep 1.5  # let the toast of the previous run settle
  r=$(one_run) || { echo "run $i failed" >&2; exit 1; }
  results+=("$r")
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
col() { printf '%s\n' "${results[@]}" | awk -v c="$1" '{ print $c }' | median; }
printf 'runs: %d (full-screen share, 1920x1080, loopback)\n' "$runs"
printf 'press to link on clipboard: median %s ms\n' "$(col 1)"
printf '  capture (capture_at_cursor: grab + PNG + file): median %s ms\n' "$(col 2)"
printf '  upload (upload_screenshot on loopback):          median %s ms\n' "$(col 3)"
printf '  page overhead (key to command, answer to clipboard): median %s ms\n' "$(col 4)"
