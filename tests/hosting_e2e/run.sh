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
source "$(dirname "$0")/../support/account_desktop.sh"
account_desktop_start "$watcher" "$service"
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
if ! open_settings; then
  not_ok "$name" "$result"
else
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
elif ! sign_in_by_code 3 "$email" "$work/service/outbox"; then
  not_ok "$name" "$result"
elif [[ ! -f "$account_file" ]]; then
  not_ok "$name" "no account.json"
else
  ok "$name"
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

account_desktop_finish
