#!/usr/bin/env bash
# What a person sees of the capture overlay and the toast in the real program:
# Xvfb at 1920x1080 with openbox and a plain grey desktop (200, 200, 200), the
# program driven with xdotool, the screen read back with `import`. Every test
# runs twice: without a compositing manager and under `xcompmgr -n`.
#
# With PN_SCREENSHOTS=1 it also saves the pictures of the README to
# ui/screenshots. Prints "N passed, M failed".
set -uo pipefail

if [[ -z "${PN_E2E_BUS:-}" ]]; then
  PN_E2E_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

top=$(cd "$(dirname "$0")/../.." && pwd)
build="${PN_BUILD_DIR:-$top/build}"
app="$build/pixelnook"
helper="$build/pn-e2e-desktop"
service="$build/pixelnook-hosting"
for program in "$app" "$helper" "$service"; do
  if [[ ! -x "$program" ]]; then
    echo "overlay e2e: $program is missing; build first"
    echo "0 passed, 1 failed"
    exit 1
  fi
done
for tool in xcompmgr import xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "overlay e2e: $tool is missing (make setup)"
    echo "0 passed, 1 failed"
    exit 1
  fi
done

work=$(mktemp -d /tmp/pn-overlay-e2e.XXXXXX)
source "$top/tests/support/e2e_lib.sh"
trap e2e_cleanup EXIT

failure_context() {
  if [[ -n "${log:-}" && -f "$log" ]]; then sed 's/^/    | /' "$log" | tail -12; fi
}

e2e_quiet_xdotool

# --- the desktop ---
if ! e2e_start_xvfb 181 260 1920x1080; then
  echo "overlay e2e: $E2E_REASON"; echo "0 passed, 1 failed"; exit 1
fi
mkdir -p "$work/openbox-config"
XDG_CONFIG_HOME="$work/openbox-config" openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 30 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
  { echo "overlay e2e: openbox did not start"; echo "0 passed, 1 failed"; exit 1; }
"$helper" backdrop >"$work/backdrop.log" 2>&1 &
pids+=($!)
wait_for 10 grep -q mapped "$work/backdrop.log"

# The hosting service, with a light security check so that the tests do not
# wait on it.
"$service" --listen 127.0.0.1:0 --data "$work/service" --check-difficulty 6 >"$work/service.log" 2>&1 &
pids+=($!)
wait_for 20 grep -q 'listening on ' "$work/service.log" ||
  { echo "overlay e2e: the service did not start"; echo "0 passed, 1 failed"; exit 1; }
base=$(grep -o 'listening on [^ ,]*' "$work/service.log" | head -1 | cut -d' ' -f3)

# --- the program ---
app_pid=""
log=""
setup_name=""

# start_app NAME [CONFIG]: the program with a fresh profile, its settings
# CONFIG (JSON) or the service above in English.
start_app() {
  profile="$work/profile-$1"
  rm -rf "$profile"
  mkdir -p "$profile/home" "$profile/config/PixelNook" "$profile/cache"
  captures="$profile/cache/com.pixelnook.app/captures"
  echo "${2:-{\"language\": \"en\", \"hosting\": \"pixelnook\", \"relay_url\": \"$base\"\}}" \
    >"$profile/config/PixelNook/config.json"
  log="$profile/stderr.log"
  NO_AT_BRIDGE=1 HOME="$profile/home" XDG_CONFIG_HOME="$profile/config" XDG_CACHE_HOME="$profile/cache" \
    "$app" >/dev/null 2>"$log" &
  app_pid=$!
  pids+=("$app_pid")
  wait_for 30 grep -q 'tray ready' "$log"
}

stop_app() {
  [[ -n "$app_pid" ]] || return 0
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  app_pid=""
}

overlay_visible() { [[ -n "$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^PixelNook Overlay$')" ]]; }
overlay_hidden() { ! overlay_visible; }
lines() { grep -c -F -- "$1" "$log"; }
# More lines with $1 than $2.
more_lines() { (($(lines "$1") > $2)); }
no_captures() { [[ -z "$(ls "$captures" 2>/dev/null)" ]]; }

