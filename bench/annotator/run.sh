#!/usr/bin/env bash
# The annotator in Debian's Chromium: frame times of a pen stroke and export
# time on a 4K capture, then which blur radius hides text from OCR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ui=$here/../../ui
[[ -f $ui/dist/index.html ]] || (cd "$ui" && npm run --silent build -- --logLevel warn)
node "$here/draw_export.mjs" "${1:-5}"
if command -v tesseract >/dev/null; then
  node "$here/blur_ocr.mjs"
else
  echo "tesseract is not installed: the blur measurement is skipped"
fi
