#!/usr/bin/env bash
# End-to-end road tests: the real app under Xvfb against the real hosting
# service on loopback, driven with xdotool and read back with xclip.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tests/road/lib.sh"
source "$top/tests/road/steps.sh"
trap road_stop EXIT

passed=0
failed=0
check() {
  local name=$1; shift
  step "road: $name"
  if "$@"; then
    passed=$((passed + 1)); echo "PASS $name"
  else
    failed=$((failed + 1)); echo "FAIL $name"
    echo "--- app log (last lines)"; tail -25 "$ROAD_DIR/app.log"
  fi
}

restart_app() {
  road_stop_app
  road_write_config "$1"
  road_start_app
}

app_log_has() { grep -q -- "$1" "$ROAD_DIR/app.log"; }

captures_dir() { echo "$ROAD_DIR/home/.cache/com.pixelnook.app/captures"; }

# A full-screen share: no overlay, the whole monitor under the pointer uploaded.
full_screen_share() {
  local expected=$ROAD_DIR/full.png got=$ROAD_DIR/full-got.png before link
  restart_app '[{"hotkey": "Ctrl+PrintScreen", "mode": "full_screen", "after": "share"}]' || return 1
  xdotool mousemove 960 540
  import -window root "$expected"
  before=$(road_clipboard)
  road_press
  road_pass_security_check || return 1
  link=$(road_wait_for_link "$before" 90) || { echo "no link" >&2; return 1; }
  if app_log_has 'capture_region\|capture_full_screen at'; then
    echo "the overlay captured instead of a direct capture" >&2; return 1
  fi
  curl -fsS -o "$got" "$link" || return 1
  [[ $(road_pixel_difference "$expected" "$got") == 0 ]] || { echo "full screen differs" >&2; return 1; }
}

# Active-window mode while only our own window is in front: the picker opens
# and a card captures that window.
active_window_picker() {
  road_write_config '[{"hotkey": "Ctrl+PrintScreen", "mode": "active_window", "after": "annotate"}]'
  # Google Drive as host without a connection shows the main window at start.
  sed -i 's/"hosting": "pixelnook"/"hosting": "drive"/' "$ROAD_DIR/home/.config/PixelNook/config.json"
  road_stop_app
  road_start_app || return 1
  road_wait 20 road_window_of_size 920x680 >/dev/null || { echo "main window not shown" >&2; return 1; }
  xdotool windowactivate --sync "$(road_window_of_size 920x680)" 2>/dev/null
  road_press
  road_wait 15 road_overlay_visible || { echo "no window picker" >&2; return 1; }
  road_wait 10 app_log_has 'capture_active_window' || return 1
  sleep 1
  # The first card of the picker lies in the upper part of the screen; click
  # cards from the top until a window capture starts.
  local y x
  for y in 250 300 400; do
    for x in 770 1150 960; do
      xdotool mousemove "$x" "$y" click 1
      road_wait 3 app_log_has 'capture_window id=' && break 2
    done
  done
  road_wait 20 app_log_has '\-> annotator: ' || { echo "no window captured" >&2; return 1; }
  local path; path=$(grep -o '\-> annotator: .*' "$ROAD_DIR/app.log" | tail -1 | cut -d' ' -f3-)
  [[ -f $path ]] && identify "$path" >/dev/null
}

# The sixth guest capture of the day is refused and shows the limit toast.
daily_limit() {
  restart_app '[{"hotkey": "Ctrl+PrintScreen", "mode": "full_screen", "after": "share"}]' || return 1
  local i before
  # Earlier roads already used some of today's five captures.
  for i in $(seq 1 6); do
    app_log_has 'upload FAILED: relay_daily_limit' && break
    before=$(road_clipboard)
    road_press
    road_pass_security_check || return 1
    road_wait 60 bash -c "[[ \$(xclip -selection clipboard -o 2>/dev/null) != '$before' ]] || grep -q 'upload FAILED' '$ROAD_DIR/app.log'"
    sleep 1
  done
  road_wait 20 app_log_has 'upload FAILED: relay_daily_limit' || { echo "no daily limit" >&2; return 1; }
  road_wait 10 road_toast_visible || {
    echo "no limit toast; our visible windows:" >&2
    local id
    for id in $(xdotool search --onlyvisible --name PixelNook); do
      xdotool getwindowname "$id"; xdotool getwindowgeometry "$id"
    done >&2
    import -window root "$ROAD_DIR/../road-limit-failure.png"
    return 1
  }
}

