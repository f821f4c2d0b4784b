#!/usr/bin/env bash
# Remakes the README's screenshots (resources/screenshots/) from the real
# windows under Xvfb, with the sample clips.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KALVIMO_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
"$root/scripts/make-samples.sh" >/dev/null
mkdir -p "$root/resources/screenshots"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/window_screenshots" "$root/resources/screenshots" \
    "$root/samples/source.mpg" "$root/samples/encoding-poor.avi"
ls "$root/resources/screenshots"
