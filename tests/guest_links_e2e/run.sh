#!/usr/bin/env bash
# A guest's links through a sign-in, in the real program against the real
# hosting service, as a person goes through it: three captures shared with
# the shortcut before any account (the security check passes in its own
# window), then Settings, Hosting, a code read from the service's outbox and
# typed in; the question about the earlier links, History with those links
# under their own heading, one of them deleted there (with the guest token),
# and "Move to my account" for the other two, after which History lists them
# as the account's and they still answer. Xvfb with a window manager, a private
# session bus, xdotool, xclip and curl; ends everything it started.
#   run.sh <pixelnook-e2e> <pn-fake-sni-watcher> <pixelnook-hosting>
set -uo pipefail

driver=$1
watcher=$2
service=$3
source "$(dirname "$0")/../support/e2e_lib.sh"
e2e_desktop_begin guest-links-e2e Xvfb dbus-run-session xdotool gdbus xclip curl -- "$0" "$@"
source "$(dirname "$0")/../support/tray_desktop.sh"
source "$(dirname "$0")/../support/main_page.sh"
source "$(dirname "$0")/../support/account_desktop.sh"
account_desktop_start "$watcher" "$service"
guest_file="$work/main/config/PixelNook/guest.json"

rows() { printf "document.querySelectorAll('%s .st-history-row')" "$1"; }
account_rows=".st-history > .st-history-list"
guest_rows="[data-group=\"guest\"]"

name="three captures shared as a guest give three working links"
if ! wait_for 30 logged "[pixelnook] tray ready" "$main_log" || ! wait_for 30 grep -qx ready "$main_out"; then
  not_ok "$name" "the program did not start"
  echo "$passed passed, $failed failed"
  exit 1
fi
links=()
for n in 1 2 3; do
  if share_full_screen; then links+=("$link"); fi
done
answers() { local l; for l in "$@"; do status_of "$l"; echo -n " "; done; }
if ((${#links[@]} != 3)); then
  not_ok "$name" "only ${#links[@]} links reached the clipboard"
elif [[ ! -f "$guest_file" ]]; then
  not_ok "$name" "no guest.json after the security check"
elif [[ $(answers "${links[@]}") != "200 200 200 " ]]; then
  not_ok "$name" "the links answer $(answers "${links[@]}")"
else
  ok "$name"
fi

name="signing in with the e-mailed code asks about the three links from before"
if ! open_settings; then
  not_ok "$name" "$result"
elif ! click 1 "document.querySelector('.st-nav-item[data-category=\"hosting\"]')" ||
  ! wait_shown 2 "Or get a code by email" 30; then
  not_ok "$name" "no e-mail form: $result"
elif ! sign_in_by_code 3 "ada@example.com" "$work/service/outbox"; then
  not_ok "$name" "$result"
elif ! wait_shown 4 "Links from before you signed in: 3" 20; then
  text_of 4b ".st-account"
  not_ok "$name" "no question: $result"
else
  ok "$name"
fi

name="History lists them under their own heading while the question waits"
if [[ -z "$main_window" ]]; then
  not_ok "$name" "no settings window"
elif ! click 5 "document.querySelector('.st-nav-item[data-category=\"history\"]')" ||
  ! wait_page 6 "$(rows "$guest_rows").length === 3 && $(rows "$account_rows").length === 0" 30; then
  text_of 6b ".st-content"
  not_ok "$name" "the history shows: $result"
elif ! text_of 7 "$guest_rows h2" || [[ "$result" != '"From before you signed in"' ]]; then
  not_ok "$name" "the heading reads $result"
else
  ok "$name"
fi

name="Delete pressed twice on the oldest of them deletes it with the guest token, and its link answers 404"
if [[ -z "$main_window" ]]; then
  not_ok "$name" "no settings window"
elif ! click 7d "$(rows "$guest_rows")[2].querySelector('button[data-delete]')" ||
  ! click 7e "$(rows "$guest_rows")[2].querySelector('button[data-delete][data-armed]')"; then
  not_ok "$name" "$result"
elif ! wait_page 7f "$(rows "$guest_rows").length === 2" 30; then
  text_of 7g ".st-content"
  not_ok "$name" "the history shows: $result"
elif [[ $(answers "${links[@]}") != "404 200 200 " ]]; then
  not_ok "$name" "the links answer $(answers "${links[@]}")"
else
  ok "$name"
fi

name="Move to my account takes the other two into the account"
if [[ -z "$main_window" ]]; then
  not_ok "$name" "no settings window"
elif ! click 8 "document.querySelector('.st-nav-item[data-category=\"hosting\"]')" ||
  ! wait_shown 9 "Links from before you signed in: 2" 20; then
  text_of 9b ".st-account"
  not_ok "$name" "the question does not count two: $result"
elif ! click 10 "document.querySelector('[data-offer=\"guest\"] .btn-primary')" ||
  ! wait_shown 11 "Links moved to your account: 2" 30; then
  text_of 11b ".st-account"
  not_ok "$name" "not moved: $result"
elif ! wait_page 12 "document.querySelector('[data-figure=\"slots\"]')?.textContent.startsWith('2 / ')" 20; then
  text_of 12b '[data-figure="slots"]'
  not_ok "$name" "active links: $result"
else
  ok "$name"
fi

name="History lists them as the account's, newest first, and they still answer"
copied=()
if [[ -z "$main_window" ]]; then
  not_ok "$name" "no settings window"
elif ! click 13 "document.querySelector('.st-nav-item[data-category=\"history\"]')" ||
  ! wait_page 14 "$(rows "$account_rows").length === 2 && !document.querySelector('$guest_rows')" 30; then
  text_of 14b ".st-content"
  not_ok "$name" "the history shows: $result"
else
  # Which links they are, as a person finds out: Copy link on each row, the
  # older first, so that each copy changes what the clipboard holds (the
  # newest link is there from sharing it).
  for n in 1 0; do
    expected=${links[$((2 - n))]}
    click "15-$n" "$(rows "$account_rows")[$n].querySelector('button[aria-label^=\"Copy link\"]')" &&
      wait_for 10 bash -c "[[ \"\$(xclip -selection clipboard -o 2>/dev/null)\" == '$expected' ]]"
    copied[n]=$(clipboard)
  done
  if [[ "${copied[0]}" != "${links[2]}" || "${copied[1]}" != "${links[1]}" ]]; then
    not_ok "$name" "the rows copy ${copied[*]}, not ${links[2]} ${links[1]}"
  elif [[ $(answers "${links[@]}") != "404 200 200 " ]]; then
    not_ok "$name" "the links answer $(answers "${links[@]}")"
  else
    ok "$name"
  fi
fi

account_desktop_finish
