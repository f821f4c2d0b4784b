#!/usr/bin/env bash
# scripts/slurm-compare.sh on a one-node Slurm that this test starts and
# stops: munged with a key of its own, slurmctld and slurmd as the current
# user, on two free loopback ports, with their configuration, sockets, state
# and logs in a temporary folder (no systemd, no cgroups). Clips, folders and
# the results folder have names with spaces, quotes, $ and %.
#   - a comparison in 4 parts merges into exactly the files (JSON, CSV,
#     report) and the table of one run over the whole clips;
#   - parts that fail cancel the merge, which writes nothing;
#   - what cannot be submitted is refused with the reason, and nothing is
#     left queued or written.
#   slurm_compare_test.sh SOURCE_DIR KALVIMO_COMPARE
set -u
source_dir="$1"
tool="$2"
script="$source_dir/scripts/slurm-compare.sh"
export PATH="$PATH:/usr/sbin:/sbin"
user="$(id -un)"
tmp="$(mktemp -d)"
# Every Slurm command here talks to this test's cluster only, never to one
# that the machine belongs to, whatever the caller's environment says
# (SBATCH_PARTITION, SLURM_JOB_ID inside an allocation, ...).
for variable in $(compgen -e); do
    [[ "$variable" =~ ^(SLURM|SBATCH|SALLOC|SRUN|SQUEUE|SINFO|SCANCEL|SCONTROL)_ ]] && unset "$variable"
done
export SLURM_CONF="$tmp/slurm.conf"
# munged serves its socket only below folders that every user may enter.
chmod 711 "$tmp"
# Set on the daemons and the submissions only, so that whatever they start,
# jobs included, is known by it when the test ends.
marker="KALVIMO_SLURM_TEST=$tmp"
daemons=()

