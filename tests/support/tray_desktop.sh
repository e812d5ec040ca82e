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

# The main window's page, read and clicked as a person would: these use
# $main_out (the pixelnook-e2e output) and $main_window (its X window).
visible() { [[ -n "$(xdotool search --onlyvisible --pid "$1" --name "$2" 2>/dev/null)" ]]; }

# page ID SCRIPT: runs SCRIPT in the main window's page of the program under
# test and sets $result to the JSON it returns.
page() {
  printf '%s\n' "$2" >"$work/page-$1.js"
  echo "evalfile $1 main $work/page-$1.js" >&7
  wait_for 20 grep -q "^\(result\|error\) $1 " "$main_out" || { result="(no answer)"; return 1; }
  result=$(grep -m1 "^\(result\|error\) $1 " "$main_out")
  result=${result#* $1 }
}

# wait_text ID TEXT [SECONDS]: waits up to SECONDS (10) until the main page
# shows TEXT.
wait_text() {
  page "$1" "for (let i = 0; i < ${3:-10} * 10; i++) {
      if (document.body.textContent.includes($(printf '%s' "$2" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))'))) return true;
      await new Promise((r) => setTimeout(r, 100));
    }
    return false;" && [[ "$result" == true ]]
}

# click_button ID LABEL: clicks the main window's first visible button with
# this text where a person would, in the middle of it.
click_button() {
  page "$1" "const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === '$2' && e.offsetParent);
    if (!b) return null;
    b.scrollIntoView({block: 'center'});
    const r = b.getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];" || return 1
  [[ "$result" =~ ^\[([0-9]+),([0-9]+)\]$ ]] || return 1
  xdotool mousemove --window "$main_window" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" click 1
}
