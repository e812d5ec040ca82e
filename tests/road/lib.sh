# The road of one capture, acted out as a person would: a real X display with
# a window manager and a desktop, the hosting service on loopback, and the app
# in a fresh profile. Sourced by the demo and by the end-to-end road tests.
#
# Everything started here is recorded by PID and ended by road_stop.

ROAD_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ROAD_BUILD=${ROAD_BUILD:-$ROAD_TOP/build}
ROAD_PIDS=()
ROAD_VERBOSE=${ROAD_VERBOSE:-1}

say() { [[ $ROAD_VERBOSE == 1 ]] && printf '%s\n' "$*" >&2; return 0; }

# Waits until "$@" succeeds, up to $1 seconds.
road_wait() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@" 2>/dev/null; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.1
  done
}

road_stop() {
  local pid
  for ((i = ${#ROAD_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${ROAD_PIDS[i]}
    kill "$pid" 2>/dev/null
  done
  for pid in "${ROAD_PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  ROAD_PIDS=()
  road_kill_leftovers
  if [[ -n ${ROAD_DIR:-} && -d $ROAD_DIR && ${ROAD_KEEP:-0} != 1 ]]; then rm -rf "$ROAD_DIR"; fi
}

# Services that the app's private session bus started on demand (the
# accessibility bus, say) outlive it. They carry the road's HOME in their
# environment, which is how they are found; nothing else is touched.
road_profile_pids() {
  [[ -n ${ROAD_DIR:-} ]] || return 0
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}; pid=${pid%/environ}
    [[ $pid == "$$" || $pid == "$BASHPID" ]] && continue
    if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qx "HOME=$ROAD_DIR/home"; then
      echo "$pid"
    fi
  done
}

road_kill_leftovers() {
  local pid
  for pid in $(road_profile_pids); do kill "$pid" 2>/dev/null; done
}

# Ends the app with everything it started (web processes, its session bus)
# and waits until they are gone, so a new start can take the shortcuts.
road_stop_app() {
  road_kill_leftovers
  local deadline=$((SECONDS + 20))
  while [[ -n $(road_profile_pids) ]] && ((SECONDS < deadline)); do sleep 0.2; done
  [[ -n ${ROAD_APP_PID:-} ]] && wait "$ROAD_APP_PID" 2>/dev/null
  ROAD_APP_PID=
}

road_init() {
  ROAD_DIR=$(mktemp -d /tmp/pixelnook-road.XXXXXX)
  mkdir -p "$ROAD_DIR/home" "$ROAD_DIR/service"
}

# Xvfb at 1920x1080 with openbox and a desktop with things on it.
road_start_display() {
  # The server picks a free display number itself and writes it to fd 3.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension RANDR \
    3>"$ROAD_DIR/display" >"$ROAD_DIR/xvfb.log" 2>&1 &
  ROAD_PIDS+=($!)
  road_wait 20 grep -q '[0-9]' "$ROAD_DIR/display" || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=:$(head -1 "$ROAD_DIR/display")
  road_wait 20 xdpyinfo -display "$DISPLAY" >/dev/null || { echo "Xvfb does not answer" >&2; return 1; }
  openbox --sm-disable >"$ROAD_DIR/openbox.log" 2>&1 &
  ROAD_PIDS+=($!)
  road_wait 20 xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null
  # A wallpaper with gradients and text, so a wrong crop cannot pass unnoticed.
  convert -size 1920x1080 gradient:'#1e1b4b'-'#0e7490' \
    \( -size 1920x1080 xc:none -fill '#f8fafc' -pointsize 64 -annotate +180+300 'PixelNook road test' \
       -fill '#fbbf24' -draw 'circle 1500,700 1500,560' -fill '#22c55e' -draw 'rectangle 300,600 700,900' \) \
    -composite "$ROAD_DIR/wallpaper.png"
  display -window root "$ROAD_DIR/wallpaper.png" >/dev/null 2>&1
  # Two ordinary windows of another program.
  xmessage -geometry 520x200+120+120 -title "Notes" "Quarterly numbers look good. Ship it on Friday." \
    >/dev/null 2>&1 &
  ROAD_PIDS+=($!)
  xlogo -geometry 300x300+1200+150 >/dev/null 2>&1 &
  ROAD_PIDS+=($!)
  road_wait 20 xdotool search --name '^Notes$' >/dev/null
  sleep 0.5
}

# The hosting service on a free loopback port with an empty data folder.
# Extra options (limits) pass through. Sets ROAD_BASE.
road_start_service() {
  "$ROAD_BUILD/pixelnook-hosting" --listen 127.0.0.1:0 --data "$ROAD_DIR/service" "$@" \
    >"$ROAD_DIR/service.log" 2>&1 &
  ROAD_SERVICE_PID=$!
  ROAD_PIDS+=($ROAD_SERVICE_PID)
  road_wait 20 grep -q 'listening on ' "$ROAD_DIR/service.log" || {
    echo "the hosting service did not start:" >&2; cat "$ROAD_DIR/service.log" >&2; return 1; }
  ROAD_BASE=$(grep -o 'listening on [^ ]*' "$ROAD_DIR/service.log" | head -1 | cut -d' ' -f3)
  ROAD_BASE=${ROAD_BASE%,}
  ROAD_BASE=${ROAD_BASE%/}
}

road_stop_service() {
  kill "$ROAD_SERVICE_PID" 2>/dev/null
  wait "$ROAD_SERVICE_PID" 2>/dev/null
}

# Writes the profile's config.json. $1: profiles as a JSON array.
road_write_config() {
  local profiles=${1:-'[{"hotkey": "Ctrl+PrintScreen", "mode": "ask", "after": "ask"}]'}
  mkdir -p "$ROAD_DIR/home/.config/PixelNook"
  cat >"$ROAD_DIR/home/.config/PixelNook/config.json" <<JSON
{
  "hotkey": "Ctrl+PrintScreen",
  "profiles": $profiles,
  "language": "en",
  "hosting": "pixelnook",
  "relay_url": "$ROAD_BASE"
}
JSON
}

# The app in the temporary profile, on its own session bus.
road_start_app() {
  # Emptied here, not by the logging subshell, which starts at its own pace:
  # the wait below must not read the previous run's lines.
  : >"$ROAD_DIR/app.log"
  HOME="$ROAD_DIR/home" XDG_CONFIG_HOME= XDG_CACHE_HOME= LANGUAGE=en LANG=C.UTF-8 NO_AT_BRIDGE=1 \
    dbus-run-session -- "$ROAD_BUILD/pixelnook" > >(road_stamp_lines >>"$ROAD_DIR/app.log") 2>&1 &
  ROAD_APP_PID=$!
  ROAD_PIDS+=($ROAD_APP_PID)
  # A shortcut pressed from here on is handled: events wait for pages that
  # are still loading.
  road_wait 60 grep -q 'tray ready' "$ROAD_DIR/app.log" || {
    echo "the app did not start:" >&2; cat "$ROAD_DIR/app.log" >&2; return 1; }
}

# Each log line, prefixed with the time it arrived when ROAD_TIMESTAMPS=1
# (seconds since the epoch, microseconds).
road_stamp_lines() {
  if [[ ${ROAD_TIMESTAMPS:-0} == 1 ]]; then
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
  else
    cat
  fi
}

road_clipboard() { xclip -selection clipboard -o 2>/dev/null; }

# The visible window of ours with the given size, if any.
road_window_of_size() {
  local want=$1 id
  for id in $(xdotool search --onlyvisible --name 'PixelNook' 2>/dev/null); do
    if xdotool getwindowgeometry "$id" 2>/dev/null | grep -q "Geometry: $want"; then
      echo "$id"; return 0
    fi
  done
  return 1
}

road_overlay_visible() { road_window_of_size 1920x1080 >/dev/null; }

road_overlay_focused() {
  [[ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" == "PixelNook Overlay" ]]
}

road_captures_taken() { grep -a -c 'captured to: ' "$ROAD_DIR/app.log"; }

# After a drag: waits until the capture after the $1 taken before is in and
# "What now?" shows with the keys, as a person waits to see the prompt.
road_wait_for_prompt() {
  road_wait 20 bash -c "(( \$(grep -a -c 'captured to: ' '$ROAD_DIR/app.log') > $1 ))" ||
    { echo "nothing captured" >&2; return 1; }
  road_wait 10 road_overlay_visible && road_wait 10 road_overlay_focused ||
    { echo "no \"What now?\"" >&2; return 1; }
  sleep 0.3
}

# The toast, whatever state it shows: our visible window 420 pixels wide.
road_toast_visible() { road_window_of_size '420x[0-9]*' >/dev/null; }

# Drags a region like a hand would: press, move in steps, release.
road_drag() {
  local x1=$1 y1=$2 x2=$3 y2=$4
  xdotool mousemove "$x1" "$y1"; sleep 0.2
  xdotool mousedown 1; sleep 0.1
  local i
  for i in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((x1 + (x2 - x1) * i / 8)) $((y1 + (y2 - y1) * i / 8)); sleep 0.05
  done
  sleep 0.1; xdotool mouseup 1
}

# The link on the clipboard once it changes from $1.
road_wait_for_link() {
  local before=$1 seconds=${2:-90} link
  local deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    link=$(road_clipboard)
    if [[ -n $link && $link != "$before" && $link == http* ]]; then echo "$link"; return 0; fi
    sleep 0.2
  done
  return 1
}

# Exact pixel comparison of two images; prints the number of differing pixels.
road_pixel_difference() {
  compare -metric AE "$1" "$2" null: 2>&1 | cut -d' ' -f1
}
