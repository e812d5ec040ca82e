#!/usr/bin/env bash
# The account and the history of the real program against the real hosting
# service, as a person goes through them: Xvfb with a window manager, a
# private session bus, the settings opened from the tray menu over D-Bus,
# xdotool for the mouse and the keyboard, xclip for the clipboard and curl for
# the links. Where things are on the page and what it shows is read from the
# page itself. Ends everything it started.
#   run.sh <pixelnook-e2e> <pn-fake-sni-watcher> <pixelnook-hosting>
set -uo pipefail

driver=$1
watcher=$2
service=$3
source "$(dirname "$0")/../support/e2e_lib.sh"
e2e_desktop_begin hosting-e2e Xvfb dbus-run-session xdotool gdbus xclip curl -- "$0" "$@"
source "$(dirname "$0")/../support/tray_desktop.sh"
source "$(dirname "$0")/../support/main_page.sh"
e2e_quiet_xdotool
tray_desktop_start
"$watcher" >"$work/watcher.out" 2>&1 &
pids+=($!)

# The hosting service on a free loopback port; codes go to its outbox.
mkdir -p "$work/service"
"$service" --listen 127.0.0.1:0 --data "$work/service" >"$work/service.log" 2>&1 &
pids+=($!)
wait_for 20 grep -q 'listening on ' "$work/service.log" || { echo "the hosting service did not start"; exit 1; }
base=$(grep -o 'listening on http://[^ ,]*' "$work/service.log" | head -1 | cut -d' ' -f3)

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

config_json="{\"hosting\": \"pixelnook\", \"language\": \"en\", \"relay_url\": \"$base\",
  \"profiles\": [{\"hotkey\": \"Ctrl+PrintScreen\", \"mode\": \"full_screen\", \"after\": \"share\"}]}"
start main "$driver" "$config_json"
main_pid=$pid
main_log=$log
main_out=$out
main_item="org.kde.StatusNotifierItem-$main_pid-1"
account_file="$work/main/config/PixelNook/account.json"
email="ada@example.com"

name="the tray menu's Settings opens the window, titled \"PixelNook Settings\", and Hosting shows the signed-out account"
main_window=""
if ! wait_for 30 logged "[pixelnook] tray ready" "$main_log" || ! wait_for 30 grep -qx ready "$main_out"; then
  not_ok "$name" "the program did not start"
  echo "$passed passed, $failed failed"
  exit 1
fi
# The account commands come with the hosting-service account; a program built
# without them cannot take this road.
if page 0 "const r = await window.webkit.messageHandlers.pn.postMessage({id: 2, window: 'main', kind: 'invoke', name: 'get_account', args: {}}); return r.ok ? 'ok' : r.error;" &&
  [[ "$result" == *'unknown command'* ]]; then
  echo "skipped: this program has no account commands ($result)"
  exit 77
fi
wait_for 10 grep -q "^registered $main_item " "$work/watcher.out"
settings_item=$(item_id "$(menu_layout "$main_item")" "Settings")
gdbus call --session --dest "$main_item" --object-path /MenuBar \
  --method com.canonical.dbusmenu.Event -- "$settings_item" clicked '<0>' 0 >/dev/null 2>&1
if ! wait_for 10 bash -c "xdotool search --all --onlyvisible --pid $main_pid --name '^PixelNook Settings\$' >/dev/null"; then
  not_ok "$name" "no window \"PixelNook Settings\" showed: $(xdotool search --all --onlyvisible --pid "$main_pid" --name . getwindowname %@ 2>/dev/null | paste -sd ',')"
else
  main_window=$(xdotool search --all --onlyvisible --pid "$main_pid" --name '^PixelNook Settings$' | head -1)
  if ! click 1 "document.querySelector('.st-nav-item[data-category=\"hosting\"]')"; then
    not_ok "$name" "$result"
  elif ! wait_shown 2 "Or get a code by email" 30; then
    not_ok "$name" "no e-mail form"
  else
    ok "$name"
  fi
fi

name="a code sent by e-mail, read from the outbox and typed in, signs in"
if [[ -z "$main_window" ]]; then
  not_ok "$name" "no settings window"
elif ! click 3 "document.querySelector('#st-account-email')"; then
  not_ok "$name" "$result"
