#!/usr/bin/env bash
# End-to-end tests: the real desktop program under Xvfb with a window manager
# (openbox) and a private session bus, driven as a person would (xdotool) and
# through pixelnook-e2e, the same program with a control channel that runs
# script in its pages. Each test gets a fresh profile. Ends everything it
# started and prints "N passed, M failed".
set -uo pipefail

if [[ -z "${PN_E2E_BUS:-}" ]]; then
  # A bus of our own, ended with the tests: GLib would otherwise start one
  # that outlives them.
  PN_E2E_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

top=$(cd "$(dirname "$0")/../.." && pwd)
here="$top/tests/e2e"
build="${PN_BUILD_DIR:-$top/build}"
app="$build/pixelnook"
driver="$build/pixelnook-e2e"
helper="$build/pn-e2e-desktop"
for program in "$app" "$driver" "$helper"; do
  if [[ ! -x "$program" ]]; then
    echo "e2e: $program is missing; build first"
    echo "0 passed, 1 failed"
    exit 1
  fi
done

work=$(mktemp -d /tmp/pn-e2e.XXXXXX)
source "$top/tests/support/e2e_lib.sh"

cleanup() {
  exec 7>&- 2>/dev/null
  e2e_cleanup
}
trap cleanup EXIT

failure_context() {
  if [[ -n "${log:-}" && -f "$log" ]]; then sed 's/^/    | /' "$log" | tail -20; fi
}

e2e_quiet_xdotool

# --- the desktop: a free display, two monitors side by side, a bottom panel ---
if ! e2e_start_xvfb 91 180 2560x1024; then
  echo "e2e: $E2E_REASON"; echo "0 passed, 1 failed"; exit 1
fi
"$helper" monitors || { echo "e2e: cannot lay out monitors"; echo "0 passed, 1 failed"; exit 1; }
# Openbox with its stock configuration (Alt+F4 closes a window), not the
# user's.
mkdir -p "$work/openbox-config"
XDG_CONFIG_HOME="$work/openbox-config" openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for 10 bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
  { echo "e2e: openbox did not start"; echo "0 passed, 1 failed"; exit 1; }
"$helper" dock 40 >"$work/dock.log" 2>&1 &
pids+=($!)
wait_for 10 bash -c 'xprop -root _NET_WORKAREA | grep -q "2560, 984"' ||
  echo "e2e: the panel reserved no space (work area: $(xprop -root _NET_WORKAREA))"

# --- running the program ---
app_pid=""
log=""
out=""

# new_profile NAME: a home of its own with the XDG folders below it.
new_profile() {
  profile="$work/$1"
  mkdir -p "$profile/home" "$profile/config" "$profile/cache" "$profile/data"
  data_dir="$profile/config/PixelNook"
  captures="$profile/cache/com.pixelnook.app/captures"
}

# start PROGRAM: runs it in the current profile; its standard error goes to
# $log, its standard output to $out, its standard input comes from fd 7.
start() {
  log="$profile/stderr.log"
  out="$profile/stdout.log"
  rm -f "$profile/in"
  mkfifo "$profile/in"
  NO_AT_BRIDGE=1 HOME="$profile/home" XDG_CONFIG_HOME="$profile/config" XDG_CACHE_HOME="$profile/cache" \
    XDG_DATA_HOME="$profile/data" "$1" <"$profile/in" >"$out" 2>"$log" &
  app_pid=$!
  pids+=("$app_pid")
  exec 7>"$profile/in"
}

stop() {
  [[ -n "$app_pid" ]] || return 0
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  exec 7>&-
  app_pid=""
}

alive() { kill -0 "$app_pid" 2>/dev/null; }
logged() { grep -qxF -- "$1" "$log"; }

# The program's visible windows with a given title.
visible_titled() { xdotool search --all --onlyvisible --pid "$app_pid" --name "^$1\$" 2>/dev/null; }
visible_count() { xdotool search --all --onlyvisible --pid "$app_pid" --name . 2>/dev/null | wc -l; }

