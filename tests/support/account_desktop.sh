# The settings window's account and history driven as a person drives them,
# for the end-to-end scripts that run the real program against the real
# hosting service: clicks where a person would click, waits on what the page
# shows, captures shared with the shortcut and the code sign-in read from the
# service's outbox. Source after tray_desktop.sh and main_page.sh, then call
# account_desktop_start.

# account_desktop_start WATCHER SERVICE: the desktop with a StatusNotifier
# WATCHER, the hosting SERVICE on a free loopback port (its address in
# `base`; codes go to $work/service/outbox), and the program under test
# (`driver`) with that service as its host and Ctrl+PrintScreen sharing the
# whole screen at once. Sets main_pid, main_log, main_out and main_item.
account_desktop_start() {
  e2e_quiet_xdotool
  tray_desktop_start
  "$1" >"$work/watcher.out" 2>&1 &
  pids+=($!)
  mkdir -p "$work/service"
  "$2" --listen 127.0.0.1:0 --data "$work/service" >"$work/service.log" 2>&1 &
  pids+=($!)
  wait_for 20 grep -q 'listening on ' "$work/service.log" || { echo "the hosting service did not start"; exit 1; }
  base=$(grep -o 'listening on http://[^ ,]*' "$work/service.log" | head -1 | cut -d' ' -f3)
  start main "$driver" "{\"hosting\": \"pixelnook\", \"language\": \"en\", \"relay_url\": \"$base\",
    \"profiles\": [{\"hotkey\": \"Ctrl+PrintScreen\", \"mode\": \"full_screen\", \"after\": \"share\"}]}"
  main_pid=$pid
  main_log=$log
  main_out=$out
  main_item="org.kde.StatusNotifierItem-$main_pid-1"
  main_window=""
}

json() { python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$1"; }

# wait_page ID EXPRESSION [SECONDS]: waits up to SECONDS (15) until
# EXPRESSION is true in the page, asking in rounds of 10 seconds so that each
# answer comes well within page's own wait.
wait_page() {
  local round
  for ((round = 0; round * 10 < ${3:-15}; round++)); do
    page "$1-$round" "for (let i = 0; i < 100; i++) {
        if ($2) return true;
        await new Promise((r) => setTimeout(r, 100));
      }
      return false;" || return 1
    [[ "$result" == true ]] && return 0
  done
  return 1
}

# wait_shown ID TEXT [SECONDS]: the same for a text shown anywhere on the page.
wait_shown() { wait_page "$1" "document.body.textContent.includes($(json "$2"))" "${3:-15}"; }

# click ID ELEMENT-EXPRESSION: clicks in the middle of the element where a
# person would, once it shows (within 10 s: a loaded machine renders late).
click() {
  page "$1" "let e = null;
    for (let i = 0; i < 100; i++) {
      try { e = $2; } catch { e = null; }
      if (e && e.offsetParent) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    if (!e || !e.offsetParent) return null;
    e.scrollIntoView({block: 'center'});
    const r = e.getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];" || return 1
  [[ "$result" =~ ^\[([0-9]+),([0-9]+)\]$ ]] || { result="nothing to click: $result"; return 1; }
  xdotool windowactivate --sync "$main_window" >/dev/null 2>&1
  xdotool mousemove --window "$main_window" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" click 1
}

button() { printf "[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === %s && b.offsetParent)" "$(json "$1")"; }

# The text of the first element matching a selector.
text_of() { page "$1" "return document.querySelector($(json "$2"))?.textContent ?? null;"; }

status_of() { curl -s -o /dev/null -w '%{http_code}' "$1"; }

clipboard() { xclip -selection clipboard -o 2>/dev/null; }

# Presses the capture shortcut (full screen, shared at once) and waits for a
# new link on the clipboard; sets $link.
share_full_screen() {
  local before pressed
  before=$(clipboard)
  pressed=$(count_lines "[pixelnook] hotkey pressed" "$main_log")
  xdotool key ctrl+Print
  wait_for 10 bash -c "[[ \$(grep -cxF '[pixelnook] hotkey pressed' '$main_log') -gt $pressed ]]" || return 1
  local deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    link=$(clipboard)
    [[ -n $link && $link != "$before" && $link == http* ]] && return 0
    sleep 0.2
  done
  return 1
}

# open_settings: the tray menu's Settings, read over D-Bus as a panel reads
# it and clicked, shows the settings window; sets main_window.
open_settings() {
  local settings_item
  wait_for 10 grep -q "^registered $main_item " "$work/watcher.out"
  settings_item=$(item_id "$(menu_layout "$main_item")" "Settings")
  gdbus call --session --dest "$main_item" --object-path /MenuBar \
    --method com.canonical.dbusmenu.Event -- "$settings_item" clicked '<0>' 0 >/dev/null 2>&1
  if ! wait_for 10 bash -c "xdotool search --all --onlyvisible --pid $main_pid --name '^PixelNook Settings\$' >/dev/null"; then
    result="no window \"PixelNook Settings\" showed: $(xdotool search --all --onlyvisible --pid "$main_pid" --name . getwindowname %@ 2>/dev/null | paste -sd ',')"
    return 1
  fi
  main_window=$(xdotool search --all --onlyvisible --pid "$main_pid" --name '^PixelNook Settings$' | head -1)
}

# sign_in_by_code ID EMAIL OUTBOX: on the signed-out account panel, types the
# address, asks for a code, reads it from the newest message in the service's
# OUTBOX folder and types it; the sixth digit signs in. A new installation
# passes the security check first, in its own window. On failure $result says
# why.
sign_in_by_code() {
  local id=$1 email=$2 outbox=$3 message code
  click "$id-1" "document.querySelector('#st-account-email')" || return 1
  xdotool type --delay 30 "$email"
  click "$id-2" "$(button 'Get a code')"
  wait_shown "$id-3" "6-digit code" 120 || { result="no code form"; return 1; }
  wait_for 20 bash -c "ls '$outbox/'*.eml >/dev/null 2>&1" || { result="no message in the outbox"; return 1; }
  message=$(ls -t "$outbox/"*.eml | head -1)
  grep -qi "^To: .*$email" "$message" || echo "    (the message does not name $email in To:)"
  code=$(awk 'body { print } /^\r?$/ { body = 1 }' "$message" | grep -ow '[0-9]\{6\}' | head -1)
  [[ -n "$code" ]] || { result="no six-digit code in $message"; return 1; }
  # The field has the focus; the sixth digit starts the check.
  xdotool type --delay 60 "$code"
  if ! wait_page "$id-4" "document.querySelector('[data-panel=\"signed_in\"]') !== null" 30; then
    text_of "$id-5" ".st-account"
    result="not signed in: $result"
    return 1
  fi
}

# account_desktop_finish: no page may have opened a script dialog; prints the
# tally and fails when any step did.
account_desktop_finish() {
  if grep -q '^dialog ' "$main_out"; then
    not_ok "no script dialog in any page" "$(grep '^dialog ' "$main_out" | head -3)"
  fi
  echo "$passed passed, $failed failed"
  ((failed == 0))
}
