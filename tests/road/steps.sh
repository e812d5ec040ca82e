# The person's part of the road, shared by the demo and the road tests.
# Each function prints what it does and fails with a reason.

# The region dragged in the main road, in desktop pixels.
ROAD_REGION_X=400
ROAD_REGION_Y=500
ROAD_REGION_W=600
ROAD_REGION_H=350

step() { printf '==> %s\n' "$*" >&2; }

# Presses the shortcut and waits for the overlay (right after start-up the
# page may still be loading; the shortcut waits for it).
road_press_shortcut_for_overlay() {
  road_press || return 1
  road_wait 30 road_overlay_visible && return 0
  echo "the overlay did not appear after Ctrl+PrintScreen" >&2
  return 1
}

# How many uploads have ended so far, by the overlay's own log lines.
road_uploads_ended() { grep -a -c '\[overlay\] upload \(OK\|FAILED\)' "$ROAD_DIR/app.log"; }

# Waits for the security-check window to come and go. It is optional: a guest
# token from an earlier upload needs no check, so the wait also ends when the
# upload ends first. Call right after the press that starts the upload.
road_pass_security_check() {
  local ended_before=${1:-$ROAD_UPLOADS_BEFORE}
  local deadline=$((SECONDS + 30))
  while ((SECONDS < deadline)); do
    if xdotool search --onlyvisible --name 'Quick security check' >/dev/null 2>&1; then
      step "the security check runs in its window"
      road_wait 120 bash -c '! xdotool search --onlyvisible --name "Quick security check" >/dev/null' || {
        echo "the security check did not finish" >&2; return 1; }
      return 0
    fi
    (( $(road_uploads_ended) > ended_before )) && return 0
    sleep 0.1
  done
}

# Presses the capture shortcut, noting the uploads ended so far. Right after
# start the shortcut may not be taken yet; as a person would, it presses
# again when the app did not notice the key.
road_press() {
  ROAD_UPLOADS_BEFORE=$(road_uploads_ended)
  local pressed attempt
  pressed=$(grep -a -c 'hotkey pressed' "$ROAD_DIR/app.log")
  for attempt in 1 2 3 4 5; do
    xdotool key ctrl+Print
    road_wait 2 bash -c "(( \$(grep -a -c 'hotkey pressed' '$ROAD_DIR/app.log') > $pressed ))" && return 0
  done
  echo "the app did not notice the shortcut" >&2
  return 1
}

# Clicks the toast's Delete button and waits for the link to be gone.
road_delete_from_toast() {
  local link=$1 toast
  toast=$(road_window_of_size 420x88) || { echo "no toast on screen" >&2; return 1; }
  eval "$(xdotool getwindowgeometry --shell "$toast")"
  xdotool mousemove $((X + 367)) $((Y + 44)) click 1
  road_wait 30 bash -c "[[ \$(curl -s -o /dev/null -w '%{http_code}' '$link') == 404 ]]" || {
    echo "the link still answers after Delete" >&2; return 1; }
}

# The whole main road: shortcut, drag, "What now?" answered with S, security
# check, link on the clipboard, exact pixels, Delete.
road_main() {
  local expected=$ROAD_DIR/expected.png got=$ROAD_DIR/got.png link before
  import -window root -crop "${ROAD_REGION_W}x${ROAD_REGION_H}+${ROAD_REGION_X}+${ROAD_REGION_Y}" \
    +repage "$expected"
  before=$(road_clipboard)

  step "pressing Ctrl+PrintScreen"
  road_press_shortcut_for_overlay || return 1
  step "dragging a region ${ROAD_REGION_W}x${ROAD_REGION_H} at ${ROAD_REGION_X},${ROAD_REGION_Y}"
  local taken
  taken=$(road_captures_taken)
  road_drag "$ROAD_REGION_X" "$ROAD_REGION_Y" $((ROAD_REGION_X + ROAD_REGION_W)) \
    $((ROAD_REGION_Y + ROAD_REGION_H))
  road_wait_for_prompt "$taken" || return 1
  step "answering \"What now?\" with S"
  xdotool key s
  road_pass_security_check || return 1
  step "waiting for the link on the clipboard"
  link=$(road_wait_for_link "$before" 120) || { echo "no link reached the clipboard" >&2; return 1; }
  printf 'link: %s\n' "$link"
  step "downloading the link"
  curl -fsS -o "$got" "$link" || { echo "the link does not download" >&2; return 1; }
  local size; size=$(identify -format '%wx%h' "$got")
  [[ $size == "${ROAD_REGION_W}x${ROAD_REGION_H}" ]] || { echo "downloaded image is $size" >&2; return 1; }
  local diff; diff=$(road_pixel_difference "$expected" "$got")
  [[ $diff == 0 ]] || { echo "downloaded image differs from the screen in $diff pixels" >&2; return 1; }
  step "the image is exactly the pixels of the region"
  step "pressing Delete on the toast"
  road_delete_from_toast "$link" || return 1
  step "the link is gone"
  road_wait 10 bash -c "[[ \"\$(xclip -selection clipboard -o 2>/dev/null)\" != '$link' ]]" || {
    echo "the dead link is still on the clipboard" >&2; return 1; }
  step "and off the clipboard"
}
