# Shared by the end-to-end scripts: the processes they start (ended in reverse
# order on exit), waiting for a condition, and the tally of results.
# Set `work` (a scratch folder, removed at the end) before sourcing; a script
# may define `failure_context` to print what helps after a failed test.

pids=()
passed=0
failed=0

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
