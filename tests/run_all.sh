#!/usr/bin/env bash
# Runs every suite: C++ unit and integration tests (ctest), the page's tests,
# and the end-to-end tests under Xvfb. Fails when any suite fails.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
failed=()

echo "== C++ tests (ctest)"
ctest --preset default -j2 || failed+=(ctest)

if [[ -f ui/package.json ]]; then
  echo "== page tests"
  (cd ui && npm test --silent) || failed+=(ui)
fi

if [[ -x tests/e2e/run.sh ]]; then
  echo "== end-to-end tests"
  tests/e2e/run.sh || failed+=(e2e)
fi

if [[ -x tests/overlay_e2e/run.sh ]]; then
  echo "== overlay and toast on screen (with and without a compositor)"
  tests/overlay_e2e/run.sh || failed+=(overlay_e2e)
fi

if [[ -x tests/windows/run.sh && -f build-windows/build.ninja ]]; then
  echo "== the back end as Windows programs under wine"
  tests/windows/run.sh || failed+=(windows)
fi

if [[ -x tests/road/run.sh ]]; then
  echo "== road tests (the app end to end)"
  tests/road/run.sh || failed+=(road)
fi

if ((${#failed[@]})); then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