else
  xdotool type --delay 30 "$email"
  click 4 "$(button 'Get a code')"
  # A new installation passes the security check first, in its own window.
  if ! wait_shown 5 "6-digit code" 120; then
    not_ok "$name" "no code form"
  elif ! wait_for 20 bash -c "ls '$work/service/outbox/'*.eml >/dev/null 2>&1"; then
    not_ok "$name" "no message in the outbox"
  else
    message=$(ls -t "$work/service/outbox/"*.eml | head -1)
    grep -qi "^To: .*$email" "$message" || echo "    (the message does not name $email in To:)"
    code=$(awk 'body { print } /^\r?$/ { body = 1 }' "$message" | grep -ow '[0-9]\{6\}' | head -1)
    if [[ -z "$code" ]]; then
      not_ok "$name" "no six-digit code in $message"
    else
      # The field has the focus; the sixth digit starts the check.
      xdotool type --delay 60 "$code"
      if ! wait_page 6 "document.querySelector('[data-panel=\"signed_in\"]') !== null" 30; then
        text_of 6b ".st-account"
        not_ok "$name" "not signed in: $result"
      elif [[ ! -f "$account_file" ]]; then
        not_ok "$name" "no account.json"
      else
        ok "$name"
      fi
    fi
  fi
fi

name="the account shows its e-mail and figures, and the link lifetime of an account"
if ! text_of 7 ".st-account .st-email" || [[ "$result" != "\"$email\"" ]]; then
  not_ok "$name" "the panel shows $result"