show_logs() {
    local log
    for log in "$tmp"/log/* "$tmp"/work/*/logs/*; do
        [ -f "$log" ] || continue
        echo "---- ${log#"$tmp"/} (its end)"
        tail -n 40 "$log"
    done
    [ ! -f "$SLURM_CONF" ] || scontrol show job -o 2>&1 | head -n 20
}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
die() { echo "FAIL: $*"; show_logs; exit 1; }

cleanup() {
    local pid alive _
    if [ ${#daemons[@]} -gt 0 ]; then
        scancel --user="$user" >/dev/null 2>&1
        for _ in $(seq 30); do
            [ -z "$(squeue -h 2>/dev/null)" ] && break
            sleep 0.5
        done
        kill -TERM "${daemons[@]}" 2>/dev/null
        for _ in $(seq 20); do
            alive=""
            for pid in "${daemons[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
            [ -n "$alive" ] || break
            sleep 0.5
        done
        kill -KILL "${daemons[@]}" 2>/dev/null
        wait 2>/dev/null
    fi
    # Job steps and jobs that outlived their daemons.
    for pid in /proc/[0-9]*; do
        grep -qzxF -- "$marker" "$pid/environ" 2>/dev/null && kill -KILL "${pid#/proc/}" 2>/dev/null
    done
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

missing=()
for command in munged mungekey munge slurmctld slurmd sbatch squeue scontrol scancel sinfo ffmpeg; do
    command -v "$command" >/dev/null 2>&1 || missing+=("$command")
done
[ ${#missing[@]} -eq 0 ] || die "not installed: ${missing[*]} (scripts/install-deps.sh test installs them)"
mkdir -p "$tmp/log" "$tmp/state" "$tmp/spool" "$tmp/work/clips dir" "$tmp/bin"

# Refusals before anything is submitted: no sbatch on PATH (an empty folder
# as PATH, bash given by its path), an output the script names itself, a
# results folder from before.
refused() { # expected exit, what the message holds, arguments...
    local status=$1 says=$2 out code
    shift 2
    out="$(cd "$tmp/work" && env PATH="${refused_path:-$PATH}" /bin/bash "$script" "$@" 2>&1)"
    code=$?
    [ $code -eq "$status" ] && grep -qF -- "$says" <<<"$out" ||
        fail "$*: exit $code, expected $status and a message with '$says': $out"
}
mkdir "$tmp/work/earlier" && touch "$tmp/work/earlier/result.json"
refused_path="$tmp/bin" refused 1 "sbatch was not found" --tool "$tool" -- a.mkv b.mkv
refused 2 "'--json' is this script's to give" --tool "$tool" -- a.mkv b.mkv --psnr --json mine.json
refused 1 "'earlier' exists and is not empty" --tool "$tool" --out earlier -- a.mkv b.mkv
# What every part would refuse is refused before anything is submitted,
# with the tool's own words; nothing is made.
refused 2 "the value of --step must lie from 1" --tool "$tool" --out never -- a.mkv b.mkv --step 0
refused 2 "unknown option --bogus" --tool "$tool" --out never -- a.mkv b.mkv --bogus
[ ! -e "$tmp/work/never" ] || fail "a refused submission made its results folder"
# A name that differs from that folder's by a trailing newline is a folder
# of its own: the jobs' scripts go there, never into the earlier one (a
# stand-in sbatch takes the jobs).
mkdir -p "$tmp/stub" && printf '#!/bin/sh\necho 4242\n' >"$tmp/stub/sbatch" && chmod +x "$tmp/stub/sbatch"
(cd "$tmp/work" && PATH="$tmp/stub:$PATH" /bin/bash "$script" --tool "$tool" --out $'earlier\n' -- a.mkv b.mkv >/dev/null 2>&1) ||
    fail "a results folder whose name ends in a newline was refused"
[ ! -e "$tmp/work/earlier/part.sh" ] || fail "--out 'earlier<newline>' wrote into 'earlier'"
[ -f "$tmp/work/earlier"$'\n'"/part.sh" ] || fail "--out 'earlier<newline>' did not write into its own folder"

# Clips: a source and two encodings of it at different qualities.
clips=("clips dir/it's a \"source\" \$HOME.mkv" "clips dir/good q2.avi" "clips dir/poor; q12 & (x).avi")
make_clip() { # name, ffmpeg output options...
    local name="$1"
    shift
    ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=size=176x144:rate=24" -frames:v 48 "$@" "$tmp/work/$name" ||
        die "ffmpeg could not make $name"
}
make_clip "${clips[0]}" -c:v ffv1
make_clip "${clips[1]}" -c:v mpeg4 -q:v 2 -g 8
make_clip "${clips[2]}" -c:v mpeg4 -q:v 12 -g 8

# Two ports next to each other that nothing listens on, outside the range
# the kernel hands out to outgoing connections.
port_in_use() { grep -q ":$(printf '%04X' "$1") " /proc/net/tcp /proc/net/tcp6 2>/dev/null; }
for _ in $(seq 50); do
    port=$((12000 + RANDOM % 18000))
    port_in_use "$port" || port_in_use $((port + 1)) || break
done

mkdir -m 711 "$tmp/munge"
socket="$tmp/munge/socket"
mungekey --create --keyfile="$tmp/munge/munge.key" >"$tmp/log/mungekey.log" 2>&1 || die "mungekey could not make a key"
env "$marker" munged --foreground --socket="$socket" --key-file="$tmp/munge/munge.key" --pid-file="$tmp/munge/munged.pid" \
    --seed-file="$tmp/munge/seed" --log-file="$tmp/log/munged.log" >"$tmp/log/munged.out" 2>&1 &
daemons+=($!)
for _ in $(seq 40); do
    munge --socket="$socket" --no-input >/dev/null 2>&1 && break
    sleep 0.5
done
munge --socket="$socket" --no-input >/dev/null 2>&1 || die "munged did not answer within 20 s"

cat >"$SLURM_CONF" <<EOF
ClusterName=kalvimotest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/log/slurmctld.log
SlurmdLogFile=$tmp/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MinJobAge=3600
NodeName=kalvimo-node NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
# The partition that the documentation's example names.
PartitionName=short Nodes=ALL MaxTime=INFINITE State=UP
EOF
env "$marker" slurmctld -D >"$tmp/log/slurmctld.out" 2>&1 &
daemons+=($!)
env "$marker" slurmd -D -N kalvimo-node >"$tmp/log/slurmd.out" 2>&1 &
daemons+=($!)
for _ in $(seq 120); do
    [ "$(sinfo -h -N -o %T 2>/dev/null | sort -u)" = idle ] && break
    sleep 0.5
done
[ "$(sinfo -h -N -o %T 2>/dev/null | sort -u)" = idle ] || die "the node was not idle within 60 s (sinfo: $(sinfo -N 2>&1))"

submit() { # results folder, clips and options...: sets $merge_job
    local name="$1" out
    shift
    out="$(cd "$tmp/work" && env "$marker" "$script" --parts "${submit_parts:-4}" --out "$name" --tool "${submit_tool:-$tool}" -- "$@" 2>&1)" ||
        die "slurm-compare.sh failed: $out"
    merge_job="$(sed -n 's/^merge job: \([0-9]*\)$/\1/p' <<<"$out")"
    parts_job="$(sed -n 's/^parts job: \([0-9]*\)$/\1/p' <<<"$out")"
    [ -n "$merge_job" ] && [ -n "$parts_job" ] || die "slurm-compare.sh named no jobs: $out"
}
states() { # job: the state of the job, or of each task of an array, one a line
    scontrol show job -o "$1" 2>/dev/null | sed -n 's/.* JobState=\([A-Z_]*\) .*/\1/p'
}
wait_for() { # job, seconds: waits until the job has ended, at most that long
    local _
    for _ in $(seq $(($2 * 2))); do
        case "$(states "$1")" in
            COMPLETED | FAILED | CANCELLED | TIMEOUT | NODE_FAIL | OUT_OF_MEMORY | BOOT_FAIL | DEADLINE) return 0 ;;
        esac
        sleep 0.5
    done
    die "job $1 had not ended after $2 s: $(states "$1" | tr '\n' ' ')"
}

