#!/usr/bin/env bash
# Remakes resources/screenshots/rate-curves.png, the README's picture of
# kalvimo-compare's rate-quality curves: the sample sets of
# scripts/make-rate-samples.sh, the curves of the report's "Rate and quality" section alone
# as headless Chromium shows it. Needs a built kalvimo-compare.
set -euo pipefail
script="scripts/rate-screenshot.sh"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KALVIMO_BUILD_DIR:-$root/build}"
tool="$build/batch/kalvimo-compare"
[ -x "$tool" ] || { echo "$script: $tool is missing; build it with scripts/build.sh first." >&2; exit 1; }
"$root/scripts/make-rate-samples.sh" >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$root/samples/rates" && "$tool" source.mkv --set x264=x264 --set mpeg4=mpeg4 --psnr --worst 0 \
    --report "$work/report.html" >/dev/null 2>&1)
# The page's head, then the curves of its "Rate and quality" section.
awk '/<body>/ { print; head = 1; next } !head { print } /<h3>Curves<\/h3>/ { on = 1 } /<h2>Per frame<\/h2>/ { on = 0 } on { print }
     END { print "</body></html>" }' "$work/report.html" >"$work/rates.html"
chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/profile" --hide-scrollbars \
    --window-size=1040,1080 --screenshot="$root/resources/screenshots/rate-curves.png" "file://$work/rates.html" 2>/dev/null
echo "Made $root/resources/screenshots/rate-curves.png"