# Presses the capture shortcut until the program notices it (the grab is
# taken just after start-up), then waits for the overlay and its first frame.
open_overlay() {
  local pressed attempt
  pressed=$(lines 'hotkey pressed')
  for attempt in 1 2 3 4 5; do
    xdotool key ctrl+Print
    wait_for 2 more_lines 'hotkey pressed' "$pressed" && break
  done
  wait_for 10 overlay_visible && sleep 0.6
}

# Drags from (x1,y1) to (x2,y2) and, unless "hold" follows, lets go.
drag() {
  xdotool mousemove "$1" "$2"
  sleep 0.1
  xdotool mousedown 1
  local i
  for i in 1 2 3 4 5 6; do
    xdotool mousemove $(($1 + ($3 - $1) * i / 6)) $(($2 + ($4 - $2) * i / 6))
    sleep 0.05
  done
  [[ "${5:-}" == hold ]] || xdotool mouseup 1
}

# Waits for the prompt after a drag: the capture is taken, then the overlay
# shows again.
wait_for_prompt() {
  wait_for 10 more_lines 'captured to:' "$1" && wait_for 10 overlay_visible
}

shot() {
  screen="$work/screen-$1.png"
  import -window root "$screen" 2>/dev/null
  if [[ "${PN_SCREENSHOTS:-0}" == 1 ]]; then
    convert "$screen" -resize 50% "$top/ui/screenshots/real-$1-$setup_name.png"
  fi
}

# Grey level at a point of the last screenshot.
level() { convert "$screen" -format "%[fx:int(255*p{$1,$2}.g+0.5)]" info: 2>/dev/null; }

# expect_levels WHAT WANTED X,Y...: every point within 6 levels of WANTED.
expect_levels() {
  local what=$1 wanted=$2 point got bad=""
  shift 2
  for point in "$@"; do
    got=$(level "${point%,*}" "${point#*,}")
    if [[ -z "$got" ]] || ((got < wanted - 6 || got > wanted + 6)); then bad+=" ($point)=$got"; fi
  done
  if [[ -z "$bad" ]]; then ok "$setup_name: $what"; else not_ok "$setup_name: $what" "want $wanted:$bad"; fi
}

# Black at 18 %, 45 %, 30 % and 55 % over grey 200.
readonly TINT_IDLE=164 TINT_OUTSIDE=110 TINT_MODE=140 TINT_PROMPT=90 CLEAR=200
# The panel of the "What now?" card (#1e293b): nothing else on this desktop,
# tinted or not, has that colour.
readonly CARD=30,41,59

# The desktop as the overlay will find it, in $desktop.
desktop_picture() {
  desktop="$work/desktop-$setup_name.png"
  import -window root "$desktop" 2>/dev/null
}

newest_capture() { ls -t "$captures"/cap-*.png 2>/dev/null | head -1; }

# expect_same_picture WHAT FILE PICTURE [CONVERT-OPTIONS...]: FILE has exactly
# the pixels of PICTURE (after the options, such as a crop).
expect_same_picture() {
  local what=$1 file=$2 picture=$3 differ
  shift 3
  if [[ -z "$file" || ! -f "$file" ]]; then not_ok "$setup_name: $what" "no capture file"; return; fi
  convert "$picture" "$@" "$work/expected.png"
  differ=$(compare -metric AE "$work/expected.png" "$file" null: 2>&1 | cut -d' ' -f1)
  if [[ "$differ" == 0 ]]; then
    ok "$setup_name: $what"
  else
    not_ok "$setup_name: $what" "$differ pixels differ ($(identify -format '%wx%h' "$file") against $(identify -format '%wx%h' "$work/expected.png"))"
  fi
}

