#!/usr/bin/env bash
# The history of an account with 500 links: service and back end together on
# the loopback address (see history_bench.cpp).
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$top/build}
bench=$build/pixelnook-history-bench
[[ -x "$bench" ]] || { echo "history bench: $bench is not built"; exit 1; }
"$bench" --links 500 --rounds 50 "$@"
