#!/usr/bin/env bash
# Whole-process comparison: a full-screen capture to an RGBA PNG file by
# `pnctl capture_full_screen`, `scrot` and `maim`, taking turns on the same
# Xvfb screen showing the benchmark desktop (text, flat UI, a photo), at
# 1920x1080 and 3840x2160. Prints each program's median wall time, its ratio
# to scrot's, its file size, and whether every file decodes to exactly the
# pixels on the screen.
#
#   bench/capture/run.sh            (ROUNDS=15 by default; BUILD=build)
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$top/build}
rounds=${ROUNDS:-15}

for tool in Xvfb scrot maim; do
  command -v "$tool" >/dev/null || { echo "capture bench: $tool is not installed (make setup)"; exit 1; }
done
for bin in pnctl capture_bench_tool; do
  [[ -x "$build/$bin" ]] || { echo "capture bench: $build/$bin is not built"; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=""
painter_pid=""
cleanup() {
  [[ -n "$painter_pid" ]] && kill "$painter_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

free_display() {
  local n
  for n in $(seq $((200 + $$ % 300)) 999); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || { echo "$n"; return; }
  done
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

status=0
for size in 1920x1080 3840x2160; do
  width=${size%x*}
  height=${size#*x}
  n=$(free_display)
  Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.05; done
  export DISPLAY=":$n"
  "$build/capture_bench_tool" paint "$width" "$height" >"$work/painter.out" &
  painter_pid=$!
  for _ in $(seq 200); do grep -q ready "$work/painter.out" 2>/dev/null && break; sleep 0.05; done

  export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
  : >"$work/pnctl.ms"; : >"$work/scrot.ms"; : >"$work/maim.ms"
  for _ in $(seq "$rounds"); do
    rm -f "$work"/cache/com.pixelnook.app/captures/*.png
    start=$EPOCHREALTIME
    path=$("$build/pnctl" capture_full_screen '{"x":0,"y":0}')
    end=$EPOCHREALTIME
    echo "$start $end" | awk '{ printf "%.2f\n", ($2 - $1) * 1000 }' >>"$work/pnctl.ms"
    path=${path//\"/}
    cp "$path" "$work/pnctl.png"

    start=$EPOCHREALTIME
    scrot -o "$work/scrot.png"
    end=$EPOCHREALTIME
    echo "$start $end" | awk '{ printf "%.2f\n", ($2 - $1) * 1000 }' >>"$work/scrot.ms"

    start=$EPOCHREALTIME
    maim -u "$work/maim.png"
    end=$EPOCHREALTIME
    echo "$start $end" | awk '{ printf "%.2f\n", ($2 - $1) * 1000 }' >>"$work/maim.ms"
  done

  scrot_ms=$(median <"$work/scrot.ms")
  echo "-- $size, $rounds rounds taking turns, median wall time of the whole process"
  printf '%-8s %10s %8s %12s %12s\n' program ms ratio bytes "vs scrot"
  for tool in pnctl scrot maim; do
    ms=$(median <"$work/$tool.ms")
    bytes=$(stat -c %s "$work/$tool.png")
    scrot_bytes=$(stat -c %s "$work/scrot.png")
    awk -v t="$tool" -v ms="$ms" -v s="$scrot_ms" -v b="$bytes" -v sb="$scrot_bytes" \
      'BEGIN { printf "%-8s %10.1f %8.2f %12d %11.0f%%\n", t, ms, ms / s, b, 100 * b / sb }'
  done
  "$build/capture_bench_tool" compare "$width" "$height" \
    "$work/pnctl.png" "$work/scrot.png" "$work/maim.png" | sed "s|$work/||" || status=1

  if [[ -x "$build/bench_capture" ]]; then
    "$build/bench_capture" --benchmark_min_time=0.2 --benchmark_filter="BM_Grab/$width/" 2>/dev/null |
      grep '^BM_'
  fi

  kill "$painter_pid" 2>/dev/null; wait "$painter_pid" 2>/dev/null; painter_pid=""
  kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; xvfb_pid=""
done

if [[ -x "$build/bench_capture" ]]; then
  echo "-- steps (Google Benchmark): convert and filter, deflate alone, whole encodes"
  unset DISPLAY
  "$build/bench_capture" --benchmark_min_time=0.2 --benchmark_filter=-BM_Grab 2>/dev/null
fi
exit $status
