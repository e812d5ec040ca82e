#!/usr/bin/env bash
# Runs pixelnook-hosting as its own process on a temporary data folder and
# measures it with pixelnook-hosting-bench: throughput at 8 and 64
# connections, a link fetch and an upload while 200 idle and 50 dripping
# connections are held open, and one 200 MB header block with the service's
# memory before and after. Then wrk, an event-driven load generator that
# leaves the service more of the two cores than the benchmark's own threads
# do: uploads and link fetches for 10 s each at 8 and 64 connections.
#
#   bench/service/run.sh [SERVICE_BINARY]   (default build/pixelnook-hosting;
#                                            another binary measures another build)
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$top/build}
service=${1:-$build/pixelnook-hosting}
bench=$build/pixelnook-hosting-bench
for bin in "$service" "$bench"; do
  [[ -x "$bin" ]] || { echo "service bench: $bin is not built"; exit 1; }
done

data=$(mktemp -d)
log=$data/service.log
"$service" --listen 127.0.0.1:0 --data "$data/data" --guest-daily 1000000 --guest-rate 0 \
  --check-difficulty 8 2>"$log" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data"' EXIT
url=
for _ in $(seq 100); do
  url=$(grep -o 'listening on http://[0-9.:]*' "$log" | head -1 | sed 's/listening on //')
  [[ -n "$url" ]] && break
  sleep 0.1
done
[[ -n "$url" ]] || { echo "service bench: the service did not start"; cat "$log"; exit 1; }

status=0
echo "service: $service (pid $pid) at $url"
for clients in 8 64; do
  "$bench" --url "$url" --pid "$pid" --clients "$clients" || status=1
done
"$bench" --url "$url" --pid "$pid" --scenario slow --idle 200 --drip 50 --seconds 30 || status=1
"$bench" --url "$url" --pid "$pid" --scenario headers --header-mb 200 || status=1

if command -v wrk >/dev/null; then
  scripts=$top/bench/service/wrk
  prepared=$data/wrk
  "$bench" --url "$url" --scenario prepare --uploads 1000 --out "$prepared" || status=1
  for clients in 8 64; do
    for load in upload fetch; do
      if [[ $load == upload ]]; then args=("$prepared/capture.png" "$prepared/token"); else args=("$prepared/links"); fi
      echo "wrk: ${load/%h/he}s, $clients connections"
      # The last run's connections have closed (64 to an address at most).
      sleep 1
      wrk -t 2 -c "$clients" -d 10s --latency -s "$scripts/$load.lua" "$url" -- "${args[@]}" |
        grep -E 'Requests/sec|^ +(50|99)%|Non-2xx|Socket errors|requests in'
    done
  done
else
  echo "wrk is not installed (make setup installs it): its figures are left out"
fi
exit $status
