#!/usr/bin/env bash
# The PNG encode of the Windows build (zlib: ISA-L is not built for Windows),
# run under wine in a throw-away prefix: the benchmark desktop at 1920x1080
# and 3840x2160, converted and filtered, deflated and encoded whole.
#
#   bench/capture/run_windows.sh      (ROUNDS=15 by default; make windows first)
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
program=$top/build-windows/encode_timing.exe
[[ -f "$program" ]] || { echo "capture bench: $program is not built (make windows)"; exit 1; }
echo "-- Windows build under wine ($(/usr/lib/wine/wine64 --version 2>/dev/null || wine --version 2>/dev/null)), zlib"
"$top/tests/windows/wine_run.sh" "$program" "${ROUNDS:-15}" | tr -d '\r'
