#!/usr/bin/env bash
# The first-run wizard's Google Drive path in the real program: Xvfb, a window
# manager when there is one, a private session bus, the fake Google run as a
# program of its own, and a stand-in default browser that follows the consent
# address the way a person granting (or refusing) access would. The wizard is
# clicked with xdotool; what it shows is read from its page.
#   run.sh <pixelnook-e2e> <pn-fake-sni-watcher> <pn-fake-google>
set -uo pipefail

driver=$1
watcher=$2
fake_google=$3
source "$(dirname "$0")/../support/e2e_lib.sh"
e2e_desktop_begin wizard-e2e Xvfb dbus-run-session xdotool curl -- "$0" "$@"
source "$(dirname "$0")/../support/tray_desktop.sh"
source "$(dirname "$0")/../support/main_page.sh"
tray_desktop_start
"$watcher" >"$work/watcher.out" 2>&1 &
pids+=($!)

# The browser: fetches the address it is given and follows the redirects, so
# the consent answer reaches the program's loopback listener.
cat >"$work/browser.sh" <<'SH'
#!/bin/sh
echo "$1" >>"$(dirname "$0")/browser.log"
exec curl -sS -L --max-redirs 5 -o "$(dirname "$0")/browser-page.html" "$1"
SH
chmod +x "$work/browser.sh"

# first_run NAME CONSENT: a fresh profile whose default browser is the one
# above, a fake Google that grants or denies (CONSENT "none": no Google client
# at all, as in a copy built without one), and the program started as on its
# very first run. Sets what `start` sets, and $main_window.
first_run() {
  local profile="$work/$1"
  mkdir -p "$profile/data/applications" "$profile/config"
  cat >"$profile/data/applications/pn-test-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test browser
Exec=$work/browser.sh %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
DESKTOP
  cat >"$profile/config/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/http=pn-test-browser.desktop
x-scheme-handler/https=pn-test-browser.desktop
LIST
  main_pid=""
  if [[ $2 == none ]]; then
    start "$1" "$driver" first-run
  else
    "$fake_google" "$work/$1-client.json" "$2" person@example.com >"$work/$1-google.out" 2>&1 &
    pids+=($!)
    wait_for 10 grep -q '^listening on ' "$work/$1-google.out" || return 1
    PIXELNOOK_GOOGLE_CLIENT_FILE="$work/$1-client.json" \
      PIXELNOOK_GOOGLE_API=$(sed -n 's/^listening on //p' "$work/$1-google.out") \
      start "$1" "$driver" first-run
  fi
  main_pid=$pid
  main_out=$out
  main_log=$log
  wait_for 30 grep -qx ready "$main_out" &&
    wait_for 20 visible "$main_pid" '^PixelNook$' &&
    main_window=$(xdotool search --all --onlyvisible --pid "$main_pid" --name '^PixelNook$' | head -1)
}

main_pid=""
stop_main() {
  exec 7>&-
  [[ -n "$main_pid" ]] || return 0
  kill "$main_pid" 2>/dev/null
  wait "$main_pid" 2>/dev/null
}

# --- access granted ---
name="first run: Use my Google Drive, Connect, the browser grants, the address shows, Finish stores Drive"
rm -f "$work/browser.log"
if ! first_run granted grant; then
  not_ok "$name" "the wizard did not show"
elif ! wait_text 1 "Use my Google Drive" 20 || ! click_button 2 "Use my Google Drive"; then
  not_ok "$name" "no \"Use my Google Drive\": $result"
elif ! wait_text 3 "A 'PixelNook' folder will be created automatically." || ! click_button 4 "Connect Google Drive"; then
  not_ok "$name" "no connect step: $result"
elif ! wait_text 5 "Connected!" 30; then
  not_ok "$name" "no success step; browser opened: $(wc -l <"$work/browser.log" 2>/dev/null || echo 0) times"
elif ! wait_text 6 "person@example.com"; then
  not_ok "$name" "the address is not shown"
elif [[ $(wc -l <"$work/browser.log") != 1 ]]; then
  not_ok "$name" "the browser opened $(wc -l <"$work/browser.log") times"
