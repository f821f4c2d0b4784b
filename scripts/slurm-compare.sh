#!/usr/bin/env bash
# Runs one kalvimo-compare comparison on a Slurm cluster: an array job of N
# tasks, each comparing the K-th of N shares of the source's frames into a
# part file, and a merge job, started only once every part has succeeded,
# that writes what one run over the whole would.
#   scripts/slurm-compare.sh [--parts N] [--out DIR] [--tool PATH]
#       [--sbatch-option OPT]... -- SOURCE ENCODED... [kalvimo-compare options]
#   scripts/slurm-compare.sh [options as above] -- run TEST.json [--threads N]
# The second form submits a test set of many sources, shared out among the parts.
# What follows -- goes to every part unchanged, checked by the tool before
# anything is submitted, except --frames and --worst-dir DIR, which go to
# the merge, and the outputs, which this script names: DIR/result.json, DIR/result.csv, DIR/report.html and
# the table on standard output, DIR/table.txt, with the parts, the jobs'
# scripts and logs beside them. The clips, DIR and the
# tool must be at the same paths on every node (a shared file system), and
# so must the folder this is run from, where the jobs run.
# Exit codes: 0 submitted, 1 a check or a submission failed, 2 bad arguments.
set -euo pipefail
unset CDPATH
script="scripts/slurm-compare.sh"
fail() { # what went wrong, what to do
    echo "$script: $1" >&2
    [ -z "${2:-}" ] || echo "$script: $2" >&2
    exit 1
}
usage_fail() {
    echo "$script: $1" >&2
    echo "Usage: $script [--parts N] [--out DIR] [--tool PATH] [--sbatch-option OPT]... -- SOURCE ENCODED... [kalvimo-compare options]" >&2
    exit 2
}
help() {
    cat <<EOF
Usage: $script [--parts N] [--out DIR] [--tool PATH] [--sbatch-option OPT]... -- SOURCE ENCODED... [kalvimo-compare options]

Submits a kalvimo-compare comparison to Slurm in N parts (an array job) and
a merge job that runs once every part has succeeded.
  --parts N            how many parts (default 4)
  --out DIR            a new or empty folder for the results (default
                       kalvimo-compare-DATE-TIME in this folder)
  --tool PATH          the kalvimo-compare to run (default: this checkout's
                       build, else the one on PATH)
  --sbatch-option OPT  one more sbatch option for every job, e.g.
                       --sbatch-option --partition=short (repeatable)
After --, "run TEST.json" submits a test set of many sources (see
kalvimo-compare run --help); its parts share out whole sources, or with
more parts than sources shares of each source's comparison.
Results: DIR/result.json, DIR/result.csv, DIR/report.html and the table,
DIR/table.txt; the jobs' messages in DIR/logs. The jobs run in this folder,
so relative clip paths work where it is shared by the nodes. The tool's
options are checked before anything is submitted; --frames and
--worst-dir DIR go to the merge, the others to every part.
EOF
}

parts=4 out="" tool="" sbatch_options=()
while [ $# -gt 0 ]; do
    case "$1" in
        --parts | --out | --tool | --sbatch-option)
            [ $# -ge 2 ] || usage_fail "$1 needs a value"
            option="$1" value="$2"
            shift 2
            ;;
        --parts=* | --out=* | --tool=* | --sbatch-option=*)
            option="${1%%=*}" value="${1#*=}"
            shift
            ;;
        --) shift; break ;;
        -h | --help) help; exit 0 ;;
        *) usage_fail "unknown option '$1' (the clips and kalvimo-compare's options go after --)" ;;
    esac
    case "$option" in
        --parts) parts="$value" ;;
        --out) out="$value" ;;
        --tool) tool="$value" ;;
        --sbatch-option) sbatch_options+=("$value") ;;
    esac
