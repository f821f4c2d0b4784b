#!/usr/bin/env bash
# The set-up scripts on a machine where packages are missing, a build fails or
# ffmpeg fails, with stand-ins for dpkg-query, apt-get, sudo, id, cmake and
# ffmpeg first on PATH. Each stand-in behaves as the real one does where it
# matters: dpkg-query prints its format for the packages dpkg knows and exits
# 1 when any package is unknown to it.
#   setup_scripts_test.sh SOURCE_DIR
set -u
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A copy of the scripts, so that nothing is made in the source tree.
mkdir -p "$work/root" "$work/bin"
cp -r "$source_dir/scripts" "$work/root/scripts"
root="$work/root"
log="$work/calls"

cat >"$work/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
# $STUB_INSTALLED: the installed packages; $STUB_KNOWN: known to dpkg but not
# installed (as after a removal); every other one is unknown to dpkg.
format='' status=0
for arg in "$@"; do
    case "$arg" in
        -W) ;;
        -f=*) format="${arg#-f=}" ;;
        *)
            echo "dpkg-query $arg" >>"$STUB_LOG"
            if [[ " $STUB_INSTALLED " == *" $arg "* ]]; then state="install ok installed"
            elif [[ " ${STUB_KNOWN:-} " == *" $arg "* ]]; then state="unknown ok not-installed"
            else echo "dpkg-query: no packages found matching $arg" >&2; status=1; continue; fi
            line="${format//'${Package}'/$arg}"
            printf '%b' "${line//'${Status}'/$state}"
            ;;
    esac
done
exit $status
EOF
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $* (as ${STUB_USER:-root})" >>"$STUB_LOG"
case "$1" in
    update) [ -z "${STUB_UPDATE_FAILS:-}" ] || { echo "E: The repository is not signed." >&2; exit 100; } ;;
    install) [ -z "${STUB_INSTALL_FAILS:-}" ] || { echo "E: Unable to locate package ${@: -1}" >&2; exit 100; } ;;
esac
EOF
cat >"$work/bin/sudo" <<'EOF'
#!/usr/bin/env bash
echo "sudo $1" >>"$STUB_LOG"
STUB_USER=root exec "$@"
EOF
cat >"$work/bin/id" <<'EOF'
#!/usr/bin/env bash
[ "$1" = -u ] && { echo "${STUB_UID:-0}"; exit 0; }
exec /usr/bin/id "$@"
EOF
cat >"$work/bin/cmake" <<'EOF'
#!/usr/bin/env bash
echo "cmake $*" >>"$STUB_LOG"
if [ "$1" = --build ]; then
    [ -z "${STUB_BUILD_FAILS:-}" ] || { echo "unit1.cpp:12: error: expected ';'" >&2; exit 1; }
    mkdir -p "$KALVIMO_BUILD_DIR/app" && printf '#!/bin/sh\necho "kalvimo $*"\n' >"$KALVIMO_BUILD_DIR/app/kalvimo"
    chmod +x "$KALVIMO_BUILD_DIR/app/kalvimo"
else
    [ -z "${STUB_CONFIGURE_FAILS:-}" ] || { echo "CMake Error: Could not find Qt6" >&2; exit 1; }
    mkdir -p "$KALVIMO_BUILD_DIR" && touch "$KALVIMO_BUILD_DIR/CMakeCache.txt"
fi
EOF
cat >"$work/bin/ffmpeg" <<'EOF'
#!/usr/bin/env bash
out="${@: -1}"
echo partial >"$out"
[ -z "${STUB_FFMPEG_FAILS:-}" ] || { echo "No space left on device" >&2; exit 1; }
echo clip >"$out"
EOF
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" STUB_LOG="$log" KALVIMO_BUILD_DIR="$work/build"