elif ! click_button 7 "Finish" || ! wait_for 10 grep -q '"hosting": "drive"' "$config"; then
  not_ok "$name" "Finish did not store Drive: $(tr -d '\n' <"$config" 2>/dev/null)"
elif ! token=$(find "$work/granted" -name token.json | head -1) || [[ -z "$token" ]] ||
  [[ $(stat -c %a "$token") != 600 ]]; then
  not_ok "$name" "no token file readable by the owner alone: ${token:-none}"
elif ! wait_text 8 "Capture shortcuts (1 of 3)"; then
  not_ok "$name" "the settings did not replace the wizard"
elif ! ls "$work/granted/config/autostart/"*.desktop >/dev/null 2>&1; then
  not_ok "$name" "start with the computer is not on"
else
  ok "$name"
fi
stop_main

# --- access refused ---
name="first run: the browser refuses, the error and Retry show, and the hosting service is one press away"
if ! first_run refused deny; then
  not_ok "$name" "the wizard did not show"
elif ! wait_text 1 "Use my Google Drive" 20 || ! click_button 2 "Use my Google Drive" ||
  ! wait_text 3 "Connect Google Drive" || ! click_button 4 "Connect Google Drive"; then
  not_ok "$name" "no connect step: $result"
elif ! wait_text 5 "Error: Google sign-in was not completed (access_denied)." 30; then
  not_ok "$name" "no error shown: $(page 50 'return document.body.innerText;'; echo "$result")"
elif ! page 6 "return [...document.querySelectorAll('button')].filter((b) => b.offsetParent).map((b) => b.textContent.trim());" ||
  [[ "$result" != '["Retry","Start without an account"]' ]]; then
  not_ok "$name" "buttons: $result"
elif [[ -e "$config" ]]; then
  not_ok "$name" "a failed connection stored settings: $(tr -d '\n' <"$config")"
elif ! click_button 7 "Start without an account" || ! wait_for 10 grep -q '"hosting": "pixelnook"' "$config"; then
  not_ok "$name" "the hosting service was not stored"
else
  ok "$name"
fi
stop_main

# --- no Google client ---
name="first run of a copy without a Google client: Drive is not available, cannot be chosen, and no browser opens"
rm -f "$work/browser.log"
if ! first_run no-client none; then
  not_ok "$name" "the wizard did not show"
elif ! page 1 "const r = await window.webkit.messageHandlers.pn.postMessage({id: 1, window: 'main', kind: 'invoke', name: 'is_drive_available', args: {}});
    return r.ok ? r.value : r.error;" || [[ "$result" == true ]]; then
  if [[ "$result" == true ]]; then
    echo "skipped - $name: this build has a Google client compiled in"
  else
    not_ok "$name" "is_drive_available: $result"
  fi
elif ! wait_text 2 "Google Drive is not available in this copy" 20; then
  not_ok "$name" "no word of it: $(page 2b 'return document.body.innerText;'; echo "$result")"
elif ! page 3 "return document.querySelector('[data-action=\"drive\"]')?.disabled ?? null;" || [[ "$result" != true ]]; then
  not_ok "$name" "the Drive button is not disabled: $result"
else
  # A person clicks it all the same.
  page 4 "const b = document.querySelector('[data-action=\"drive\"]'); const r = b.getBoundingClientRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];"
  [[ "$result" =~ ^\[([0-9]+),([0-9]+)\]$ ]] &&
    xdotool mousemove --window "$main_window" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" click 1
  sleep 1
  answer=$(page 5 "const r = await window.webkit.messageHandlers.pn.postMessage({id: 2, window: 'main', kind: 'invoke', name: 'authenticate', args: {}});
    return r.ok ? r.value : r.error;"; echo "$result")
  if wait_text 6 "Connect Google Drive" 1; then
    not_ok "$name" "the connect step opened"
  elif [[ "$answer" != '"drive_unavailable"' ]]; then
    not_ok "$name" "a sign-in answers $answer"
  elif [[ -s "$work/browser.log" ]]; then
    not_ok "$name" "a browser opened: $(cat "$work/browser.log")"
  else
    ok "$name"
  fi
fi
stop_main

echo "$passed passed, $failed failed"
((failed == 0))