# The whole comparison in 4 parts, and then in one run (the same folder, the
# same relative paths, so that the files name the clips alike); --frames,
# which a part refuses, goes to the merge.
options=(--psnr --ssim --frames)
submit 'results 100% "4 parts"' "${clips[@]}" "${options[@]}"
wait_for "$merge_job" 180
results="$tmp/work/results 100% \"4 parts\""
[ "$(states "$merge_job")" = COMPLETED ] || die "the merge job ended $(states "$merge_job")"
[ "$(states "$parts_job" | sort -u)" = COMPLETED ] || fail "the parts ended $(states "$parts_job" | tr '\n' ' ')"
for k in 1 2 3 4; do
    [ -s "$results/part-$k.json" ] || fail "no part-$k.json"
done
(cd "$tmp/work" && "$tool" "${clips[@]}" "${options[@]}" --json whole.json --csv whole.csv --report whole.html \
    >whole.txt 2>"$tmp/log/whole.err") || die "the run over the whole clips failed: $(cat "$tmp/log/whole.err")"
for file in result.json result.csv report.html table.txt; do
    cmp "$tmp/work/whole.${file#*.}" "$results/$file" || fail "the merged $file differs from the single run's"
done

# The documentation's Slurm example (its block marked "run by the Slurm
# test"), as written, from a folder laid out as the project is, with clips
# of its names: the build line is left to the docs test, and the jobs' ids
# that the submission prints and part 1 fill its placeholders. Its merge
# job writes every result, and a part run again by hand and merged by hand
# write the same.
example="$tmp/work/example"
mkdir -p "$example/build/batch" "$tmp/blocks"
cp -r "$source_dir/scripts" "$example/scripts"
ln -s "$tool" "$example/build/batch/kalvimo-compare"
make_clip example/source.y4m -pix_fmt yuv420p
make_clip example/enc-a.mp4 -c:v mpeg4 -q:v 2 -g 8
make_clip example/enc-b.mp4 -c:v mpeg4 -q:v 12 -g 8
example_lines=()
while IFS=$'\t' read -r number page start _ block_marker; do
    [ "$block_marker" = "run by the Slurm test" ] || continue
    line_number=$start command=""
    while IFS= read -r text || [ -n "$text" ]; do
        line_number=$((line_number + 1))
        [ -n "$command" ] || first=$line_number
        [[ "$text" == *\\ ]] && { command+="${text%\\} "; continue; }
        command+="$text"
        [[ "$command" =~ ^[[:space:]]*(#|$) ]] || example_lines+=("$page:$first|$command")
        command=""
    done <"$tmp/blocks/$number"
done < <(cd "$source_dir" && awk -v out="$tmp/blocks" -f tests/support/doc_blocks.awk README.md docs/*.md)
[ ${#example_lines[@]} -gt 0 ] || fail "no example of the documentation is marked 'run by the Slurm test'"
example_merged() { # where: waits for the example's merge job, checks its results
    wait_for "$example_merge" 180
    [ "$(states "$example_merge")" = COMPLETED ] || die "$1: the example's merge job ended $(states "$example_merge")"
    for file in result.json result.csv report.html table.txt; do
        [ -s "$example/results/$file" ] || fail "$1: the example's merge wrote no results/$file"
    done
    cp "$example/results/result.json" "$tmp/example-result.json"
}
example_merge="" example_parts="" waiting=""
for entry in "${example_lines[@]}"; do
    at="${entry%%|*}" line="${entry#*|}"
    [[ "$line" == *scripts/build.sh* ]] && continue
    # Once submitted, what does not ask about the jobs waits for them.
    if [ -n "$waiting" ] && [[ "$line" != *PARTS_JOB* ]] && [[ "$line" != *MERGE_JOB* ]]; then
        example_merged "$at"
        waiting=""
    fi
    line="${line//PARTS_JOB/$example_parts}"
    line="${line//MERGE_JOB/$example_merge}"
    line="$(sed -E 's/(^| )K( |$)/\11\2/g' <<<"$line")"
    out="$(cd "$example" && env "$marker" bash -c "$line" 2>&1)" || die "$at: the example failed: $line"$'\n'"$out"
    if [[ "$line" == *slurm-compare.sh* ]]; then
        example_merge="$(sed -n 's/^merge job: \([0-9]*\)$/\1/p' <<<"$out")"
        example_parts="$(sed -n 's/^parts job: \([0-9]*\)$/\1/p' <<<"$out")"
        [ -n "$example_merge" ] && [ -n "$example_parts" ] || die "$at: the example named no jobs: $out"
        waiting=1
    fi
done
[ -n "$example_merge" ] || die "the documentation's Slurm example submits nothing"
[ -z "$waiting" ] || example_merged "the example's end"
cmp -s "$tmp/example-result.json" "$example/results/result.json" ||
    fail "the example's merge by hand wrote another result.json than its merge job"

# A test set of two sources in three parts (one source whole, the other in
# two shares): merged, what one run of the test set writes.
for source in "set one" "set two"; do
    make_clip "clips dir/$source.mkv" -c:v ffv1
    for q in 2 4 8 16; do
        ffmpeg -hide_banner -loglevel error -i "$tmp/work/clips dir/$source.mkv" -vf "hue=h=$((${#source} * 10))" -c:v mpeg4 -q:v "$q" \
            "$tmp/work/clips dir/$source q$q.avi" || die "ffmpeg could not encode $source"
    done
done
cat >"$tmp/work/test set.json" <<'EOF_TEST'
{"options": ["--psnr"], "sources": [
  {"name": "one", "class": "a", "file": "clips dir/set one.mkv", "sets": [{"name": "mpeg4", "files": "clips dir/set one q*.avi"}]},
  {"name": "two", "class": "b", "file": "clips dir/set two.mkv", "sets": [{"name": "mpeg4", "files": "clips dir/set two q*.avi"}]}]}
EOF_TEST
submit_parts=3 submit "test set results" run "test set.json"
wait_for "$merge_job" 180
[ "$(states "$merge_job")" = COMPLETED ] || die "the test set's merge job ended $(states "$merge_job")"
(cd "$tmp/work" && "$tool" run "test set.json" --quiet --json whole-set.json --csv whole-set.csv --report whole-set.html \
    >whole-set.txt 2>"$tmp/log/whole-set.err") || die "the test set's run failed: $(cat "$tmp/log/whole-set.err")"
for file in result.json result.csv report.html table.txt; do
    cmp "$tmp/work/whole-set.${file#*.}" "$tmp/work/test set results/$file" || fail "the test set's merged $file differs from its single run's"
done

# Every part fails (a tool that passes the check and then fails; a clip it
# cannot read is not a failed part: the part records it for the merge to
# report, as one run would): the merge is cancelled, not left pending.
printf '#!/bin/bash\nif [ "$1" = --check ] || [ "$1" = --help ]; then exec %q "$@"; fi\nexit 3\n' "$tool" >"$tmp/failing-tool"
chmod +x "$tmp/failing-tool"
submit_tool="$tmp/failing-tool" submit "failing" "${clips[@]}"
wait_for "$merge_job" 60
[ "$(states "$merge_job")" = CANCELLED ] || fail "after failed parts the merge job ended $(states "$merge_job"), not CANCELLED"
[ "$(states "$parts_job" | sort -u)" = FAILED ] || fail "failing parts ended $(states "$parts_job" | tr '\n' ' ')"
[ ! -e "$tmp/work/failing/result.json" ] || fail "a merge without its parts wrote result.json"

# A partition the cluster does not have: sbatch's reason, no job, no folder.
jobs_before="$(scontrol show job -o | grep -c JobId=)"
refused 1 "invalid partition" --tool "$tool" --out refused --sbatch-option --partition=nosuch -- "${clips[@]}"
[ "$(scontrol show job -o | grep -c JobId=)" = "$jobs_before" ] || fail "a refused submission left a job"
[ ! -e "$tmp/work/refused" ] || fail "a refused submission left its results folder"

[ $failures -eq 0 ] || { show_logs; exit 1; }
echo "PASS"
