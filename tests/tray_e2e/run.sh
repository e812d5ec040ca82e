#!/usr/bin/env bash
# The tray and the global shortcuts of the real program, end to end: Xvfb, a
# window manager when there is one, a private session bus, xdotool for the
# keyboard, gdbus for what a panel would send, and pn-fake-sni-watcher as the
# panel's StatusNotifierWatcher. Ends everything it started.
#   run.sh <pixelnook> <pixelnook-e2e> <pn-fake-sni-watcher>
set -uo pipefail

app=$1
driver=$2
watcher=$3
source "$(dirname "$0")/../support/e2e_lib.sh"
e2e_desktop_begin tray-e2e Xvfb dbus-run-session xdotool gdbus -- "$0" "$@"

source "$(dirname "$0")/../support/tray_desktop.sh"
tray_desktop_start

overlay_visible() { [[ -n "$(xdotool search --all --onlyvisible --pid "$1" --name '^PixelNook Overlay$' 2>/dev/null)" ]]; }
overlay_hidden() { ! overlay_visible "$1"; }

# invoke ID NAME ARGS-JSON: a command through the page bridge of the main
# window of the first program (pixelnook-e2e); sets $result to the answer (["ok", v] or ["error", e]).
invoke() {
  printf '%s\n' "const r = await window.webkit.messageHandlers.pn.postMessage(
    {id: $1, window: 'main', kind: 'invoke', name: '$2', args: $3});
    return r.ok ? ['ok', r.value] : ['error', r.error];" >"$work/call-$1.js"
  echo "evalfile $1 main $work/call-$1.js" >&7
  wait_for 20 grep -q "^\(result\|error\) $1 " "$main_out" || { result="(no answer)"; return 1; }
  result=$(grep -m1 "^\(result\|error\) $1 " "$main_out")
  result=${result#* $1 }
}

start main "$driver"
main_pid=$pid
main_log=$log
main_out=$out
main_item="org.kde.StatusNotifierItem-$main_pid-1"

name="the tray is ready and registers with a watcher that appears later"
if ! wait_for 30 logged "[pixelnook] tray ready" "$main_log" || ! wait_for 30 grep -qx ready "$out"; then
  not_ok "$name" "the program did not start"
  echo "$passed passed, $failed failed"
  exit 1
fi
"$watcher" >"$work/watcher.out" 2>&1 &
pids+=($!)
if wait_for 10 grep -q "^registered $main_item " "$work/watcher.out"; then
  ok "$name"
else
  not_ok "$name" "$(cat "$work/watcher.out")"
fi

# The overlay page must have loaded before a capture can be announced to it.
printf '%s\n' "for (let i = 0; i < 200 && !window.__pn; i++) await new Promise((r) => setTimeout(r, 50));
  return !!window.__pn;" >"$work/loaded.js"
echo "evalfile 0 overlay $work/loaded.js" >&7
wait_for 20 grep -q "^result 0 true" "$main_out"

name="Ctrl+PrintScreen shows the overlay"
xdotool key ctrl+Print
if ! wait_for 10 logged "[pixelnook] hotkey pressed" "$main_log"; then
  not_ok "$name" "no hotkey line"
elif ! wait_for 10 overlay_visible "$main_pid"; then
  not_ok "$name" "the overlay is not visible"
else
  ok "$name"
fi
name="after the shortcut, Escape pressed once hides the overlay"
wait_for 5 overlay_focused
xdotool key Escape
if wait_for 10 overlay_hidden "$main_pid"; then ok "$name"; else not_ok "$name" "the overlay still shows"; fi
wait_for 10 overlay_hidden "$main_pid" || xdotool key Escape

name="Activate on the item (a left click) shows the overlay"
wait_for 10 overlay_hidden "$main_pid"
gdbus call --session --dest "$main_item" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.Activate -- 10 10 >/dev/null
if ! wait_for 10 logged "[pixelnook] tray icon: left-click" "$main_log"; then
  not_ok "$name" "no left-click line"
elif ! wait_for 10 overlay_visible "$main_pid"; then
  not_ok "$name" "the overlay is not visible"
else
  ok "$name"
fi

# The same key as the time before, whose release the page never saw (the
# overlay had hidden on its press).
name="after a tray click, Escape pressed once hides the overlay"
wait_for 5 overlay_focused
xdotool key Escape
if wait_for 10 overlay_hidden "$main_pid"; then ok "$name"; else not_ok "$name" "the overlay still shows"; fi
wait_for 10 overlay_hidden "$main_pid" || xdotool key Escape

name="the menu holds its entries with the version"
layout=$(menu_layout "$main_item")
labels=$(grep -oP "'label': <'\K[^']+" <<<"$layout" | paste -sd '|')
separators=$(grep -o "'separator'" <<<"$layout" | wc -l)
if [[ "$labels" != "Take Screenshot|Settings|Check for Updates|About PixelNook  •  v1.9.2|Quit PixelNook" || $separators -ne 2 ]]; then
  not_ok "$name" "$layout"
else
  ok "$name"
fi

name="after set_language de the menu is German"
invoke 1 set_language '{"language": "de"}'
answer=$result
layout=$(menu_layout "$main_item")
labels=$(grep -oP "'label': <'\K[^']+" <<<"$layout" | paste -sd '|')
if [[ "$answer" != '["ok",null]' ]]; then
  not_ok "$name" "set_language answered $answer"
