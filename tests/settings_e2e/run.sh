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

echo "$passed passed, $failed failed"
((failed == 0))
