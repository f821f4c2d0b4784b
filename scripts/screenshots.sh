#!/usr/bin/env bash
# Remakes the README's screenshots (resources/screenshots/) from the real
# windows under Xvfb, with the sample clips.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KALVIMO_BUILD_DIR:-$root/build}"
# The windows are drawn by a tool that is built with the tests.
KALVIMO_BUILD_TARGET="window_screenshots kalvimo-compare" "$root/scripts/build.sh" -DBUILD_TESTING=ON
"$root/scripts/make-samples.sh" >/dev/null
mkdir -p "$root/resources/screenshots"
# The open dialog shows the clips' folder: a neutral one, not this checkout's.
shown="$(mktemp -d)"
ln -s "$root/samples" "$shown/samples"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/window_screenshots" "$root/resources/screenshots" \
    "$shown/samples/source.mpg" "$shown/samples/encoding-poor.avi"
rm -rf "$shown"

# A report of kalvimo-compare on the sample clips, as headless Chromium shows
# its top: the clips, the ranking and the first plots.
report_dir="$(mktemp -d)"
(cd "$root/samples" && "$build/batch/kalvimo-compare" source.mpg encoding-good.avi encoding-poor.avi \
    --psnr --ssim --report "$report_dir/report.html" >/dev/null)
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$report_dir/profile" --hide-scrollbars \
    --window-size=1300,1400 --screenshot="$root/resources/screenshots/report.png" "file://$report_dir/report.html" 2>/dev/null
rm -rf "$report_dir"
ls "$root/resources/screenshots"