elif [[ "$labels" != "Screenshot aufnehmen|Einstellungen|Nach Updates suchen|Über PixelNook  •  v1.9.2|PixelNook beenden" ]]; then
  not_ok "$name" "$layout"
else
  ok "$name"
fi

text_direction() {
  gdbus call --session --dest "$1" --object-path /MenuBar \
    --method org.freedesktop.DBus.Properties.Get com.canonical.dbusmenu TextDirection 2>&1
}

name="in Hebrew the menu is laid out right to left, and back in German left to right"
invoke 6 set_language '{"language": "he"}'
answer=$result
layout=$(menu_layout "$main_item")
hebrew_direction=$(text_direction "$main_item")
invoke 7 set_language '{"language": "de"}'
german_direction=$(text_direction "$main_item")
if [[ "$answer" != '["ok",null]' ]]; then
  not_ok "$name" "set_language answered $answer"
elif [[ "$layout" != *"'label': <'הגדרות'>"* ]]; then
  not_ok "$name" "the menu is not Hebrew: $layout"
elif [[ "$hebrew_direction" != "(<'rtl'>,)" ]]; then
  not_ok "$name" "Hebrew: $hebrew_direction"
elif [[ "$german_direction" != "(<'ltr'>,)" ]]; then
  not_ok "$name" "German: $german_direction"
else
  ok "$name"
fi

name="a second copy: one refusal line per profile, the rest goes on"
start second "$app" '{"hosting": "pixelnook", "profiles": [
  {"hotkey": "Ctrl+PrintScreen", "mode": "ask", "after": "ask"},
  {"hotkey": "Ctrl+Shift+B", "mode": "region", "after": "ask"}]}'
second_pid=$pid
second_log=$log
if ! wait_for 30 logged "[pixelnook] tray ready" "$second_log"; then
  not_ok "$name" "the second copy did not start"
else
  sleep 1
  refusals=$(grep -c '^\[pixelnook\] shortcut refused: ' "$second_log")
  if [[ $refusals -ne 1 ]] ||
    ! logged "[pixelnook] shortcut refused: Ctrl+PrintScreen is already taken by another program" "$second_log"; then
    not_ok "$name" "$refusals refusal lines"
  elif ! wait_for 10 grep -q "^registered org.kde.StatusNotifierItem-$second_pid-1 " "$work/watcher.out"; then
    not_ok "$name" "its tray item did not register"
  else
    ok "$name"
  fi
fi

name="save_profiles with a shortcut another program holds: hotkey_unavailable, the old one still fires"
invoke 2 save_profiles '{"profiles": [{"hotkey": "Ctrl+PrintScreen", "mode": "ask", "after": "ask"},
  {"hotkey": "Ctrl+Shift+B", "mode": "region", "after": "ask"}]}'
answer=$result
before=$(count_lines "[pixelnook] hotkey pressed" "$main_log")
xdotool key ctrl+Print
if [[ "$answer" != '["error","hotkey_unavailable"]' ]]; then
  not_ok "$name" "save_profiles answered $answer"
elif ! wait_for 10 bash -c "[[ \$(grep -cxF '[pixelnook] hotkey pressed' '$main_log') -gt $before ]]"; then
  not_ok "$name" "Ctrl+PrintScreen no longer fires"
else
  ok "$name"
fi
xdotool key Escape
wait_for 10 overlay_hidden "$main_pid"

name="changing only the mode keeps the grab and the next press sends the new mode"
printf '%s\n' "window.__modes = [];
  const deliver = window.__pn.event;
  window.__pn.event = (n, p) => { if (n === 'trigger-screenshot') window.__modes.push(p.mode); return deliver(n, p); };
  return true;" >"$work/record.js"
echo "evalfile 3 main $work/record.js" >&7
wait_for 10 grep -q "^result 3 " "$main_out"
invoke 4 save_profiles '{"profiles": [{"hotkey": "Ctrl+PrintScreen", "mode": "region", "after": "share"}]}'
answer=$result
xdotool key ctrl+Print
printf '%s\n' "for (let i = 0; i < 50 && window.__modes.length === 0; i++) await new Promise((r) => setTimeout(r, 100));
  return window.__modes;" >"$work/modes.js"
echo "evalfile 5 main $work/modes.js" >&7
wait_for 20 grep -q "^result 5 " "$main_out"
modes=$(grep -m1 "^result 5 " "$main_out")
if [[ "$answer" != '["ok",null]' ]]; then
  not_ok "$name" "save_profiles answered $answer"
elif [[ "$modes" != 'result 5 ["region"]' ]]; then
  not_ok "$name" "the page saw $modes"
else
  ok "$name"
fi
xdotool key Escape
wait_for 10 overlay_hidden "$main_pid"

name="the quit item ends the program with 0"
layout=$(menu_layout "$main_item")
quit=$(item_id "$layout" "PixelNook beenden")
if [[ -z "$quit" ]]; then
  not_ok "$name" "no quit item: $layout"
else
  gdbus call --session --dest "$main_item" --object-path /MenuBar \
    --method com.canonical.dbusmenu.Event -- "$quit" clicked '<0>' 0 >/dev/null 2>&1
  if ! wait_for 10 bash -c "! kill -0 $main_pid 2>/dev/null"; then
    not_ok "$name" "the program is still running"
  else
    wait "$main_pid"
    code=$?
    if [[ $code -eq 0 ]]; then ok "$name"; else not_ok "$name" "exit code $code"; fi
  fi
fi

echo "$passed passed, $failed failed"
((failed == 0))
