#!/usr/bin/env bash
# The settings window of the real program, end to end: Xvfb, a window manager
# when there is one, a private session bus, the tray menu reached over D-Bus
# as a panel reaches it, and xdotool for the mouse and the keyboard. What the
# window shows is read from its page. Ends everything it started.
#   run.sh <pixelnook> <pixelnook-e2e> <pn-fake-sni-watcher> <pn-e2e-desktop>
set -uo pipefail

app=$1
driver=$2
watcher=$3
helper=$4
source "$(dirname "$0")/../support/e2e_lib.sh"
e2e_desktop_begin settings-e2e Xvfb dbus-run-session xdotool gdbus -- "$0" "$@"

source "$(dirname "$0")/../support/tray_desktop.sh"
source "$(dirname "$0")/../support/main_page.sh"
tray_desktop_start
"$watcher" >"$work/watcher.out" 2>&1 &
pids+=($!)

# record ID KEYS: clicks the open card's "Change keys" in the settings window
# and presses KEYS (xdotool names) once the recorder waits for them.
record() {
  local attempt
  # A click that lands while the window is still coming forward is lost; the
  # button then still reads "Change keys" and is clicked again.
  for attempt in 1 2 3; do
    xdotool windowactivate --sync "$main_window" >/dev/null 2>&1
    if ! click_button "$1-click-$attempt" "Change keys"; then
      result="no Change keys button: $result"
      return 1
    fi
    if wait_text "$1-wait-$attempt" "Press your key combination…" 4; then
      xdotool key "$2"
      return 0
    fi
  done
  result="the recorder did not start; visible: $(xdotool search --all --onlyvisible --pid "$main_pid" --name . getwindowname %@ 2>/dev/null | paste -sd ',')"
  return 1
}

# Another program holds Ctrl+Shift+F10 for itself first.
"$helper" grab F10 >"$work/grab.out" 2>&1 &
pids+=($!)
wait_for 10 grep -qx grabbed "$work/grab.out" || { echo "the other program did not grab"; exit 1; }

start main "$driver" '{"hosting": "pixelnook"}'
main_pid=$pid
main_log=$log
main_out=$out
main_config=$config
main_item="org.kde.StatusNotifierItem-$main_pid-1"

name="the tray menu's Settings opens the settings window on Capture, titled \"PixelNook Settings\""
if ! wait_for 30 logged "[pixelnook] tray ready" "$main_log" || ! wait_for 30 grep -qx ready "$main_out"; then
  not_ok "$name" "the program did not start"
  echo "$passed passed, $failed failed"
  exit 1
fi
wait_for 10 grep -q "^registered $main_item " "$work/watcher.out"
layout=$(menu_layout "$main_item")
settings_item=$(item_id "$layout" "Settings")
main_window=""
if [[ -z "$settings_item" ]]; then
  not_ok "$name" "no Settings item: $layout"
else
  gdbus call --session --dest "$main_item" --object-path /MenuBar \
    --method com.canonical.dbusmenu.Event -- "$settings_item" clicked '<0>' 0 >/dev/null 2>&1
  if ! wait_for 10 visible "$main_pid" '^PixelNook Settings$'; then
    not_ok "$name" "no window \"PixelNook Settings\" showed: $(xdotool search --all --onlyvisible --pid "$main_pid" --name . getwindowname %@ 2>/dev/null | paste -sd ',')"
  elif ! wait_text 1 "Capture shortcuts (1 of 3)"; then
    not_ok "$name" "the Capture section is not shown: $result"
  else
    main_window=$(xdotool search --all --onlyvisible --pid "$main_pid" --name '^PixelNook Settings$' | head -1)
    ok "$name"
  fi
fi

name="Ctrl+Shift+F9 recorded with the keyboard shows \"Shortcut saved\" and is stored"
if [[ -z "$main_window" ]]; then
  not_ok "$name" "no settings window"
elif ! record 2 ctrl+shift+F9; then
  not_ok "$name" "$result"
elif ! wait_text 3 "Shortcut saved"; then
  not_ok "$name" "no \"Shortcut saved\""
elif ! grep -q '"hotkey": "Ctrl+Shift+F9"' "$main_config"; then
  not_ok "$name" "config.json: $(tr -d '\n' <"$main_config")"
else
  ok "$name"
fi

name="pressing Ctrl+Shift+F9 then shows the overlay"
before=$(count_lines "[pixelnook] hotkey pressed" "$main_log")
xdotool key ctrl+shift+F9
if ! wait_for 10 bash -c "[[ \$(grep -cxF '[pixelnook] hotkey pressed' '$main_log') -gt $before ]]"; then
  not_ok "$name" "no hotkey line"
elif ! wait_for 10 visible "$main_pid" '^PixelNook Overlay$'; then
  not_ok "$name" "the overlay is not visible"
else
  ok "$name"
fi
# Escape once the overlay has the keys, as a person would see it there.
wait_for 10 overlay_focused
xdotool key Escape
wait_for 10 bash -c "! xdotool search --all --onlyvisible --pid $main_pid --name '^PixelNook Overlay\$' >/dev/null 2>&1"

