#!/usr/bin/env bash
# cmake --install puts the program, the tool, the desktop entry and the icons
# where a Linux desktop finds them.
#   install_test.sh BUILD_DIR
set -euo pipefail
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
for file in bin/kalvimo bin/kalvimo-compare share/applications/kalvimo.desktop \
    share/icons/hicolor/32x32/apps/kalvimo.png share/icons/hicolor/256x256/apps/kalvimo.png; do
    [ -e "$prefix/$file" ] || { echo "missing: $file"; exit 1; }
done
[ -x "$prefix/bin/kalvimo-compare" ] && "$prefix/bin/kalvimo-compare" --help | grep -q '^Usage: kalvimo-compare'
grep -q '^Exec=kalvimo %F$' "$prefix/share/applications/kalvimo.desktop"
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