test_tints() {
  start_app tints
  desktop_picture
  open_overlay
  shot selecting
  expect_levels "selecting a region tints the desktop 18 %" $TINT_IDLE 200,300 960,700 1700,1000 100,1050

  drag 400 300 1000 700 hold
  sleep 1
  shot dragging
  expect_levels "while dragging the selection is clear" $CLEAR 500,400 900,650
  expect_levels "while dragging the rest is tinted 45 %" $TINT_OUTSIDE 200,200 1500,900 700,850

  local captured
  captured=$(lines 'captured to:')
  xdotool mouseup 1
  wait_for_prompt "$captured"
  sleep 0.6
  shot prompt
  # What "Save & share" would make public stays in view under the prompt.
  expect_levels "the prompt keeps the selection clear" $CLEAR 500,400 900,650 700,320 980,680
  expect_levels "the prompt tints the rest 55 %" $TINT_PROMPT 200,200 1500,900 700,260 1100,500 300,650
  expect_same_picture "the region's file has exactly the desktop's pixels" \
    "$(newest_capture)" "$desktop" -crop 600x400+400+300 +repage

  xdotool key Escape
  if wait_for 5 overlay_hidden; then
    ok "$setup_name: Escape at the prompt hides the overlay"
  else
    not_ok "$setup_name: Escape at the prompt hides the overlay" "still visible"
  fi
  if wait_for 5 no_captures; then
    ok "$setup_name: the cancelled capture is deleted"
  else
    not_ok "$setup_name: the cancelled capture is deleted" "$(ls "$captures")"
  fi

  sleep 0.3
  # The frames the overlay shows from the moment it maps again.
  local overlay_window watcher frames="$work/frames-$setup_name.log"
  overlay_window=$(xdotool search --all --pid "$app_pid" --name '^PixelNook Overlay$' | head -1)
  "$helper" first-frames "$overlay_window" 1500 200,200 1500,900 960,540 >"$frames" 2>&1 &
  watcher=$!
  pids+=("$watcher")
  wait_for 5 grep -q watching "$frames"
  open_overlay
  wait "$watcher"
  # Until the page paints the new capture, the window shows the last frame it
  # painted: that must be the desktop, not the prompt of the capture before.
  local stale
  stale=$(awk 'NR > 1 { for (i = 2; i <= NF; i++) {
      d = $i - '$CLEAR'; t = $i - '$TINT_IDLE'
      if ((d < -6 || d > 6) && (t < -6 || t > 6)) { print $1 " ms:" substr($0, length($1) + 1); break } } }' "$frames" | head -3)
  if [[ -n "$(sed -n 2p "$frames")" && -z "$stale" ]]; then
    ok "$setup_name: the overlay shows again with nothing of the capture before"
  else
    not_ok "$setup_name: the overlay shows again with nothing of the capture before" \
      "readings at 200,200 1500,900 960,540 other than $CLEAR or $TINT_IDLE: ${stale:-none taken}"
  fi
  shot again
  expect_levels "the next capture starts clean at 18 %" $TINT_IDLE 960,540 700,301 405,712 200,200

  xdotool key w
  sleep 1
  shot picker
  expect_levels "the window picker tints 30 %" $TINT_MODE 100,900 1800,1000
  xdotool key Escape
  stop_app
}

# Presses one key once after a drag, when the prompt shows; waits until the
# rest of the arguments (a command) says that it acted.
test_key_after_drag() {
  local key=$1 name="$setup_name: $1 pressed once after a mouse drag acts${key_context:-}"
  shift
  local captured
  captured=$(lines 'captured to:')
  open_overlay
  drag 500 400 800 600
  if ! wait_for_prompt "$captured"; then not_ok "$name" "no prompt"; return; fi
  xdotool key "$key"
  if wait_for 15 "$@"; then ok "$name"; else not_ok "$name" "no sign of it: $*"; fi
  wait_for 5 overlay_hidden
  sleep 0.3
}

escaped() { overlay_hidden && no_captures; }