# run SCRIPT ARGS...: sets $status, $out (stdout and stderr) and $calls.
run() {
    rm -f "$log"; touch "$log"
    out="$("$root/scripts/$@" 2>&1)"; status=$?
    calls="$(cat "$log")"
}
asked() { sed -n 's/^dpkg-query //p' <<<"$calls" | tr '\n' ' ' | sed 's/ $//'; }
installed_by_apt() { sed -n 's/^apt-get install -y -qq \(.*\) (as root)$/\1/p' <<<"$calls"; }

# A fresh machine: every package unknown to dpkg.
for set in run test; do
    STUB_INSTALLED="" run install-deps.sh "$set"
    all="$(asked)"
    eval "all_$set=\"\$all\""
    [ $status -eq 0 ] || fail "$set, fresh machine: exit $status: $out"
    [ -n "$all" ] || fail "$set: dpkg-query was asked about no package"
    [ "$(sed -n 's/^apt-get \([a-z]*\).*/\1/p' <<<"$calls" | tr '\n' ' ')" = "update install " ] ||
        fail "$set, fresh machine: not apt-get update then install: $calls"
    [ "$(installed_by_apt)" = "$all" ] || fail "$set, fresh machine: installed '$(installed_by_apt)', missing '$all'"
    grep -q "^Installing $(wc -w <<<"$all") Debian packages" <<<"$out" || fail "$set: no line saying what is installed: $out"
done

# The run command's packages are the program's only; the test command's hold them.
for p in $all_run; do [[ " $all_test " == *" $p "* ]] || fail "the test set lacks $p of the run set"; done
for p in chromium clang libgtest-dev libbenchmark-dev xvfb; do
    [[ " $all_run " == *" $p "* ]] && fail "the run set installs $p"
    [[ " $all_test " == *" $p "* ]] || fail "the test set lacks $p"
done
for p in qt6-base-dev libavcodec-dev ffmpeg qt6-translations-l10n; do
    [[ " $all_run " == *" $p "* ]] || fail "the run set lacks $p"
done

# Some installed, one known to dpkg but removed: only the others are asked for.
read -ra every <<<"$all_test"
some="${every[*]:0:5}"
STUB_INSTALLED="$some" STUB_KNOWN="${every[5]}" run install-deps.sh test
expected="${every[*]:5}"
[ $status -eq 0 ] && [ "$(installed_by_apt)" = "$expected" ] ||
    fail "some installed: exit $status, installed '$(installed_by_apt)', expected '$expected'"

# All installed: apt-get is not called and nothing is printed.
STUB_INSTALLED="$all_test" run install-deps.sh test
[ $status -eq 0 ] && [ -z "$out" ] && ! grep -q apt-get <<<"$calls" ||
    fail "all installed: exit $status, output '$out', calls: $calls"

