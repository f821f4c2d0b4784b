#!/usr/bin/env bash
# Runs the examples of README.md and docs/*.md, so that none goes stale.
# Every fenced block must state its kind:
#   sh    commands, run line by line (a line ending in \ goes on) in a folder
#         laid out as the project is: a copy of scripts/, the build's
#         kalvimo-compare as build/batch/kalvimo-compare, and samples/ with
#         small clips of the sample clips' names and lengths; a fresh folder
#         for each page, its blocks in order. A line must exit 0, or with
#         the code that its trailing "# exits N" gives.
#   text  output or a figure, not run;
#   json  must parse.
# Not run, only checked to exist: the set-up commands (scripts/run.sh and
# scripts/test.sh install packages, build everything, start the window or
# run this suite) and the window itself. scripts/build.sh is not run
# either (it would rebuild this build): its --help must work, the CMake
# options that a line gives it must be the build's and the targets it names
# declared. xdg-open stands in for a browser: the file it opens must have
# been made.
# A block of commands that a test cannot run here is marked on the line
# before its fence, sparingly:
#   <!-- examples: not run: REASON -->       its programs only checked to exist
#   <!-- examples: run by the Slurm test --> run by slurm_compare_test.sh on
#                                            its cluster; checked to exist here
# Relative links and pictures must name files that exist, and the README
# must link every page of docs/.
#   docs_examples_test.sh SOURCE_DIR BUILD_DIR
set -u
source_dir="$1"
build="$2"
tool="$build/batch/kalvimo-compare"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Small stand-ins for the sample clips that scripts/make-samples.sh makes:
# the same names, containers, codecs and 1000 frames, at a tenth of the size.
mkdir -p "$tmp/samples" "$tmp/bin"
encode() { # output, ffmpeg arguments...
    local output="$1"
    shift
    ffmpeg -hide_banner -loglevel error -y "$@" "$tmp/samples/$output" || { echo "FAIL: ffmpeg could not make $output"; exit 1; }
}
encode source.mpg -f lavfi -i "mandelbrot=size=64x48:rate=25,format=yuv420p" -frames:v 1000 -c:v mpeg2video -q:v 1 -g 12 -bf 2
encode encoding-good.avi -i "$tmp/samples/source.mpg" -c:v mpeg4 -q:v 3 -g 50 -bf 2
encode encoding-poor.avi -i "$tmp/samples/source.mpg" -c:v mpeg4 -q:v 16 -g 50 -bf 2
cat >"$tmp/bin/xdg-open" <<'EOF'
#!/bin/sh
# Stands in for the desktop's opener: the file must be there to open.
[ $# -eq 1 ] && [ -s "$1" ] || { echo "xdg-open: nothing to open at '$*'" >&2; exit 1; }
EOF
chmod +x "$tmp/bin/xdg-open"

# A page's folder, made when its first command runs.
page_folder() { # page
    local folder
    folder="$tmp/pages/$(basename "$1" .md)"
    if [ ! -d "$folder" ]; then
        mkdir -p "$folder/build/batch"
        cp -r "$source_dir/scripts" "$folder/scripts"
        cp -r "$tmp/samples" "$folder/samples"
        ln -s "$tool" "$folder/build/batch/kalvimo-compare"
    fi
    echo "$folder"
}

# The program a command line starts: its first word after variable
# assignments, without a leading ./.
program_of() { # words...
    while [ $# -gt 0 ] && [[ "$1" =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; do shift; done
    echo "${1#./}"
}

# A program of this project exists: a script of the checkout, or a program
# that the build folder's CMake files declare (build/DIR/NAME, and the
# other build folders' build-*/DIR/NAME). Commands on PATH are the
# system's, not checked.
program_exists() { # program
    local path="$1" within
    case "$path" in
        build*/*)
            within="${path#*/}"
            grep -Eq "add_executable\($(basename "$within")[ )]" "$source_dir/$(dirname "$within")/CMakeLists.txt" 2>/dev/null
            ;;
        */*) [ -f "$source_dir/$path" ] && [ -x "$source_dir/$path" ] ;;
        *) true ;;
    esac
}

# scripts/build.sh as a line gives it: its --help; the CMake variables it
# sets must be the build's, the targets it names declared.
check_build_line() { # where, words...
    local where="$1" word name target
    shift
    "$source_dir/scripts/build.sh" --help >/dev/null 2>&1 || fail "$where: scripts/build.sh --help failed"
    for word in "$@"; do
        case "$word" in
            -D*)
                name="${word#-D}" && name="${name%%=*}" && name="${name%%:*}"
                grep -q "^$name:" "$build/CMakeCache.txt" || fail "$where: the build has no CMake variable $name"
                ;;
            KALVIMO_BUILD_TARGET=*)
                word="${word#*=}" && word="${word//[\"\']/}"
                for target in ${word//,/ }; do
                    [ "$target" = all ] || grep -rEq --include=CMakeLists.txt "add_(executable|library|custom_target)\(${target}[ )]" "$source_dir" ||
                        fail "$where: no CMake file declares the target $target"
                done
                ;;
        esac
    done
}

mkdir -p "$tmp/blocks"
blocks="$(cd "$source_dir" && awk -v out="$tmp/blocks" -f tests/support/doc_blocks.awk README.md docs/*.md)" ||
    { echo "FAIL: the pages' blocks could not be read"; exit 1; }
commands=0
while IFS=$'\t' read -r number page start kind marker; do
    where="$page:$start"
    case "$kind" in
        text) continue ;;
        json)
            python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$tmp/blocks/$number" 2>"$tmp/json.err" ||
                fail "$where: the JSON does not parse: $(tail -n 1 "$tmp/json.err")"
            continue
            ;;
        sh) ;;
        "stray marker") fail "$where: the marker '$marker' is not on the line before a fence"; continue ;;
        unclosed) fail "$where: the block is not closed"; continue ;;
        "") fail "$where: the block states no kind (sh, text or json)"; continue ;;
        *) fail "$where: the block's kind '$kind' is none of sh, text, json"; continue ;;
    esac
    case "$marker" in
        "" | "run by the Slurm test") ;;
        "not run: "?*) ;;
        *) fail "$where: unknown marker '$marker' (not run: REASON, or run by the Slurm test)"; continue ;;
    esac
    line_number=$start
    command=""
    while IFS= read -r text || [ -n "$text" ]; do
        line_number=$((line_number + 1))
        [ -n "$command" ] || first=$line_number
        if [[ "$text" == *\\ ]]; then
            command+="${text%\\} "
            continue
        fi
        command+="$text"
        line="$command"
        command=""
        [[ "$line" =~ ^[[:space:]]*(#|$) ]] && continue
        at="$page:$first"
        read -ra words <<<"$line"
        program="$(program_of "${words[@]}")"
        program_exists "$program" || fail "$at: '$program' is not there: $line"
        case "$program" in
            scripts/run.sh | scripts/test.sh | .ci/run | kalvimo | build/app/kalvimo) continue ;;
            scripts/build.sh) check_build_line "$at" "${words[@]}"; continue ;;
        esac
        [ -z "$marker" ] || continue
        expected=0
        [[ "$line" =~ \#[[:space:]]*exits[[:space:]]+([0-9]+)[[:space:]]*$ ]] && expected="${BASH_REMATCH[1]}"
        folder="$(page_folder "$page")"
        (cd "$folder" && PATH="$tmp/bin:$PATH" bash -c "$line") </dev/null >"$tmp/out" 2>&1
        status=$?
        commands=$((commands + 1))
        [ $status -eq "$expected" ] ||
            fail "$at: exit $status, not $expected: $line"$'\n'"$(tail -n 15 "$tmp/out")"
    done <"$tmp/blocks/$number"
done <<<"$blocks"
[ $commands -gt 0 ] || fail "no example was run"

# Links and pictures, and every page linked from the README.
for page in README.md docs/*.md; do
    while IFS= read -r target; do
        target="${target%%#*}"
        [ -z "$target" ] || [ -e "$source_dir/$(dirname "$page")/$target" ] || fail "$page links to '$target', which is not there"
    done < <(grep -o '\]([^)]*)' "$source_dir/$page" | sed 's/^](\(.*\))$/\1/' | grep -Ev '^[a-z]+:')
done
for page in "$source_dir"/docs/*.md; do
    grep -qF "](docs/$(basename "$page"))" "$source_dir/README.md" || fail "the README does not link docs/$(basename "$page")"
done

[ $failures -eq 0 ] || exit 1
echo "documentation's examples: $commands commands run, all as documented"