overlay_shown() { visible "$main_pid" '^PixelNook Overlay$'; }
hotkey_presses() { count_lines "[pixelnook] hotkey pressed" "$main_log"; }
# Escape once the overlay has the keys, and wait until it has gone.
close_overlay() {
  wait_for 10 overlay_focused
  xdotool key Escape
  wait_for 10 bash -c "! xdotool search --all --onlyvisible --pid $main_pid --name '^PixelNook Overlay\$' >/dev/null 2>&1"
}
# Whether the program's shortcuts were last given back rather than suspended.
export main_log
shortcuts_back() {
  [[ "$(grep -E '^\[pixelnook\] shortcuts (suspended|resumed)$' "$main_log" | tail -1)" == "[pixelnook] shortcuts resumed" ]]
}
export -f shortcuts_back
recorder_keys() { page "$1" "return [...document.querySelectorAll('.st-recorder-keys')].map((e) => e.textContent);"; }

name="recording a new shortcut, the first one's keys are recorded instead of opening the overlay, and it works again after"
if [[ -z "$main_window" ]]; then
  not_ok "$name" "no settings window"
else
  xdotool windowactivate --sync "$main_window" >/dev/null 2>&1
  before=$(hotkey_presses)
  if ! click_button 8 "Add a shortcut" || ! wait_text 9 "Press your key combination…" 5; then
    not_ok "$name" "the New shortcut recorder did not start: $result"
  elif ! wait_for 10 logged "[pixelnook] shortcuts suspended" "$main_log"; then
    not_ok "$name" "the shortcuts were not suspended"
  else
    # The modifiers show while they are held.
    xdotool keydown ctrl+shift
    held=false
    for i in 1 2 3 4 5; do
      recorder_keys "10-$i"
      [[ "$result" == *'"Ctrl + Shift + …"'* ]] && { held=true; break; }
      sleep 0.2
    done
    xdotool key F9
    xdotool keyup shift ctrl
    sleep 1
    if ! $held; then
      not_ok "$name" "the held modifiers did not show: $result"
    elif ! wait_text 11 "This combination is already used by another shortcut."; then
      not_ok "$name" "no duplicate message"
    elif overlay_shown || (($(hotkey_presses) != before)); then
      not_ok "$name" "the shortcut fired while recording"
    else
      # Escape closes the New shortcut panel; the shortcut is back.
      xdotool key Escape
      if ! wait_for 10 shortcuts_back; then
        not_ok "$name" "the shortcuts did not come back"
      else
        xdotool key ctrl+shift+F9
        if ! wait_for 10 overlay_shown; then
          not_ok "$name" "Ctrl+Shift+F9 no longer opens the overlay"
        else
          ok "$name"
        fi
        close_overlay
      fi
    fi
  fi
fi

name="closing the window while recording gives the shortcuts back"
if [[ -z "$main_window" ]]; then
  not_ok "$name" "no settings window"
else
  xdotool windowactivate --sync "$main_window" >/dev/null 2>&1
  suspended=$(count_lines "[pixelnook] shortcuts suspended" "$main_log")
  if ! click_button 12 "Change keys" || ! wait_text 13 "Press your key combination…" 5 ||
    ! wait_for 10 bash -c "[[ \$(grep -cxF '[pixelnook] shortcuts suspended' '$main_log') -gt $suspended ]]"; then
    not_ok "$name" "the recorder did not start: $result"
  else
    xdotool key alt+F4
    if ! wait_for 10 bash -c "! xdotool search --all --onlyvisible --pid $main_pid --name '^PixelNook\$' >/dev/null 2>&1"; then
      not_ok "$name" "the window did not close"
    elif ! wait_for 10 shortcuts_back; then
      not_ok "$name" "the shortcuts stayed suspended"
    else
      xdotool key ctrl+shift+F9
      if wait_for 10 overlay_shown; then ok "$name"; else not_ok "$name" "Ctrl+Shift+F9 does not open the overlay"; fi
      close_overlay
    fi
  fi
  # Back to the settings for what follows.
  gdbus call --session --dest "$main_item" --object-path /MenuBar \
    --method com.canonical.dbusmenu.Event -- "$settings_item" clicked '<0>' 0 >/dev/null 2>&1
  wait_for 10 visible "$main_pid" '^PixelNook$'
fi

name="the page going away while recording gives the shortcuts back"
if [[ -z "$main_window" ]]; then
  not_ok "$name" "no settings window"
else
  xdotool windowactivate --sync "$main_window" >/dev/null 2>&1
  if ! click_button 14 "Change keys" || ! wait_text 15 "Press your key combination…" 5 || ! wait_for 10 bash -c '! shortcuts_back'; then
    not_ok "$name" "the recorder did not start: $result"
  else
    # The page loads anew (as when its web process ends): it cannot give
    # anything back itself.
    echo "eval 16 main location.reload(); return true;" >&7
    if ! wait_for 10 shortcuts_back; then
      not_ok "$name" "the shortcuts stayed suspended"
    else
      xdotool key ctrl+shift+F9
      if wait_for 10 overlay_shown; then ok "$name"; else not_ok "$name" "Ctrl+Shift+F9 does not open the overlay"; fi
      close_overlay
    fi
  fi
  wait_text 17 "Capture shortcuts" 20