# The keys of the prompt, each pressed once right after a drag, each after
# the overlay was hidden by a key the time before.
test_keys() {
  start_app keys
  test_key_after_drag Escape escaped
  # The page never saw the release of that Escape (the overlay hid on its
  # press); the same key must still count as a new press.
  key_context=" (the same key as the time before)" test_key_after_drag Escape escaped
  test_key_after_drag s more_lines '[overlay] upload OK' "$(lines '[overlay] upload OK')"
  test_key_after_drag Return more_lines '[overlay] upload OK' "$(lines '[overlay] upload OK')"
  test_key_after_drag e more_lines '[overlay] -> annotator:' "$(lines '[overlay] -> annotator:')"
  # The annotator is still open in front: the prompt of the next capture
  # still takes the first key.
  key_context=" (the annotator open behind)" \
    test_key_after_drag s more_lines '[overlay] upload OK' "$(lines '[overlay] upload OK')"
  stop_app
}

# The toast window on screen: visible, 420 pixels wide. Prints its id.
visible_toast() {
  xdotool search --all --onlyvisible --pid "$app_pid" --name '^PixelNook$' 2>/dev/null | while read -r w; do
    xdotool getwindowgeometry "$w" | grep -q 'Geometry: 420x' && echo "$w"
  done | head -1
}

# A capture shared at once while the hosting service cannot be reached. No
# notification service runs on this session bus, as on many plain desktops:
# the toast says what went wrong, read off the screen.
test_upload_failure() {
  local name="$setup_name: a failed upload without a notification service shows its error in the toast"
  local closed toast geometry x y w h text
  closed=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  start_app failure "{\"language\": \"en\", \"hosting\": \"pixelnook\", \"relay_url\": \"http://127.0.0.1:$closed\",
    \"profiles\": [{\"hotkey\": \"Ctrl+PrintScreen\", \"mode\": \"full_screen\", \"after\": \"share\"}]}"
  local pressed attempt
  pressed=$(lines 'hotkey pressed')
  for attempt in 1 2 3 4 5; do
    xdotool key ctrl+Print
    wait_for 2 more_lines 'hotkey pressed' "$pressed" && break
  done
  if ! wait_for 60 more_lines '[overlay] upload FAILED' 0; then
    not_ok "$name" "the upload did not end"; stop_app; return
  fi
  toast=""
  wait_for 10 bash -c "[[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^PixelNook\$')\" ]]" &&
    toast=$(visible_toast)
  if [[ -z "$toast" ]]; then
    not_ok "$name" "no toast on screen; $(grep -F '[overlay]' "$log" | tail -3 | tr '\n' ' ')"; stop_app; return
  fi
  geometry=$(xdotool getwindowgeometry --shell "$toast")
  x=$(sed -n 's/^X=//p' <<<"$geometry"); y=$(sed -n 's/^Y=//p' <<<"$geometry")
  w=$(sed -n 's/^WIDTH=//p' <<<"$geometry"); h=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
  sleep 0.8
  shot toast-failed
  # Light words on the dark card: enlarged and turned dark on light for OCR.
  convert "$screen" -crop "${w}x${h}+${x}+${y}" +repage -resize 300% -colorspace Gray -negate \
    "$work/toast-failed-$setup_name.png"
  text=$(tesseract "$work/toast-failed-$setup_name.png" stdout 2>/dev/null | tr '\n' ' ')
  if ! grep -qF '[overlay] notification failed' "$log"; then
    not_ok "$name" "a notification was shown after all"
  elif [[ "$text" != *"share the capture"* || "$text" != *"be reached"* ]]; then
    not_ok "$name" "the toast reads: $text"
  else
    ok "$name"
  fi
  if [[ "${PN_SCREENSHOTS:-0}" == 1 ]]; then
    convert "$screen" -crop "$((w + 40))x$((h + 40))+$((x - 20))+$((y - 20))" +repage \
      "$top/ui/screenshots/real-toast-failed-$setup_name.png"
  fi
  stop_app
}