elif ! text_of 8 '[data-figure="captures"]' || [[ ! "$result" =~ ^\"0\ /\ [0-9]+\"$ ]]; then
  not_ok "$name" "captures today: $result"
elif ! text_of 9 '[data-figure="slots"]' || [[ ! "$result" =~ ^\"0\ /\ [0-9]+\"$ ]]; then
  not_ok "$name" "active links: $result"
elif ! wait_text 10 "Your links last 48 hours"; then
  not_ok "$name" "no account link lifetime"
else
  ok "$name"
fi

name="two captures shared while signed in count in the figures when the window is back in front"
links=()
for n in 1 2; do
  if share_full_screen; then links+=("$link"); fi
done
if ((${#links[@]} != 2)); then
  not_ok "$name" "only ${#links[@]} links reached the clipboard"
else
  # Away and back in front, as a person comes back to the window. On a
  # loaded machine a quick minimise and restore can reach the page as no
  # change of focus at all; then the person looks away and back once more.
  back=false
  for round in 1 2 3; do
    xdotool windowminimize --sync "$main_window" >/dev/null 2>&1
    xdotool windowactivate --sync "$main_window" >/dev/null 2>&1
    if wait_page "11-$round" "document.querySelector('[data-figure=\"captures\"]')?.textContent.startsWith('2 / ')" 10; then
      back=true
      break
    fi
  done
  if ! $back; then
    text_of 11b '[data-figure="captures"]'
    not_ok "$name" "captures today: $result"
  else
    ok "$name"
  fi
fi

name="History lists both links; keeping the older one marks it kept on the service"
if ((${#links[@]} != 2)); then
  not_ok "$name" "no links"
elif ! click 12 "document.querySelector('.st-nav-item[data-category=\"history\"]')" ||
  ! wait_page 13 "document.querySelectorAll('.st-history-row').length === 2" 30; then
  not_ok "$name" "the list does not show two links"
elif ! click 14 "document.querySelectorAll('.st-history-row')[1].querySelector('button[aria-pressed=\"false\"]')"; then
  not_ok "$name" "no Keep button: $result"
elif ! wait_page 15 "document.querySelectorAll('.st-history-row')[1].querySelector('button[aria-pressed=\"true\"]')?.textContent === 'Kept'" 20; then
  not_ok "$name" "the link does not read Kept"
else
  # Shown again, the list comes from the service anew and still says so.
  click 16 "document.querySelector('.st-nav-item[data-category=\"about\"]')"
  click 17 "document.querySelector('.st-nav-item[data-category=\"history\"]')"
  if ! wait_page 18 "document.querySelectorAll('.st-history-row').length === 2 &&
        document.querySelectorAll('.st-history-row')[1].querySelector('button[aria-pressed=\"true\"]') !== null &&
        /^1 of \\d+ links kept/.test(document.querySelector('.st-keep-line')?.textContent ?? '')" 20; then
    text_of 18b ".st-history"
    not_ok "$name" "after loading again: $result"
  else
    ok "$name"
  fi
fi

name="Delete pressed twice on the newer link removes it, and its link answers 404"
if ((${#links[@]} != 2)); then
  not_ok "$name" "no links"
elif ! click 19 "document.querySelectorAll('.st-history-row')[0].querySelector('button[data-delete]')" ||
  ! wait_text 20 "Delete for good?" 5; then
  not_ok "$name" "Delete did not arm: $result"
elif ! click 21 "document.querySelectorAll('.st-history-row')[0].querySelector('button[data-delete]')" ||
  ! wait_page 22 "document.querySelectorAll('.st-history-row').length === 1" 20; then
  not_ok "$name" "the row stays"
elif ! wait_for 20 bash -c "[[ \$(curl -s -o /dev/null -w '%{http_code}' '${links[1]}') == 404 ]]"; then
  not_ok "$name" "the deleted link answers $(status_of "${links[1]}")"
elif [[ $(status_of "${links[0]}") != 200 ]]; then
  not_ok "$name" "the kept link answers $(status_of "${links[0]}")"
else
  ok "$name"
fi

name="History shows a capture shared while it is open, without being chosen again"
rows_before=""
if [[ -z "$main_window" ]]; then
  not_ok "$name" "no settings window"
elif ! page 30 "return document.querySelectorAll('.st-history-row').length;" || [[ ! "$result" =~ ^[0-9]+$ ]]; then
  not_ok "$name" "History is not shown: $result"
else
  rows_before=$result
  if ! share_full_screen; then
    not_ok "$name" "no link reached the clipboard"
  elif ! wait_page 31 "document.querySelectorAll('.st-history-row').length === $((rows_before + 1)) &&
      document.querySelector('.st-history-row')?.querySelector('button[data-delete]') !== null" 20; then
    page 31b "return document.querySelectorAll('.st-history-row').length;"
    not_ok "$name" "the list still shows $result links"
  else
    ok "$name"
  fi
fi

# The toast of that capture is still up. Its Delete takes the link back: the
# link leaves the clipboard, and History on screen drops it.
name="Delete on the toast takes the dead link off the clipboard and out of History"
toast_window=$(xdotool search --all --onlyvisible --pid "$main_pid" --name '^PixelNook$' 2>/dev/null | while read -r w; do
  xdotool getwindowgeometry "$w" | grep -q 'Geometry: 420x' && echo "$w"
done | head -1)
if [[ -z "$rows_before" || -z "$toast_window" ]]; then
  not_ok "$name" "no shared capture or no toast on screen"
else
  printf '%s\n' "const b = document.querySelector('.toast-action');
    if (!b) return null;
    const r = b.getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];" >"$work/page-toast-delete.js"
  echo "evalfile toast-delete toast $work/page-toast-delete.js" >&7
  wait_for 20 grep -q "^\(result\|error\) toast-delete " "$main_out"
  at=$(grep -m1 "^result toast-delete " "$main_out")
  if [[ ! "$at" =~ \[([0-9]+),([0-9]+)\]$ ]]; then
    not_ok "$name" "no Delete on the toast: $at"
  else
    xdotool mousemove --window "$toast_window" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" click 1
    if ! wait_for 30 bash -c "[[ \$(curl -s -o /dev/null -w '%{http_code}' '$link') == 404 ]]"; then
      not_ok "$name" "the link still answers $(status_of "$link")"
    elif ! wait_for 10 bash -c "[[ \"\$(xclip -selection clipboard -o 2>/dev/null)\" != '$link' ]]"; then
      not_ok "$name" "the clipboard still holds $link"
    elif ! wait_page 32 "document.querySelectorAll('.st-history-row').length === $rows_before" 20; then
      page 32b "return document.querySelectorAll('.st-history-row').length;"
      not_ok "$name" "History shows $result links"
    else
      ok "$name"
    fi
  fi
fi

name="Sign out returns the panel to no account and removes account.json"
if [[ -z "$main_window" ]]; then
  not_ok "$name" "no settings window"
elif ! click 23 "document.querySelector('.st-nav-item[data-category=\"hosting\"]')" ||
  ! wait_page 24 "document.querySelector('[data-panel=\"signed_in\"]') !== null" 20; then
  not_ok "$name" "not signed in on Hosting"
elif ! click 25 "$(button 'Sign out')" || ! wait_shown 26 "Or get a code by email" 20; then
  not_ok "$name" "still signed in"
elif [[ -f "$account_file" ]]; then
  not_ok "$name" "account.json is still there"
elif ! text_of 27 ".st-host-none" || [[ "$result" != '"No account"' ]]; then
  not_ok "$name" "the side bar card shows $result"
else
  ok "$name"
fi

if grep -q '^dialog ' "$main_out"; then
  not_ok "no script dialog in any page" "$(grep '^dialog ' "$main_out" | head -3)"
fi
echo "$passed passed, $failed failed"
((failed == 0))
