# Shared by the end-to-end scripts: the processes they start (ended in reverse
# order on exit), waiting for a condition, and the tally of results.
# Set `work` (a scratch folder, removed at the end) before using them, or call
# e2e_desktop_begin; a script
# may define `failure_context` to print what helps after a failed test.

pids=()
passed=0
failed=0

# e2e_desktop_begin NAME TOOL... -- SCRIPT ARG...: skips the script (77)
# unless every TOOL is installed, runs SCRIPT again inside a session bus of
# its own (ended with the tests), and there sets `work` to a scratch folder
# /tmp/pn-NAME.XXXXXX that is removed on exit with every process started.
e2e_desktop_begin() {
  local name=$1
  shift
  while [[ $# -gt 0 && $1 != -- ]]; do
    if ! command -v "$1" >/dev/null; then
      echo "skipped: $1 is not installed"
      exit 77
    fi
    shift
  done
  shift
  if [[ -z "${PN_E2E_OWN_BUS:-}" ]]; then
    PN_E2E_OWN_BUS=1 exec dbus-run-session -- bash "$@"
  fi
  work=$(mktemp -d "/tmp/pn-$name.XXXXXX")
  trap e2e_cleanup EXIT
}

# Ends every process started, newest first, and removes the scratch folder.
e2e_cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null
  done
  rm -rf "$work"
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS >= deadline)) && return 1
    sleep 0.1
  done
}

ok() {
  echo "ok - $1"
  passed=$((passed + 1))
}

not_ok() {
  echo "not ok - $1: $2"
  failed=$((failed + 1))
  if declare -F failure_context >/dev/null; then failure_context; fi
}

# xdotool reports windows that vanish while it looks at them as X errors;
# they say nothing about the program. Puts a quiet one first on PATH.
e2e_quiet_xdotool() {
  mkdir -p "$work/bin"
  printf '#!/bin/sh\nexec %s "$@" 2>/dev/null\n' "$(command -v xdotool)" >"$work/bin/xdotool"
  chmod +x "$work/bin/xdotool"
  export PATH="$work/bin:$PATH"
}

# Starts Xvfb with a screen of $3 (WIDTHxHEIGHT) on the first free display
# from $1 to $2 and exports DISPLAY. Fails with the reason in E2E_REASON.
e2e_start_xvfb() {
  local n display=""
  for n in $(seq "$1" "$2"); do
    if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
      display=":$n"
      break
    fi
  done
  [[ -n "$display" ]] || { E2E_REASON="no free display"; return 1; }
  Xvfb "$display" -screen 0 "$3x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY="$display"
  wait_for 10 xdpyinfo >/dev/null 2>&1 || { E2E_REASON="Xvfb did not start"; return 1; }
}
