# Shared by the end-to-end scripts that drive the tray program on a desktop of
# their own: Xvfb, a window manager when there is one, each program with a
# profile of its own, and the tray menu read over D-Bus as a panel reads it.
# Source after e2e_lib.sh with `work` and `driver` (the pixelnook-e2e path)
# set, inside a private session bus; then call tray_desktop_start.

failure_context() {
  local f
  for f in "$work"/*.log "$work"/*.out; do
    [[ -s "$f" ]] && { echo "    -- $f"; tail -15 "$f" | sed 's/^/    | /'; }
  done
}

# Starts Xvfb and openbox and exports DISPLAY.
tray_desktop_start() {
  Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
  pids+=($!)
  wait_for 20 test -s "$work/display" || { echo "Xvfb did not start"; exit 1; }
  export DISPLAY=":$(head -1 "$work/display")"
  export NO_AT_BRIDGE=1
  if command -v openbox >/dev/null; then
    openbox --config-file /dev/null >/dev/null 2>&1 &
    pids+=($!)
    wait_for 10 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'
  fi
}

# start NAME PROGRAM [CONFIG]: a program with a profile of its own; it sits in
# the tray with every window hidden. Sets $pid, $log and $out. pixelnook-e2e
# gets fd 7 as its control input; the plain program reads nothing. $config
# is the profile's config.json; CONFIG "first-run" writes none.
start() {
  local profile="$work/$1"
  mkdir -p "$profile/home" "$profile/config/PixelNook" "$profile/cache" "$profile/data"
  config="$profile/config/PixelNook/config.json"
  # "first-run" leaves the profile without settings, as on a first start.
  [[ "${3:-}" == first-run ]] || echo "${3:-{\"hosting\": \"pixelnook\"\}}" >"$config"
  log="$work/$1.log"
  out="$work/$1.out"
  local input=/dev/null
  if [[ "$2" == "$driver" ]]; then
    input="$profile/in"
    rm -f "$input"
    mkfifo "$input"
  fi
  HOME="$profile/home" XDG_CONFIG_HOME="$profile/config" XDG_CACHE_HOME="$profile/cache" \
    XDG_DATA_HOME="$profile/data" "$2" <"$input" >"$out" 2>"$log" &
  pid=$!
  pids+=("$pid")
  if [[ "$input" != /dev/null ]]; then exec 7>"$input"; fi
}
logged() { grep -qxF -- "$1" "$2"; }
count_lines() { grep -cxF -- "$1" "$2"; }

menu_layout() {
  gdbus call --session --dest "$1" --object-path /MenuBar \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' 2>&1
}
# The id of the menu item with this label, from a layout.
item_id() { grep -oP "\(\K[0-9]+(?=, \{'label': <'$2'>)" <<<"$1" | head -1; }

# As a person would see it: the overlay has come up with the keys.
overlay_focused() { [[ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" == "PixelNook Overlay" ]]; }