done
compare_args=("$@")
# A test set (run TEST.json): its parts share out its sources.
tool_command=()
if [ ${#compare_args[@]} -gt 0 ] && [ "${compare_args[0]}" = run ]; then
    tool_command=(run)
    compare_args=("${compare_args[@]:1}")
fi

[[ "$parts" =~ ^[1-9][0-9]{0,3}$ ]] || usage_fail "--parts takes a whole number from 1 to 9999, not '$parts'"
[ ${#compare_args[@]} -gt 0 ] || usage_fail "nothing to compare: give SOURCE ENCODED... after --"
# Each part gets its own --json and the merge the outputs: the user's would
# override them (the tool takes the last), so they are refused. What only
# merge writes (a row per pair, the worst pictures) goes to the merge, the
# rest to every part. After a -- of the tool's own, every argument is a clip.
part_args=() merge_args=()
for ((i = 0; i < ${#compare_args[@]}; i++)); do
    arg="${compare_args[$i]}"
    case "$arg" in
        --) part_args+=("${compare_args[@]:$i}"); break ;;
        --csv | --json | --report | --part)
            usage_fail "'$arg' is this script's to give: the results go to DIR/result.json, DIR/result.csv and DIR/report.html" ;;
        --frames) merge_args+=("$arg") ;;
        --worst-dir)
            [ $((i + 1)) -lt ${#compare_args[@]} ] || usage_fail "--worst-dir needs a folder"
            merge_args+=("$arg" "${compare_args[$((i + 1))]}")
            i=$((i + 1))
            ;;
        *) part_args+=("$arg") ;;
    esac
done

command -v sbatch >/dev/null 2>&1 ||
    fail "sbatch was not found: this submits to Slurm, whose commands must be on PATH." \
        "Run it on a machine of the cluster that submits jobs (perhaps after 'module load slurm'); on Debian, sbatch is in the slurm-client package."

if [ -z "$tool" ]; then
    root="$(cd "$(dirname "$0")/.." && pwd)"
    if [ -x "$root/build/batch/kalvimo-compare" ]; then
        tool="$root/build/batch/kalvimo-compare"
    else
        tool="$(command -v kalvimo-compare)" ||
            fail "kalvimo-compare was not found (neither in $root/build nor on PATH)." \
                "Build it (./scripts/build.sh) on the shared file system, or give its path with --tool."
    fi
fi
[ -f "$tool" ] && [ -x "$tool" ] || fail "'$tool' is not an executable file." "Give the path of kalvimo-compare with --tool."
tool="$(cd -- "$(dirname -- "$tool")" && pwd)/$(basename -- "$tool")"
help_text="$("$tool" --help 2>&1)" ||
    fail "'$tool' --help failed: $help_text" "Is it kalvimo-compare, built for this machine?"
grep -q -- '--part' <<<"$help_text" && grep -q -- '--check' <<<"$help_text" ||
    fail "'$tool' cannot compare in parts checked before submitting (its --help names no --part or --check)." "Build a newer kalvimo-compare."

# What a part would refuse is refused now, not after waiting in the queue:
# the tool checks a part's arguments and outputs without reading a clip.
check_dir="$(mktemp -d)"
checked="$("$tool" "${tool_command[@]}" --check --part 1/"$parts" --json "$check_dir/part.json" "${part_args[@]}" 2>&1)" || {
    rm -rf "$check_dir"
    usage_fail "the parts would refuse these arguments:"$'\n'"$checked"
}
rm -rf "$check_dir"

out="${out:-kalvimo-compare-$(date +%Y%m%d-%H%M%S)}"
if [ -e "$out" ] && [ -n "$(ls -A -- "$out")" ]; then
    fail "'$out' exists and is not empty." "Give a new folder with --out, so that no earlier run's files mix with this one's."
fi
made_out=""
[ -e "$out" ] || made_out=1
mkdir -p -- "$out/logs" || fail "cannot create '$out/logs'."
# The folder's whole path, trailing newlines included (a command
# substitution drops them, and would then name another folder).
out="$(cd -- "$out" && pwd && echo .)" && out="${out%$'\n.'}"
submit_dir="$(pwd && echo .)" && submit_dir="${submit_dir%$'\n.'}"

# The jobs' scripts hold every path and argument quoted by printf %q, so that
# no name is split or read as shell syntax; they stay in DIR, to rerun a part
# (bash DIR/part.sh K) or the merge (bash DIR/merge.sh) by hand.
{
    echo '#!/usr/bin/env bash'
    echo "# The K-th of $parts parts of a kalvimo-compare comparison: K is Slurm's array index,"
    echo '# or the first argument when run by hand.'
    echo 'part="${SLURM_ARRAY_TASK_ID:-${1:?which part: 1 to '"$parts"'}}"'
    printf 'cd -- %q || exit 1\n' "$submit_dir"
    # The tool would start a worker per core of the node, whatever Slurm gave
    # the job; a --threads of the user's comes later and wins.
    echo 'threads=()'
    echo '[ -z "${SLURM_CPUS_ON_NODE:-}" ] || threads=(--threads "$SLURM_CPUS_ON_NODE")'
    # The tool's options before the user's: after a -- of the user's, every
    # argument is a clip.
    printf 'exec %q' "$tool"
    [ ${#tool_command[@]} -eq 0 ] || printf ' %q' "${tool_command[@]}"
    printf ' --part "$part"/%d --json %q/part-"$part".json "${threads[@]}"' "$parts" "$out"
    printf ' %q' "${part_args[@]}"
    echo
} >"$out/part.sh"
{
    echo '#!/usr/bin/env bash'
    echo "# Merges the $parts parts into what one run over the whole would write."
    # Where the parts ran: the merge reads the encodings' sizes and bit rates
    # from the clips, named as the user named them.
    printf 'cd -- %q || exit 1\n' "$submit_dir"
    printf 'exec %q merge' "$tool"
    for ((k = 1; k <= parts; k++)); do printf ' %q/part-%d.json' "$out" "$k"; done
    printf ' --csv %q/result.csv --json %q/result.json --report %q/report.html' "$out" "$out" "$out"
    [ ${#merge_args[@]} -eq 0 ] || printf ' %q' "${merge_args[@]}"
    echo
} >"$out/merge.sh"
chmod +x "$out/part.sh" "$out/merge.sh"

# The jobs start in DIR, so that their log names are relative and a % or a
# backslash in DIR is never read as one of sbatch's file name patterns.
submit() { # sbatch arguments...: prints the job id
    local answer
    answer="$(sbatch --parsable --chdir="$out" "${sbatch_options[@]}" "$@" 2>"$out/logs/sbatch.err")" || return 1
    [[ "$answer" =~ ^[0-9]+(\;.*)?$ ]] || { echo "sbatch answered '$answer' instead of a job id" >>"$out/logs/sbatch.err"; return 1; }
    echo "${answer%%;*}"
}
# Nothing submitted: DIR is left as it was, so that the same command can be
# given again.
submit_failed() { # what was not taken, what else happened
    local reason
    reason="$(cat "$out/logs/sbatch.err")"
    rm -f "$out/part.sh" "$out/merge.sh" "$out/logs/sbatch.err"
    rmdir "$out/logs" 2>/dev/null || true
    [ -z "$made_out" ] || rmdir "$out" 2>/dev/null || true
    fail "sbatch did not take $1${2:-}:"$'\n'"$reason" \
        "sbatch's message says why: often a partition, account or time limit the cluster refuses (see the --sbatch-option values), or no Slurm configuration on this machine."
}
parts_job="$(submit --array=1-"$parts" --job-name=kalvimo-compare --output=logs/part-%a.log "$out/part.sh")" ||
    submit_failed "the parts"
# A failed part cancels the merge instead of leaving it pending for ever.
merge_job="$(submit --dependency=afterok:"$parts_job" --kill-on-invalid-dep=yes --job-name=kalvimo-compare-merge \
    --output=table.txt --error=logs/merge.log "$out/merge.sh")" || {
    scancel "$parts_job" 2>/dev/null || true
    submit_failed "the merge job" "; the parts (job $parts_job) were cancelled"
}
rm -f "$out/logs/sbatch.err"

cat <<EOF
parts job: $parts_job
merge job: $merge_job
Submitted in $parts parts; once job $merge_job has ended (squeue -j $parts_job,$merge_job), the results are:
  $out/result.json
  $out/result.csv
  $out/report.html
  $out/table.txt
The merge's messages: $out/logs/merge.log; each part's: $out/logs/part-K.log.
EOF