# E pressed at the very first frame of the "What now?" card (read off the
# screen every 2 ms, the key sent the moment it shows), five times in a row:
# the annotator opens every time.
test_prompt_first_key() {
  start_app firstkey
  local i annotated out lost=""
  for i in 1 2 3 4 5; do
    annotated=$(lines '[overlay] -> annotator:')
    open_overlay
    drag 660 250 1260 450 hold
    sleep 0.3
    out=$("$helper" on-colour 10000 $CARD 3000 660,0,600,1080 release key e)
    if [[ "$out" != *pressed* ]]; then
      lost+=" $i (no card)"
    elif ! wait_for 10 more_lines '[overlay] -> annotator:' "$annotated"; then
      lost+=" $i ($(sed -n 's/^pressed //p' <<<"$out") ms after the release)"
    fi
    wait_for 5 overlay_hidden
    if overlay_visible; then
      xdotool key Escape
      wait_for 5 overlay_hidden
    fi
    sleep 0.3
  done
  if [[ -z "$lost" ]]; then
    ok "$setup_name: E at the prompt's first frame opens the annotator, 5 times of 5"
  else
    not_ok "$setup_name: E at the prompt's first frame opens the annotator, 5 times of 5" "lost in run$lost"
  fi
  stop_app
}

# In full-screen mode a click anywhere but on the card, and Enter, capture
# the screen, exactly as the desktop showed it.
test_full_screen_anywhere() {
  start_app fullscreen
  desktop_picture
  local how name started captured
  for how in click Return; do
    name="$setup_name: in full-screen mode, $how captures the screen"
    started=$(lines '[overlay] capture_full_screen at')
    captured=$(lines '[overlay] captured to:')
    open_overlay
    xdotool key f
    sleep 0.5
    if [[ $how == click ]]; then xdotool mousemove 300 850 click 1; else xdotool key Return; fi
    if wait_for 10 more_lines '[overlay] capture_full_screen at' "$started" &&
      wait_for 10 more_lines '[overlay] captured to:' "$captured"; then
      ok "$name"
      expect_same_picture "the full screen's file ($how) has exactly the desktop's pixels" \
        "$(newest_capture)" "$desktop"
    else
      not_ok "$name" "no capture"
    fi
    xdotool key Escape
    wait_for 5 overlay_hidden
    sleep 0.3
  done
  stop_app
}

