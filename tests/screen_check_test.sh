#!/usr/bin/env bash
# The real program under Xvfb: on a primary screen exactly 640 pixels wide it
# says so and ends by itself with code 0 once the message is closed; on an
# 800 pixel screen it starts, and "Выход" ends it with code 0.
#   screen_check_test.sh PATH_TO_KALVIMO
set -u
program="$1"
fail() { echo "FAIL: $*"; exit 1; }

# shellcheck source=xvfb.sh
. "$(dirname "$0")/xvfb.sh"
run_on_screen() { start_xvfb "$@"; } # width height -> sets $display and $xvfb

wait_exit() { # pid seconds -> exit code, or fails on timeout
    for _ in $(seq $(($2 * 10))); do
        if ! kill -0 "$1" 2>/dev/null; then wait "$1"; return $?; fi
        sleep 0.1
    done
    kill -9 "$1"; fail "the program did not end within $2 s"
}

# 640 pixels: the message, then the end.
run_on_screen 640 480
DISPLAY=$display QT_QPA_PLATFORM=xcb "$program" & app=$!
box=$(DISPLAY=$display timeout 20 xdotool search --sync --onlyvisible --name '^Kalvimo 1.2$' | head -n 1)
[ -n "$box" ] || { kill -9 $app; kill $xvfb; fail "no message box on the 640 pixel screen"; }
sleep 0.5
kill -0 $app 2>/dev/null || fail "the program ended before the message was closed"
DISPLAY=$display xdotool windowactivate --sync "$box" >/dev/null 2>&1 || DISPLAY=$display xdotool windowfocus --sync "$box"
DISPLAY=$display xdotool key --window "$box" Return
wait_exit $app 20; code=$?
kill $xvfb
[ $code -eq 0 ] || fail "exit code $code on the 640 pixel screen"

# 800 pixels: the window, then "Выход".
run_on_screen 800 600
DISPLAY=$display QT_QPA_PLATFORM=xcb "$program" & app=$!
win=$(DISPLAY=$display timeout 20 xdotool search --sync --onlyvisible --name '^Kalvimo 1.2$' | head -n 1)
[ -n "$win" ] || { kill -9 $app; kill $xvfb; fail "no main window on the 800 pixel screen"; }
sleep 1
kill -0 $app 2>/dev/null || fail "the program ended on the 800 pixel screen"
# "Выход" sits at 632,431 (80 x 24) in the window.
DISPLAY=$display xdotool mousemove --window "$win" 672 443 click 1
wait_exit $app 20; code=$?
kill $xvfb
[ $code -eq 0 ] || fail "exit code $code after Выход"
echo "PASS"
