#!/usr/bin/env bash
# Idle memory of the desktop program: starts build/pixelnook on a private X
# display and session bus with a fresh profile on the hosting service (so no
# window shows), waits until it is resident and has settled, then adds up RSS
# and PSS over the whole process tree (the program and every WebKit child).
#
#   bench/memory/measure.sh [seconds to settle, default 8]
set -uo pipefail

if [[ -z "${PN_BENCH_BUS:-}" ]]; then
  PN_BENCH_BUS=1 exec dbus-run-session -- "$0" "$@"
fi

top=$(cd "$(dirname "$0")/../.." && pwd)
app="${PN_BUILD_DIR:-$top/build}/pixelnook"
settle=${1:-8}
[[ -x "$app" ]] || { echo "build $app first"; exit 1; }

work=$(mktemp -d /tmp/pn-memory.XXXXXX)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

display=""
for n in $(seq 181 250); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

mkdir -p "$work/config/PixelNook"
echo '{"hosting": "pixelnook"}' >"$work/config/PixelNook/config.json"
HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" \
  "$app" 2>"$work/stderr.log" &
app_pid=$!
pids+=("$app_pid")
for _ in $(seq 200); do grep -q "tray ready" "$work/stderr.log" && break; sleep 0.1; done
sleep "$settle"

# The program and all its descendants.
tree() {
  local pid=$1
  echo "$pid"
  for child in $(pgrep -P "$pid"); do tree "$child"; done
}
rss=0
pss=0
printf '%-8s %-28s %10s %10s\n' PID PROCESS RSS_KB PSS_KB
for pid in $(tree "$app_pid"); do
  [[ -r /proc/$pid/smaps_rollup ]] || continue
  r=$(awk '/^Rss:/ {print $2}' "/proc/$pid/smaps_rollup")
  p=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
  printf '%-8s %-28s %10s %10s\n' "$pid" "$(tr -d '\0' <"/proc/$pid/comm")" "$r" "$p"
  rss=$((rss + r))
  pss=$((pss + p))
done
echo "total: RSS $((rss / 1024)) MB, PSS $((pss / 1024)) MB"