# The rectangle of a client's top-level frame (what the program calls its
# bounds), as W H X Y.
frame_geometry() {
  local window=$1 parent
  while parent=$(xwininfo -id "$window" -tree 2>/dev/null | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p') &&
    [[ -n "$parent" && "$(xwininfo -id "$parent" 2>/dev/null | grep -c '(the root window)')" == 0 ]]; do
    window=$parent
  done
  xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /^ *Width/ { w = $NF } /^ *Height/ { h = $NF } /Border width/ { b = $NF }
    END { print w + 2 * b, h + 2 * b, x - b, y - b }'
}

# Picks the Nth card of the window picker with the keyboard (after the three
# mode tabs) and waits for the capture.
pick_card() {
  local captured
  captured=$(lines '[overlay] captured to:')
  open_overlay
  xdotool key w
  sleep 1
  local i
  for ((i = 0; i < 3 + $1; i++)); do xdotool key Tab; done
  xdotool key Return
  wait_for 15 more_lines '[overlay] captured to:' "$captured"
}

# A window that nothing covers is cut from the overlay's picture, exactly as
# the desktop showed it, without the overlay going away; one that another
# window covers in part is asked for again once the overlay has hidden, and
# comes whole.
test_window_pick() {
  start_app windows
  xlogo -title Uncovered -geometry 300x200+300+300 >/dev/null 2>&1 &
  local logo=$! cover="" name live w h x y
  pids+=("$logo")
  wait_for 10 bash -c "xdotool search --name '^Uncovered\$' >/dev/null" && sleep 0.5
  read -r w h x y <<<"$(frame_geometry "$(xdotool search --name '^Uncovered$' | head -1)")"
  desktop_picture

  name="$setup_name: a window shown whole is cut from the picture, the overlay staying"
  live=$(lines '(the live desktop)')
  if ! pick_card 1; then
    not_ok "$name" "no capture"
  elif (($(lines '(the live desktop)') != live)); then
    not_ok "$name" "the overlay hid for the live desktop"
  else
    ok "$name"
    expect_same_picture "the window's file has exactly the desktop's pixels" "$(newest_capture)" \
      "$desktop" -crop "${w}x${h}+${x}+${y}" +repage
  fi
  xdotool key Escape
  wait_for 5 overlay_hidden

  xmessage -title Cover -geometry 200x100+500+350 "over the logo" >/dev/null 2>&1 &
  cover=$!
  pids+=("$cover")
  wait_for 10 bash -c "xdotool search --name '^Cover\$' >/dev/null" && sleep 0.5
  name="$setup_name: a window covered in part is read from the live desktop, whole"
  live=$(lines '(the live desktop)')
  # The cover is listed first, on top.
  if ! pick_card 2; then
    not_ok "$name" "no capture"
  elif (($(lines '(the live desktop)') != live + 1)); then
    not_ok "$name" "not read from the live desktop"
  elif [[ "$(identify -format '%wx%h' "$(newest_capture)")" != "${w}x${h}" ]]; then
    not_ok "$name" "$(identify -format '%wx%h' "$(newest_capture)") instead of ${w}x${h}"
  else
    ok "$name"
  fi
  xdotool key Escape
  wait_for 5 overlay_hidden
  kill "$cover" "$logo" 2>/dev/null
  wait "$cover" "$logo" 2>/dev/null
  stop_app
}

# Save & share from the prompt with the mouse; the toast of that upload shows
# the desktop at its rounded corners.
test_toast() {
  start_app toast
  local name="$setup_name: the toast's corners show the desktop" captured uploads toast geometry x y w h
  captured=$(lines 'captured to:')
  uploads=$(lines '[overlay] upload OK')
  open_overlay
  drag 500 400 800 600
  if ! wait_for_prompt "$captured"; then not_ok "$name" "no prompt"; stop_app; return; fi
  sleep 0.5
  # The "Save & share" button of the prompt: the one in the accent colour.
  local button
  button=$("$helper" on-colour 5000 37,99,235 500 0,0,1920,1080 | sed -n 's/^seen .* at //p')
  if [[ -z "$button" ]]; then not_ok "$name" "no \"Save & share\" on the screen"; stop_app; return; fi
  xdotool mousemove "${button%,*}" "${button#*,}" click 1
  if ! wait_for 20 more_lines '[overlay] upload OK' "$uploads"; then
    not_ok "$name" "no upload"; stop_app; return
  fi
  toast=$(visible_toast)
  if [[ -z "$toast" ]]; then
    not_ok "$name" "no toast on screen"; stop_app; return
  fi
  geometry=$(xdotool getwindowgeometry --shell "$toast")
  x=$(sed -n 's/^X=//p' <<<"$geometry"); y=$(sed -n 's/^Y=//p' <<<"$geometry")
  w=$(sed -n 's/^WIDTH=//p' <<<"$geometry"); h=$(sed -n 's/^HEIGHT=//p' <<<"$geometry")
  sleep 0.8
  shot toast
  expect_levels "the toast's corners show the desktop" $CLEAR "$((x + 1)),$((y + 1))" \
    "$((x + w - 2)),$((y + 1))" "$((x + 1)),$((y + h - 2))" "$((x + w - 2)),$((y + h - 2))"
  if [[ "${PN_SCREENSHOTS:-0}" == 1 ]]; then
    convert "$screen" -crop "$((w + 40))x$((h + 40))+$((x - 20))+$((y - 20))" +repage \
      "$top/ui/screenshots/real-toast-$setup_name.png"
  fi
  stop_app
}

for setup_name in plain composited; do
  compositor=""
  if [[ $setup_name == composited ]]; then
    xcompmgr -n >"$work/xcompmgr.log" 2>&1 &
    compositor=$!
    pids+=("$compositor")
    sleep 1
  fi
  for test in ${PN_E2E_ONLY:-test_tints test_toast test_upload_failure test_keys test_prompt_first_key test_full_screen_anywhere test_window_pick}; do "$test"; done
  if [[ -n "$compositor" ]]; then kill "$compositor"; wait "$compositor" 2>/dev/null; fi
done

echo "$passed passed, $failed failed"
((failed == 0))
