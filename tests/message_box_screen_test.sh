#!/usr/bin/env bash
# The message boxes on real screens of 1024 x 768 and 800 x 600 under Xvfb:
# the widget test that a box naming a long path fits its screen, with the
# text whole, run on each.
#   message_box_screen_test.sh PATH_TO_GUI_TESTS
set -u
tests="$1"
fail() { echo "FAIL: $*"; exit 1; }
# shellcheck source=xvfb.sh
. "$(dirname "$0")/xvfb.sh"
log="$(mktemp)"
trap 'rm -f "$log"; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null' EXIT
for screen in "1024 768" "800 600"; do
    # shellcheck disable=SC2086 # width and height
    start_xvfb $screen
    DISPLAY=$display QT_QPA_PLATFORM=xcb "$tests" --gtest_filter=MessageBoxes.FitTheScreenTheyAreShownOn >"$log" 2>&1 ||
        { cat "$log"; fail "a message box did not fit a screen of ${screen/ / x }"; }
    grep -q '\[  PASSED  \] 1 test' "$log" || { cat "$log"; fail "the test did not run"; }
    kill $xvfb
    wait $xvfb 2>/dev/null
    xvfb=""
done