# Not root: through sudo; without sudo, a message that says what to do.
STUB_UID=1000 STUB_INSTALLED="$some" run install-deps.sh run
[ $status -eq 0 ] && [ "$(grep -c '^sudo apt-get' <<<"$calls")" -eq 2 ] || fail "not root: exit $status, calls: $calls"
mkdir -p "$work/nosudo"
ln -s /usr/bin/* "$work/nosudo/" && ln -sf "$work/bin/"* "$work/nosudo/" && rm -f "$work/nosudo/sudo"
rm -f "$log"; touch "$log"
out="$(PATH="$work/nosudo" STUB_UID=1000 STUB_INSTALLED="" "$root/scripts/install-deps.sh" run 2>&1)"; status=$?
[ $status -ne 0 ] && grep -q "sudo was not found" <<<"$out" && grep -q "apt-get install" <<<"$out" ||
    fail "not root without sudo: exit $status: $out"

# apt-get failing: a non-zero exit and a message naming the failure.
for case in "STUB_UPDATE_FAILS|apt-get update failed|The repository is not signed" \
    "STUB_INSTALL_FAILS|apt-get could not install|Unable to locate package"; do
    IFS='|' read -r variable message detail <<<"$case"
    env "$variable=1" STUB_INSTALLED="$some" "$root/scripts/install-deps.sh" test >"$work/out" 2>&1; status=$?
    out="$(cat "$work/out")"
    [ $status -ne 0 ] && grep -q "$message" <<<"$out" && grep -q "$detail" <<<"$out" ||
        fail "$variable: exit $status, output: $out"
done

# A build that fails says so, at configuring and at compiling, and the run
# command stops there (the program is not started).
for case in "STUB_CONFIGURE_FAILS|configuring the build in .* failed|Could not find Qt6" \
    "STUB_BUILD_FAILS|building kalvimo in .* failed|error: expected"; do
    IFS='|' read -r variable message detail <<<"$case"
    rm -rf "$work/build"
    env "$variable=1" STUB_INSTALLED="$all_test" "$root/scripts/run.sh" >"$work/out" 2>&1; status=$?
    out="$(cat "$work/out")"
    [ $status -ne 0 ] && grep -q "$message" <<<"$out" && grep -q "$detail" <<<"$out" && ! grep -q "^kalvimo" <<<"$out" ||
        fail "run.sh with $variable: exit $status, output: $out"
done

# ffmpeg failing while the samples are made: a message, no half-made clip.
env STUB_FFMPEG_FAILS=1 "$root/scripts/make-samples.sh" >"$work/out" 2>&1; status=$?
out="$(cat "$work/out")"
[ $status -ne 0 ] && grep -q "ffmpeg could not make .*source.mpg" <<<"$out" && [ -z "$(ls -A "$root/samples")" ] ||
    fail "make-samples.sh with ffmpeg failing: exit $status, left: $(ls "$root/samples"), output: $out"

# A fresh machine from end to end: the run command installs, builds, makes
# the samples and starts the program with the user's arguments, each long
# step announced.
rm -rf "$work/build" "$root/samples"
STUB_INSTALLED="" run run.sh a.mpg b.avi
[ $status -eq 0 ] && [ "$(tail -n 1 <<<"$out")" = "kalvimo a.mpg b.avi" ] || fail "run.sh on a fresh machine: exit $status: $out"
for step in "^Installing [0-9]* Debian packages" "^Building kalvimo" "^Making the sample clips"; do
    grep -q "$step" <<<"$out" || fail "run.sh does not announce '$step': $out"
done
grep -q -- "-DBUILD_TESTING=OFF" <<<"$calls" || fail "run.sh configured a new build with the tests: $calls"

# build.sh: a new folder is configured without the tests unless asked, a
# folder from before keeps its configuration ("-": BUILD_TESTING not given,
# "none": not configured at all, as the run command's quick start needs);
# the program and the tool are built unless other targets are asked for.
for case in "new||-|OFF|kalvimo kalvimo-compare" \
    "new|all|-DBUILD_TESTING=ON|ON|all" \
    "old||-|-|kalvimo kalvimo-compare" \
    "old|kalvimo|-|none|kalvimo"; do
    IFS='|' read -r folder targets option testing built <<<"$case"
    [ "$folder" = old ] || rm -rf "$work/build"
    arguments=()
    [ "$option" = - ] || arguments=("$option")
    rm -f "$log"; touch "$log"
    out="$(KALVIMO_BUILD_TARGET="$targets" "$root/scripts/build.sh" "${arguments[@]}" 2>&1)"; status=$?
    configure="$(grep -v '^cmake --build' "$log")"
    given="$(grep -o -- '-DBUILD_TESTING=[A-Z]*' <<<"$configure" | tail -n 1)"
    given="${given#-DBUILD_TESTING=}"
    [ -n "$configure" ] || given=none
    [ -n "$given" ] || given=-
    asked="$(sed -n 's/^cmake --build .* --target //p' "$log")"
    [ $status -eq 0 ] && [ "$given" = "$testing" ] && [ "$asked" = "$built" ] ||
        fail "build.sh in a $folder folder, targets '$targets', '$option': exit $status, BUILD_TESTING $given, built '$asked': $out"
done

[ $failures -eq 0 ] && echo "set-up scripts: all cases pass"
exit $((failures > 0))
