#!/usr/bin/env bash
# Runs a Windows program of the cross build under wine: the test programs
# (ctest names this as the build's emulator) and pnctl.exe. The prefix and the
# display come from the caller (tests/windows/run.sh makes a fresh prefix and
# an Xvfb display for each run); without a prefix, a fresh one is made in a
# temporary folder and removed afterwards.
set -uo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
own_prefix=""
if [[ -z "${WINEPREFIX:-}" ]]; then
  own_prefix=$(mktemp -d "${TMPDIR:-/tmp}/pn-wine-XXXXXX")
  export WINEPREFIX=$own_prefix
fi
wine=$(command -v wine64 || { [[ -x /usr/lib/wine/wine64 ]] && echo /usr/lib/wine/wine64; } || command -v wine || true)
[[ -n "$wine" ]] || { echo "wine is not installed (make setup)" >&2; exit 2; }
"$wine" "$@"
status=$?
if [[ -n "$own_prefix" ]]; then
  wineserver -k 2>/dev/null || true
  rm -rf "$own_prefix"
fi
exit $status
