#!/bin/sh
# The program that draws the logo and the icons draws exactly the pictures
# resources/ ships, so that they can be made again after a change to it.
#   make_pictures_test.sh SOURCE-ROOT MAKE-PICTURES
set -eu
root="$1" program="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=offscreen "$program" "$work" >/dev/null
status=0
for f in logo.bmp kalvimo.png kalvimo-256.png kalvimo.ico; do
    if ! cmp -s "$work/$f" "$root/resources/$f"; then
        echo "resources/$f differs from what make_pictures draws now" >&2
        status=1
    fi
done
exit "$status"
