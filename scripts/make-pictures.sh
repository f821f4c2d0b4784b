#!/bin/sh
# Regenerates the logo and the application icon in resources/ from
# scripts/make_pictures.cpp:
#   resources/logo.bmp         350x115, 8 bpp indexed, 72 dpi, on silver 192,192,192
#   resources/kalvimo.png      32x32, 256-colour palette with transparency
#   resources/kalvimo-256.png  256x256, same motif, for the desktop file
#   resources/kalvimo.ico      32x32, 8 bpp and 32 bpp images
#
# Needs a C++20 compiler, pkg-config, Qt 6 Gui development files and the DejaVu
# fonts (Debian: g++ pkg-config qt6-base-dev fonts-dejavu-core). Run it from
# anywhere; the outputs always land in the repository's resources/ folder.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# shellcheck disable=SC2046 # pkg-config output must split into words
"${CXX:-g++}" -std=c++20 -O2 -fPIC "$root/scripts/make_pictures.cpp" \
    -o "$work/make_pictures" $(pkg-config --cflags --libs Qt6Gui)

mkdir -p "$root/resources"
# No display is needed; the offscreen platform still provides fonts.
XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=offscreen \
    "$work/make_pictures" "$root/resources"