fi

# The other program holds the combination for the plain modifier state only;
# with Num Lock on the keys reach the recorder, and the program's own grab,
# which covers every lock state, is refused.
name="a combination another program holds shows the refusal and changes nothing"
if [[ -z "$main_window" ]]; then
  not_ok "$name" "no settings window"
elif ! xdotool key Num_Lock || ! record 5 ctrl+shift+F10; then
  not_ok "$name" "$result"
elif ! wait_text 6 "This combination is taken by another application. Try another one."; then
  not_ok "$name" "no refusal text"
elif ! grep -q '"hotkey": "Ctrl+Shift+F9"' "$main_config"; then
  not_ok "$name" "config.json changed: $(tr -d '\n' <"$main_config")"
elif ! page 7 "return document.querySelector('.st-recorder-keys').textContent;" ||
  [[ "$result" != '"Ctrl + Shift + F9"' ]]; then
  not_ok "$name" "the card shows $result"
else
  ok "$name"
fi

# This build names no update signing key (and the tests name none at run
# time): the check says so in words, and in the user's language.
name="Check for updates in a copy without a signing key says updates are not set up, in English and then in Arabic"
if [[ -z "$main_window" ]]; then
  not_ok "$name" "no settings window"
elif ! page 8 "const r = await window.webkit.messageHandlers.pn.postMessage({id: 1, window: 'main', kind: 'invoke', name: 'check_for_update', args: {}});
    return r.ok ? 'answered' : r.error;" || [[ "$result" != '"updates_not_set_up"' ]]; then
  echo "skipped - $name: this build can check for updates ($result)"
elif ! xdotool windowactivate --sync "$main_window" >/dev/null 2>&1 || ! click_button 9 "General" ||
  ! wait_text 10 "Check for updates" || ! click_button 11 "Check for updates"; then
  not_ok "$name" "no update button: $result"
elif ! wait_text 12 "Updates are not set up in this copy of PixelNook."; then
  page 12b "return document.querySelector('.st-update')?.textContent ?? null;"
  not_ok "$name" "the panel shows $result"
elif ! page 13 "await window.webkit.messageHandlers.pn.postMessage({id: 2, window: 'main', kind: 'invoke', name: 'set_language', args: {language: 'ar'}});
    return true;" || ! wait_text 14 "التحديثات غير مُعدّة في هذه النسخة من PixelNook."; then
  page 14b "return document.querySelector('.st-update')?.textContent ?? null;"
  not_ok "$name" "in Arabic the panel shows $result"
elif ! wait_for 10 bash -c "[[ \"\$(xdotool getwindowname $main_window 2>/dev/null)\" == 'إعدادات PixelNook' ]]"; then
  not_ok "$name" "in Arabic the window is named \"$(xdotool getwindowname "$main_window" 2>/dev/null)\""
else
  ok "$name"
fi

name="in Arabic the language list opens aligned to the right"
if [[ -z "$main_window" ]]; then
  not_ok "$name" "no settings window"
elif ! page 20 "const r = await window.webkit.messageHandlers.pn.postMessage({id: 20, window: 'main', kind: 'invoke', name: 'set_language', args: {language: 'ar'}}); return r.ok ? true : r.error;" ||
  [[ "$result" != true ]] || ! wait_text 21 "الالتقاط"; then
  not_ok "$name" "the window did not turn Arabic: $result"
else
  xdotool windowactivate --sync "$main_window" >/dev/null 2>&1
  page 22 "document.querySelector('.st-nav-item[data-category=\"general\"]').click();
    await new Promise((r) => setTimeout(r, 300));
    const b = document.querySelector('#st-language').getBoundingClientRect();
    return [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)];"
  if [[ ! "$result" =~ ^\[([0-9]+),([0-9]+),([0-9]+),([0-9]+)\]$ ]]; then
    not_ok "$name" "no language list: $result"
  else
    sx=${BASH_REMATCH[1]} sy=${BASH_REMATCH[2]} sw=${BASH_REMATCH[3]} sh=${BASH_REMATCH[4]}
    eval "$(xdotool getwindowgeometry --shell "$main_window")"
    xdotool mousemove --window "$main_window" $((sx + sw / 2)) $((sy + sh / 2)) click 1
    sleep 1.5
    # The open list lies under the field, as wide as it.
    read -r left right rows < <("$helper" text-gaps $((X + sx)) $((Y + sy + sh)) "$sw" 180)
    xdotool key Escape
    if ((rows < 20)); then
      not_ok "$name" "no open list under the field ($rows rows of text)"
    elif ((right >= left)); then
      not_ok "$name" "the names start at the left: gaps left $left, right $right"
    else
      ok "$name"
    fi
  fi
fi

echo "$passed passed, $failed failed"
((failed == 0))
