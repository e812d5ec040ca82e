#!/usr/bin/env bash
# Runs every benchmark area's run.sh in turn (each prints its own results).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
status=0
for script in "$top"/bench/*/run.sh; do
  [[ -x "$script" ]] || continue
  echo "== $(basename "$(dirname "$script")")"
  "$script" || status=1
done
exit $status