# The service stops half-way: the upload fails, the capture file stays, and
# the next capture works once the service is back.
service_stopped() {
  local port=${ROAD_BASE##*:} before files_before
  restart_app '[{"hotkey": "Ctrl+PrintScreen", "mode": "full_screen", "after": "share"}]' || return 1
  road_stop_service
  files_before=$(ls "$(captures_dir)" 2>/dev/null | wc -l)
  road_press
  road_wait 60 app_log_has 'upload FAILED: relay_unreachable' || { echo "no unreachable error" >&2; return 1; }
  (( $(ls "$(captures_dir)" | wc -l) > files_before )) || { echo "capture file not kept" >&2; return 1; }
  # Back with a fresh day's allowance at the same address.
  rm -rf "$ROAD_DIR/service"; mkdir -p "$ROAD_DIR/service"
  road_start_service_at "$port" || return 1
  before=$(road_clipboard)
  road_press
  road_pass_security_check || return 1
  road_wait_for_link "$before" 90 >/dev/null || { echo "no link after the service came back" >&2; return 1; }
}

# Where a picture is shown on the screen right now, as "x y".
road_find_on_screen() {
  import -window root "$ROAD_DIR/screen.png" 2>/dev/null || return 1
  convert "$ROAD_DIR/screen.png" -depth 8 "rgb:$ROAD_DIR/screen.rgb" || return 1
  convert "$1" -depth 8 "rgb:$ROAD_DIR/picture.rgb" || return 1
  local found
  found=$(node "$top/tests/road/find_on_screen.js" "$ROAD_DIR/screen.rgb" 1920 "$ROAD_DIR/picture.rgb" \
    "$(identify -format '%w' "$1")")
  [[ -n $found ]] && echo "$found"
}

# The same, but only where the whole picture lies inside window $1: until a
# window has painted, the desktop behind it can still show the picture.
road_find_in_window() {
  local found geometry wx wy ww wh x y w h
  found=$(road_find_on_screen "$2") || return 1
  geometry=$(xdotool getwindowgeometry --shell "$1" 2>/dev/null) || return 1
  wx=$(sed -n 's/^X=//p' <<<"$geometry"); wy=$(sed -n 's/^Y=//p' <<<"$geometry")
  ww=$(sed -n 's/^WIDTH=//p' <<<"$geometry"); wh=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
  read -r x y <<<"$found"
  w=$(identify -format '%w' "$2"); h=$(identify -format '%h' "$2")
  ((x >= wx && y >= wy && x + w <= wx + ww && y + h <= wy + wh)) && echo "$found"
}

pixel_of() { convert "$1" -alpha off -format "%[pixel:p{$2,$3}]" info:; }

# Edit at "What now?": the annotator shows the capture at its own size, a
# rectangle drawn on it with the mouse and Done upload the drawing, and the
# uploaded picture has the rectangle's outline where it was drawn and the
# capture's own pixels everywhere else.
annotate_rectangle() {
  local expected=$ROAD_DIR/edit-expected.png got=$ROAD_DIR/edit-got.png before link origin ox oy
  restart_app '[{"hotkey": "Ctrl+PrintScreen", "mode": "ask", "after": "ask"}]' || return 1
  import -window root -crop 600x350+400+500 +repage "$expected"
  before=$(road_clipboard)
  road_press_shortcut_for_overlay || return 1
  local taken
  taken=$(road_captures_taken)
  road_drag 400 500 1000 850
  road_wait_for_prompt "$taken" || return 1
  step "answering \"What now?\" with E"
  xdotool key e
  local annotator
  annotator=$(road_wait_output 20 road_window_of_size 1100x760) || { echo "the annotator did not open" >&2; return 1; }
  road_wait 10 bash -c "[[ \"\$(xdotool getwindowname $annotator 2>/dev/null)\" == 'PixelNook Annotator' ]]" || {
    echo "the annotator is named \"$(xdotool getwindowname "$annotator")\"" >&2; return 1; }
  origin=$(road_wait_output 30 road_find_in_window "$annotator" "$expected") || {
    echo "the annotator does not show the capture" >&2
    import -window root "$ROAD_DIR/../road-annotator-failure.png"; return 1; }
  read -r ox oy <<<"$origin"
  step "the capture is shown at $ox,$oy; drawing a rectangle from (100,80) to (300,230) on it"
  xdotool windowactivate --sync "$(road_window_of_size 1100x760)" 2>/dev/null
  xdotool key r
  road_drag $((ox + 100)) $((oy + 80)) $((ox + 300)) $((oy + 230))
  sleep 0.5
  # Done is the last button in the lower right corner of the 1100x760 window,
  # whose canvas area is centred right of the 56-pixel tool column.
  local win_x=$((ox - 56 - 16 - (1100 - 88 - 600) / 2)) win_y=$((oy - 16 - (760 - 92 - 350) / 2))
  step "pressing Done"
  xdotool mousemove $((win_x + 1100 - 24 - 30)) $((win_y + 760 - 24 - 22)) click 1
  road_pass_security_check || return 1
  link=$(road_wait_for_link "$before" 120) || { echo "no link reached the clipboard" >&2; return 1; }
  app_log_has 'upload OK' || return 1
  curl -fsS -o "$got" "$link" || { echo "the link does not download" >&2; return 1; }
  local size; size=$(identify -format '%wx%h' "$got")
  [[ $size == 600x350 ]] || { echo "uploaded picture is $size" >&2; return 1; }
  local x y want
  # On the outline (4 pixels wide, #EF4444) at all four sides.
  for xy in "100 150" "300 150" "200 80" "200 230"; do
    read -r x y <<<"$xy"
    [[ $(pixel_of "$got" "$x" "$y") == "srgb(239,68,68)" ]] || {
      echo "no outline at $x,$y: $(pixel_of "$got" "$x" "$y")" >&2; return 1; }
  done
  # Inside and outside the outline, the capture's own pixels.
  for xy in "200 150" "95 150" "305 150" "200 74" "200 236" "10 10" "590 340"; do
    read -r x y <<<"$xy"
    want=$(pixel_of "$expected" "$x" "$y")
    [[ $(pixel_of "$got" "$x" "$y") == "$want" ]] || {
      echo "pixel $x,$y is $(pixel_of "$got" "$x" "$y"), the capture has $want" >&2; return 1; }
  done
  step "the uploaded picture has the rectangle at the place it was drawn"
  # The drawing was shared: neither it nor the capture under it stays behind.
  road_wait 10 bash -c "[[ -z \"\$(ls '$(captures_dir)' 2>/dev/null)\" ]]" || {
    echo "left in the captures folder: $(ls "$(captures_dir)")" >&2; return 1; }
  step "and the captures folder is empty"
}

# Prints the output of "$@" once it succeeds with output, within $1 seconds.
road_wait_output() {
  local seconds=$1 out; shift
  local deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    out=$("$@" 2>/dev/null) && [[ -n $out ]] && { echo "$out"; return 0; }
    sleep 0.5
  done
  return 1
}

road_start_service_at() {
  "$ROAD_BUILD/pixelnook-hosting" --listen "127.0.0.1:$1" --data "$ROAD_DIR/service" \
    >>"$ROAD_DIR/service.log" 2>&1 &
  ROAD_SERVICE_PID=$!
  ROAD_PIDS+=($ROAD_SERVICE_PID)
  road_wait 20 curl -s -o /dev/null "http://127.0.0.1:$1/guest"
}

road_init
road_start_display || exit 1
road_start_service || exit 1
road_write_config
road_start_app || { echo "0 passed, 1 failed"; exit 1; }

if [[ -n ${ROAD_ONLY:-} ]]; then
  check "$ROAD_ONLY" "$ROAD_ONLY"
  echo "$passed passed, $failed failed"
  ((failed == 0)); exit
fi
check "region, What now? S, security check, exact pixels, Delete" road_main
check "full_screen + share without the overlay" full_screen_share
check "daily limit on the sixth guest capture" daily_limit
check "service stopped half-way" service_stopped
check "active_window with only our window in front opens the picker" active_window_picker
check "Edit: a rectangle drawn in the annotator is in the uploaded picture" annotate_rectangle

echo "$passed passed, $failed failed"
((failed == 0))