# call ID WINDOW SCRIPT-FILE: runs the file in a page of pixelnook-e2e and
# sets $result to the JSON it returns (fails after 20 s or on an error).
call() {
  echo "evalfile $1 $2 $3" >&7
  if ! wait_for 20 grep -qs "^\(result\|error\) $1 " "$out"; then
    result="(no answer)"
    return 1
  fi
  result=$(grep -m1 "^\(result\|error\) $1 " "$out")
  [[ "$result" == "result $1 "* ]] || return 1
  result=${result#"result $1 "}
}

# script NAME BODY: writes a script file for `call`.
script() {
  printf '%s\n' "$2" >"$profile/$1.js"
  echo "$profile/$1.js"
}

# --- the tests ---

test_fresh_profile_shows_main() {
  new_profile fresh
  start "$app"
  local name="a fresh profile shows main and the tray"
  if ! wait_for 20 logged "[pixelnook] tray ready"; then not_ok "$name" "no tray line"; stop; return; fi
  if ! wait_for 20 bash -c "[[ -n \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^PixelNook\$')\" ]]"; then
    not_ok "$name" "main did not show"; stop; return
  fi
  local windows geometry
  windows=$(visible_titled PixelNook)
  geometry=$(xdotool getwindowgeometry "$windows" 2>/dev/null | grep Geometry)
  if [[ $(visible_count) -ne 1 ]]; then
    not_ok "$name" "$(visible_count) windows visible"
  elif [[ "$geometry" != *"920x680"* ]]; then
    not_ok "$name" "main is not 920x680: $geometry"
  elif [[ -z "$(xdotool search --all --pid "$app_pid" --name '^PixelNook Overlay$')" ]]; then
    not_ok "$name" "no hidden overlay window"
  else
    ok "$name"
  fi

  name="closing main hides it and the program stays"
  xdotool windowactivate --sync "$windows" >/dev/null 2>&1
  xdotool key alt+F4
  if ! wait_for 10 bash -c "[[ -z \"\$(xdotool search --all --onlyvisible --pid $app_pid --name '^PixelNook\$')\" ]]"; then
    not_ok "$name" "main is still visible"
  elif ! sleep 0.5 || ! alive; then
    not_ok "$name" "the program ended"
  elif [[ -z "$(xdotool search --all --pid "$app_pid" --name '^PixelNook$')" ]]; then
    not_ok "$name" "the main window is gone"
  else
    ok "$name"
  fi
  stop
}

test_hosting_profile_shows_nothing() {
  new_profile resident
  mkdir -p "$data_dir" "$captures"
  echo '{"hosting": "pixelnook"}' >"$data_dir/config.json"
  for f in cap-123.png annotated-5.png notes.txt cap-x.png; do echo x >"$captures/$f"; done
  start "$app"
  local name="a profile on the hosting service starts in the tray with every window hidden"
  if ! wait_for 20 logged "[pixelnook] tray ready"; then not_ok "$name" "no tray line"; stop; return; fi
  sleep 1.5
  local count
  count=$(visible_count)
  if ! alive; then
    not_ok "$name" "the program ended"
  elif [[ $count -ne 0 ]]; then
    not_ok "$name" "$count windows visible"
  elif [[ $(xdotool search --all --pid "$app_pid" --name '^PixelNook' | wc -l) -lt 4 ]]; then
    not_ok "$name" "fewer than four windows"
  else
    ok "$name"
  fi

  name="leftover captures go at start, other files stay"
  if [[ -e "$captures/cap-123.png" || -e "$captures/annotated-5.png" ]]; then
    not_ok "$name" "$(ls "$captures")"
  elif [[ ! -e "$captures/notes.txt" || ! -e "$captures/cap-x.png" ]]; then
    not_ok "$name" "other files were deleted: $(ls "$captures")"
  else
    ok "$name"
  fi
  stop
}

test_bridge() {
  new_profile bridge
  mkdir -p "$data_dir" "$captures"
  echo '{"hosting": "pixelnook"}' >"$data_dir/config.json"
  start "$driver"
  local name="the bridge answers calls"
  if ! wait_for 20 grep -qsx ready "$out"; then not_ok "$name" "the program did not start"; stop; return; fi
  local file
  file=$(script first-run "
    const post = async (m) => {
      const r = await window.webkit.messageHandlers.pn.postMessage(m);
      return r.ok ? ['ok', r.value] : ['error', r.error];
    };
    for (let i = 0; i < 100 && !window.__pn; i++) await new Promise((r) => setTimeout(r, 50));
    return [
      await post({id: 1, window: 'main', kind: 'invoke', name: 'is_first_run', args: {}}),
      await post({id: 2, window: 'main', kind: 'teleport', name: 'x', args: {}}),
      await post({id: 3, window: 'main', kind: 'shell', name: 'notify.permission', args: {}}),
      await post({id: 4, window: 'main', kind: 'invoke', name: 'no_such_command', args: {}}),
      typeof window.__pn,
    ];")
  if ! call 1 main "$file"; then
    not_ok "$name" "$result"
  elif [[ "$result" != '[["ok",false],["error","unknown call kind \"teleport\""],["ok","granted"],["error","unknown command \"no_such_command\""],"object"]' ]]; then
    not_ok "$name" "$result"
  else
    ok "$name"
  fi

  name="the page loads with its style sheet, and inline script stays blocked"
  file=$(script page "
    const rules = [...document.styleSheets].filter((s) => s.href).map((s) => s.cssRules.length);
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(inline);
    await new Promise((r) => setTimeout(r, 100));
    return [rules.length > 0 && rules.every((n) => n > 0), window.__inlineRan === true,
            getComputedStyle(document.body).fontFamily.includes('system-ui')];")
  if ! call page main "$file"; then
    not_ok "$name" "$result"
  elif [[ "$result" != '[true,false,true]' ]]; then
    not_ok "$name" "[styles applied, inline script ran, page font] = $result"
  else
    ok "$name"
  fi

  name="event payloads arrive intact and run nothing"
  file=$(script record "
    window.__seen = [];
    const deliver = window.__pn.event;
    window.__pn.event = (n, p) => { window.__seen.push([n, p, document.visibilityState]); return deliver(n, p); };
    return true;")
  for window in main overlay annotator toast; do call "rec-$window" "$window" "$file" >/dev/null; done
  file=$(script inject "
    const nasty = '\"\\'</script><script>alert(1)</script>\\u2028\${alert(2)}\");alert(3);//';
    window.__nasty = nasty;
    const r = await window.webkit.messageHandlers.pn.postMessage(
      {id: 9, window: 'overlay', kind: 'invoke', name: 'show_toast', args: {state: nasty}});
    return [r.ok, r.value];")
  call 2 overlay "$file"
  local shown=$result
  file=$(script seen "
    for (let i = 0; i < 50 && !window.__seen.some((e) => e[0] === 'toast-state'); i++)
      await new Promise((r) => setTimeout(r, 50));
    const nasty = '\"\\'</script><script>alert(1)</script>\\u2028\${alert(2)}\");alert(3);//';
    const got = window.__seen.filter((e) => e[0] === 'toast-state').map((e) => e[1]);
    return got.length === 1 && got[0] === nasty;")
  local intact=yes
  for window in main annotator toast; do
    call "seen-$window" "$window" "$file" && [[ "$result" == true ]] || intact="no ($window: $result)"
  done
  if [[ "$shown" != '[true,true]' ]]; then
    not_ok "$name" "show_toast answered $shown"
  elif [[ "$intact" != yes ]]; then
    not_ok "$name" "payload changed: $intact"
  elif grep -q '^dialog ' "$out"; then
    not_ok "$name" "script ran: $(grep '^dialog ' "$out" | head -3)"
  else
    ok "$name"
  fi

  name="the clipboard takes a link"
  file=$(script clipboard "
    const r = await window.webkit.messageHandlers.pn.postMessage(
      {id: 1, window: 'overlay', kind: 'shell', name: 'clipboard.writeText', args: {text: 'https://links.example/a?b=1'}});
    return [r.ok, r.value];")
  if ! call clip overlay "$file" || [[ "$result" != '[true,null]' ]]; then
    not_ok "$name" "$result"
  elif [[ "$(xclip -o -selection clipboard 2>&1)" != 'https://links.example/a?b=1' ]]; then
    not_ok "$name" "the clipboard holds: $(xclip -o -selection clipboard 2>&1)"
  else
    ok "$name"
  fi

  name="the capture scheme serves captures and refuses everything else"
  local png=iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==
  echo "$png" | base64 -d >"$captures/cap-1.png"
  echo "$png" | base64 -d >"$profile/outside.png"
  echo "$png" | base64 -d >"$captures/notes.txt"
  ln -s "$profile/outside.png" "$captures/cap-link.png"
  file=$(script capture-scheme "
    const loadUrl = (url) => new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve('load');
      img.onerror = () => resolve('error');
      img.src = url;
    });
    const load = (path) => loadUrl('pixelnook-capture://localhost' + encodeURI(path));
    const dir = '$captures';
    return [
      await load(dir + '/cap-1.png'),
      await load(dir + '/../../../outside.png'),
      await loadUrl('pixelnook-capture://localhost' + encodeURI(dir) + '/%2e%2e/%2e%2e/%2e%2e/outside.png'),
      await load('$profile/outside.png'),
      await load(dir + '/cap-link.png'),
      await load(dir + '/notes.txt'),
      await load(dir + '/missing.png'),
    ];")
  if ! call 3 annotator "$file"; then
    not_ok "$name" "$result"
  elif [[ "$result" != '["load","error","error","error","error","error","error"]' ]]; then
    not_ok "$name" "$result"
  else
    ok "$name"
  fi
  stop
}

test_toast_and_navigation() {
  new_profile toast
  mkdir -p "$data_dir"
  echo '{"hosting": "pixelnook"}' >"$data_dir/config.json"
  start "$driver"
  local name="the toast goes 16 pixels from the corner of the work area under the pointer"
  if ! wait_for 20 grep -qsx ready "$out"; then not_ok "$name" "the program did not start"; stop; return; fi
  xdotool mousemove 2000 500
  local file
  file=$(script toast "
    for (let i = 0; i < 100 && !window.__pn; i++) await new Promise((r) => setTimeout(r, 50));
    const post = async (m) => {
      const r = await window.webkit.messageHandlers.pn.postMessage(m);
      return r.ok ? ['ok', r.value] : ['error', r.error];
    };
    return [
      await post({id: 1, window: 'overlay', kind: 'invoke', name: 'hide_toast', args: {}}),
      await post({id: 2, window: 'overlay', kind: 'invoke', name: 'show_toast', args: {state: 'copied'}}),
    ];")
  if ! call 1 overlay "$file" || [[ "$result" != '[["ok",false],["ok",true]]' ]]; then
    not_ok "$name" "$result"
  else
    local toast="" geometry=""
    wait_for 10 bash -c "xdotool search --all --onlyvisible --pid $app_pid --name '^PixelNook\$' | grep -q ." 
    for w in $(visible_titled PixelNook); do
      geometry=$(xdotool getwindowgeometry "$w")
      [[ "$geometry" == *"420x88"* ]] && toast=$w
    done
    # 2560 - 420 - 16 across, (1024 - 40) - 88 - 16 down.
    if [[ -z "$toast" ]]; then
      not_ok "$name" "no visible 420x88 window: $geometry"
    elif ! wait_for 5 bash -c "xdotool getwindowgeometry $toast | grep -q 'Position: 2124,880 '"; then
      not_ok "$name" "$(xdotool getwindowgeometry "$toast" | tr '\n' ' ')"
    else
      ok "$name"
    fi
  fi

  name="hide_toast answers whether the toast was visible"
  file=$(script hide "
    const post = async (m) => {
      const r = await window.webkit.messageHandlers.pn.postMessage(m);
      return r.ok ? ['ok', r.value] : ['error', r.error];
    };
    return [
      await post({id: 1, window: 'overlay', kind: 'invoke', name: 'hide_toast', args: {}}),
      await post({id: 2, window: 'overlay', kind: 'invoke', name: 'hide_toast', args: {}}),
    ];")
  if ! call 2 overlay "$file" || [[ "$result" != '[["ok",true],["ok",false]]' ]]; then
    not_ok "$name" "$result"
  elif ! wait_for 5 bash -c "[[ \$(xdotool search --all --onlyvisible --pid $app_pid --name . | wc -l) -eq 0 ]]"; then
    not_ok "$name" "a window is still visible"
  else
    ok "$name"
  fi

  name="\"navigate\" reaches the page before main is shown"
  file=$(script record-main "
    window.__seen = [];
    const deliver = window.__pn.event;
    window.__pn.event = (n, p) => { window.__seen.push([n, p, document.visibilityState]); return deliver(n, p); };
    return document.visibilityState;")
  call 3 main "$file"
  local before=$result
  file=$(script account "
    const r = await window.webkit.messageHandlers.pn.postMessage(
      {id: 1, window: 'toast', kind: 'invoke', name: 'open_account_settings', args: {}});
    return [r.ok, r.value];")
  call 4 toast "$file"
  local opened=$result
  file=$(script navigated "
    for (let i = 0; i < 50 && !window.__seen.some((e) => e[0] === 'navigate'); i++)
      await new Promise((r) => setTimeout(r, 50));
    return window.__seen.filter((e) => e[0] === 'navigate');")
  call 5 main "$file"
  if [[ "$before" != '"hidden"' || "$opened" != '[true,null]' ]]; then
    not_ok "$name" "before: $before, answer: $opened"
  elif [[ "$result" != '[["navigate","account","hidden"]]' ]]; then
    not_ok "$name" "the page saw $result"
  elif ! wait_for 10 bash -c "xdotool search --all --onlyvisible --pid $app_pid --name '^PixelNook Settings\$' | grep -q ."; then
    not_ok "$name" "main was not shown (as \"PixelNook Settings\")"
  else
    ok "$name"
  fi

  name="the pages come back when the web process dies"
  local web
  web=$(pgrep -P "$app_pid" -f WebKitWebProcess | head -1)
  if [[ -z "$web" ]]; then
    not_ok "$name" "no web process child of $app_pid: $(pgrep -P "$app_pid" -a)"
  else
    kill -KILL "$web"
    file=$(script alive "
      for (let i = 0; i < 100 && !window.__pn; i++) await new Promise((r) => setTimeout(r, 50));
      const r = await window.webkit.messageHandlers.pn.postMessage(
        {id: 1, window: 'main', kind: 'invoke', name: 'is_first_run', args: {}});
      return [r.ok, r.value];")
    local answered=""
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
      if call "alive-$attempt" main "$file" && [[ "$result" == '[true,false]' ]]; then
        answered=yes
        break
      fi
      sleep 0.5
    done
    if [[ -n "$answered" ]] && alive; then ok "$name"; else not_ok "$name" "$result"; fi
  fi
  stop
}

test_guest_window() {
  new_profile guest
  mkdir -p "$data_dir"
  echo '{"hosting": "pixelnook"}' >"$data_dir/config.json"
  node "$here/guest_server.js" >"$profile/server.out" 2>&1 &
  pids+=($!)
  wait_for 10 grep -qs . "$profile/server.out"
  local port
  port=$(head -1 "$profile/server.out")
  start "$driver"
  local name="the security-check window asks about every navigation and reports its end"
  if ! wait_for 20 grep -qsx ready "$out"; then not_ok "$name" "the program did not start"; stop; return; fi
  local base="http://127.0.0.1:$port"
  echo "guest $base/guest" >&7
  if ! wait_for 20 grep -qsx "guest-nav https://elsewhere.invalid/x" "$out"; then
    not_ok "$name" "$(grep '^guest' "$out" | tr '\n' ' ')"
    stop
    return
  fi
  local asked
  asked=$(grep '^guest-nav ' "$out" | tr '\n' ' ')
  local window
  window=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^PixelNook$' | head -1)
  [[ -n "$window" ]] && xdotool windowactivate --sync "$window" >/dev/null 2>&1 && xdotool key alt+F4
  if [[ "$asked" != "guest-nav $base/guest guest-nav $base/guest/next guest-nav https://elsewhere.invalid/x " ]]; then
    not_ok "$name" "asked: $asked"
  elif [[ -z "$window" ]]; then
    not_ok "$name" "no visible window"
  elif ! wait_for 10 grep -qsx guest-closed "$out"; then
    not_ok "$name" "closing the window was not reported"
  elif ! alive; then
    not_ok "$name" "the program ended"
  else
    ok "$name"
  fi
  stop
}

test_open_url() {
  new_profile browser
  mkdir -p "$data_dir" "$profile/data/applications"
  echo '{"hosting": "pixelnook", "relay_url": "http://127.0.0.1:9"}' >"$data_dir/config.json"
  # The default browser of this profile writes what it was given and its
  # environment to files.
  printf '#!/bin/sh\necho "$1" >"%s"\nenv >"%s"\n' "$profile/opened" "$profile/browser.env" \
    >"$profile/browser"
  chmod +x "$profile/browser"
  printf '[Desktop Entry]\nType=Application\nName=Browser\nExec=%s %%u\nMimeType=x-scheme-handler/http;\n' \
    "$profile/browser" >"$profile/data/applications/pn-browser.desktop"
  printf '[Default Applications]\nx-scheme-handler/http=pn-browser.desktop\n' >"$profile/config/mimeapps.list"
  start "$driver"
  local name="openUrl opens an allowed address in the browser, without the drawing settings"
  if ! wait_for 20 grep -qsx ready "$out"; then not_ok "$name" "the program did not start"; stop; return; fi
  local file
  file=$(script open "
    const post = async (url) => {
      const r = await window.webkit.messageHandlers.pn.postMessage(
        {id: 1, window: 'main', kind: 'shell', name: 'openUrl', args: {url}});
      return r.ok ? 'ok' : r.error;
    };
    return [await post('http://127.0.0.1:9/account/'), await post('http://127.0.0.1:9/other')];")
  if ! call open main "$file"; then
    not_ok "$name" "$result"
  elif [[ "$result" != '["ok","address not allowed: http://127.0.0.1:9/other"]' ]]; then
    not_ok "$name" "answers: $result"
  elif ! wait_for 10 test -s "$profile/browser.env"; then
    not_ok "$name" "the browser did not start"
  elif [[ "$(cat "$profile/opened")" != "http://127.0.0.1:9/account/" ]]; then
    not_ok "$name" "the browser got $(cat "$profile/opened")"
  elif grep -E '^(GDK_GL|JSC_useJIT|WEBKIT_DISABLE_DMABUF_RENDERER|WEBKIT_WEB_RENDER_DEVICE_FILE)=' \
    "$profile/browser.env"; then
    not_ok "$name" "the browser inherited the settings above"
  else
    ok "$name"
  fi
  stop
}

test_fresh_profile_shows_main
test_hosting_profile_shows_nothing
test_bridge
test_toast_and_navigation
test_guest_window
test_open_url

echo "$passed passed, $failed failed"
((failed == 0))
