# Sourced by the sample scripts, which set $script to their own name.
# encode OUTPUT FFMPEG-ARGUMENTS...: makes OUTPUT with ffmpeg unless it is
# there already, written whole or not at all (through a .part file), and
# stops the script with a message naming the file when ffmpeg fails.
encode() {
    local output="$1"; shift
    [ -s "$output" ] && return 0
    local part="${output%.*}.part.${output##*.}"
    if ! ffmpeg -hide_banner -loglevel error -y "$@" "$part"; then
        rm -f "$part"
        echo "$script: ffmpeg could not make $output (its messages above)." >&2
        echo "$script: ffmpeg is installed by scripts/install-deps.sh; a full disk is another cause." >&2
        exit 1
    fi
    mv "$part" "$output"
}
