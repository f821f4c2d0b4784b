# Sourced by the tests that need a real X server: start_xvfb WIDTH HEIGHT
# starts Xvfb on a display it picks itself (one that is free, never a guess
# that may be another's) and sets $display and $xvfb (its process). Needs a
# fail function of the caller's.
start_xvfb() {
    local number
    number="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 "$1x$2x24" -nolisten tcp 3>"$number" >/dev/null 2>&1 &
    xvfb=$!
    # The number is written once the server takes connections.
    for _ in $(seq 100); do
        [ -s "$number" ] && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
    done
    display=":$(head -n 1 "$number")"
    rm -f "$number"
    [ "$display" != ":" ] || fail "Xvfb did not start"
    for _ in $(seq 50); do DISPLAY=$display xdotool getdisplaygeometry >/dev/null 2>&1 && return 0; sleep 0.1; done
    fail "Xvfb did not start"
}
