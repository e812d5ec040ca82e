#!/usr/bin/env bash
# The shared deployment on this machine, for the benchmark: PostgreSQL (a
# fresh cluster on a unix socket), s3rver (an S3-compatible object store, on
# loopback), three instances of pixelnook-hosting on both, and HAProxy in
# front of them. Everything lives in one temporary folder and ends with the
# script.
#
#   bench/service/cluster.sh [SERVICE_BINARY]   (default build/pixelnook-hosting)
#
# Runs pixelnook-hosting-bench through HAProxy at 8 and 64 connections.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$top/build}
service=${1:-$build/pixelnook-hosting}
bench=$build/pixelnook-hosting-bench
pg_bin=/usr/lib/postgresql/15/bin
s3rver=$top/tests/node_modules/s3rver/bin/s3rver.js
for need in "$service" "$bench" "$pg_bin/initdb"; do
  [[ -x "$need" ]] || { echo "cluster bench: $need is missing (make, make setup)"; exit 1; }
done
[[ -f "$s3rver" ]] || { echo "cluster bench: $s3rver is missing (make setup)"; exit 1; }
command -v haproxy >/dev/null || { echo "cluster bench: haproxy is missing (make setup)"; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
pids=()
as_postgres=()
# PostgreSQL refuses to run as root.
[[ $(id -u) -eq 0 ]] && as_postgres=(runuser -u nobody --)
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  "${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$work/pg/data" -m fast -w stop >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits for a "listening" line in a log and prints the port it names.
port_in_log() {
  local log=$1 pattern=$2 port=
  for _ in $(seq 300); do
    port=$(grep -oE "$pattern" "$log" 2>/dev/null | head -1 | grep -oE '[0-9]+$')
    [[ -n "$port" ]] && { echo "$port"; return 0; }
    sleep 0.1
  done
  return 1
}

mkdir -p "$work/pg"
[[ $(id -u) -eq 0 ]] && chown nobody "$work/pg"
"${as_postgres[@]}" "$pg_bin/initdb" -D "$work/pg/data" -U pn --auth=trust -E UTF8 \
  --no-instructions >"$work/initdb.log" 2>&1 || { cat "$work/initdb.log"; exit 1; }
"${as_postgres[@]}" "$pg_bin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w \
  -o "-k $work/pg -c listen_addresses='' -c max_connections=200" start >/dev/null ||
  { cat "$work/pg/server.log"; exit 1; }

node --openssl-legacy-provider "$s3rver" -d "$work/s3" -a 127.0.0.1 -p 0 --silent --configure-bucket pn \
  >"$work/s3rver.log" 2>&1 &
pids+=($!)
s3_port=$(port_in_log "$work/s3rver.log" 'listening on 127\.0\.0\.1:[0-9]+') ||
  { echo "cluster bench: s3rver did not start"; cat "$work/s3rver.log"; exit 1; }

export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_REGION=us-east-1
proxy_port=$(free_port)
base=http://127.0.0.1:$proxy_port
servers=
for i in 0 1 2; do
  "$service" --listen 127.0.0.1:0 --data "$work/instance$i" --base-url "$base" \
    --database "postgresql://pn@/postgres?host=$work/pg" \
    --blobs "s3://pn?endpoint=http://127.0.0.1:$s3_port" \
    --trust-forwarded-for --guest-daily 1000000 --guest-rate 0 --check-difficulty 8 \
    2>"$work/instance$i.log" &
  pids+=($!)
  port=$(port_in_log "$work/instance$i.log" 'listening on http://127\.0\.0\.1:[0-9]+') ||
    { echo "cluster bench: instance $i did not start"; cat "$work/instance$i.log"; exit 1; }
  servers+="  server i$i 127.0.0.1:$port check inter 1s"$'\n'
done

cat >"$work/haproxy.cfg" <<CONFIG
global
  maxconn 4000
defaults
  mode http
  timeout connect 2s
  timeout client 60s
  timeout server 60s
  timeout check 5s
  retries 3
  option redispatch
  retry-on conn-failure
frontend web
  bind 127.0.0.1:$proxy_port
  option forwardfor
  default_backend instances
backend instances
  balance roundrobin
  option httpchk GET /guest/challenge
$servers
CONFIG
haproxy -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  curl -sf -o /dev/null "$base/guest/challenge" && break
  sleep 0.1
done

cpu_seconds() {  # user + system time of the given processes, in seconds
  local total=0 pid
  for pid in "$@"; do
    read -r -a stat <"/proc/$pid/stat" || continue
    total=$((total + stat[13] + stat[14]))
  done
  echo "$((total / $(getconf CLK_TCK)))"
}

status=0
echo "three instances on PostgreSQL and s3rver behind HAProxy at $base"
for clients in 8 64; do
  "$bench" --url "$base" --clients "$clients" || status=1
done
# Where the time went: PostgreSQL's processes are the children of its
# postmaster, whose pid heads postmaster.pid.
postmaster=$(head -1 "$work/pg/data/postmaster.pid")
echo "CPU seconds: instances $(cpu_seconds "${pids[1]}" "${pids[2]}" "${pids[3]}")," \
  "s3rver $(cpu_seconds "${pids[0]}"), HAProxy $(cpu_seconds "${pids[4]}")," \
  "PostgreSQL $(cpu_seconds "$postmaster" $(pgrep -P "$postmaster"))"
exit $status
