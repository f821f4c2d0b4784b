#!/usr/bin/env bash
# The real program under Xvfb, started with two clips: it opens them at
# start, and the caption the window system reads is exactly
# "Kalvimo 1.2 [CLIP1] [CLIP2]", nothing appended.
#   window_caption_test.sh PATH_TO_KALVIMO
set -u
program="$1"
fail() { echo "FAIL: $*"; exit 1; }
folder="$(mktemp -d)"
trap 'rm -rf "$folder"; [ -n "${app:-}" ] && kill -9 $app 2>/dev/null; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null' EXIT

for clip in a b; do
    ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=size=64x48:rate=25" -frames:v 10 -c:v ffv1 "$folder/$clip.avi" \
        || fail "ffmpeg could not make a clip"
done

# shellcheck source=xvfb.sh
. "$(dirname "$0")/xvfb.sh"
start_xvfb 1024 768

DISPLAY=$display QT_QPA_PLATFORM=xcb "$program" "$folder/a.avi" "$folder/b.avi" & app=$!
win=$(DISPLAY=$display timeout 20 xdotool search --sync --onlyvisible --name '^Kalvimo 1\.2 \[' | head -n 1)
[ -n "$win" ] || fail "no window with both clips"
sleep 0.5
name=$(DISPLAY=$display xdotool getwindowname "$win")
expected="Kalvimo 1.2 [$folder/a.avi] [$folder/b.avi]"
[ "$name" = "$expected" ] || fail "the caption reads '$name', not '$expected'"
echo "PASS"
