#!/usr/bin/env bash
# The whole road on a headless desktop: a real capture becomes a real link,
# the link serves exactly the captured pixels, and Delete takes it back.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tests/road/lib.sh"
source "$top/tests/road/steps.sh"
trap road_stop EXIT

road_init
step "starting a headless desktop (Xvfb, openbox, two windows)"
road_start_display || exit 1
step "starting the hosting service on loopback"
road_start_service || exit 1
printf 'hosting service: %s\n' "$ROAD_BASE"
road_write_config
step "starting PixelNook in a fresh profile"
road_start_app || exit 1
if road_main; then
  step "demo passed"
  exit 0
fi
echo "--- app log" >&2; tail -40 "$ROAD_DIR/app.log" >&2
echo "--- service log" >&2; tail -20 "$ROAD_DIR/service.log" >&2
step "demo FAILED"
exit 1
