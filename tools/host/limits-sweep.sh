#!/usr/bin/env bash
# Runs zephra-host's commands under limits on memory (ulimit -v) and on processes (ulimit -u, as a user
# id of no account, so that no other process counts against it) and reports every run that did not end
# as a limited run must: status 0 with its output, or status 1 with one line after "zephra-host: " and
# nothing left. A death by a signal, status 127 or 134, a run still going after 120 s, a hidden holder
# (.NAME.partial-XXXXXX) or partial output left, or a status 1 without its line, is listed; then each
# line that the failed runs said, with how often, and the counts of runs and findings.
#   tools/host/limits-sweep.sh BUILD DATA [memory|processes|both] [JOBS]
# BUILD is a Release build (BUILD/tools/host/zephra-host); DATA holds what the runs read, made on first
# use: clip.y4m (8 frames of 1080p, from BUILD/bench/zc_sample_stream), png/, jpg/, tif/ (its frames),
# still.jpg (its first frame), pan.jpg (2560 x 1440, for sample), huge.jpg (12000 x 8000) and p.dnp.
# Memory runs go from the smallest limit at which `zephra-host --help` starts up to 2 GB in steps of
# 50 MB; process runs from the smallest at which it starts up to 24. Needs root for the process runs
# (setpriv) and cjpeg for the stills. Takes half an hour or more.
set -uo pipefail
if [ $# -lt 2 ]; then
    sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
build=$(realpath "$1")
data=$(realpath -m "$2")
which=${3:-both}
jobs=${4:-4}
tool=$build/tools/host/zephra-host
[ -x "$tool" ] || { echo "no $tool" >&2; exit 2; }
mkdir -p "$data"

# The inputs, made once.
if [ ! -f "$data/clip.y4m" ]; then
    "$build/bench/zc_sample_stream" 8 >"$data/clip.y4m" || { echo "cannot make the clip" >&2; exit 2; }
fi
for ext in png jpg tif; do
    if [ ! -d "$data/$ext" ]; then
        "$tool" denoise "$data/clip.y4m" "$data/$ext" --ext "$ext" --radius 1 >/dev/null 2>&1 ||
            { echo "cannot make $data/$ext" >&2; exit 2; }
    fi
done
[ -f "$data/still.jpg" ] || cp "$(ls "$data"/jpg/* | head -1)" "$data/still.jpg"
[ -f "$data/p.dnp" ] || "$tool" profile "$data/still.jpg" -o "$data/p.dnp" >/dev/null 2>&1
# A still larger than the sample's 1080p frames, which pan across it, and one of 12000 x 8000.
if [ ! -f "$data/pan.jpg" ]; then
    python3 -c 'import sys
w, h = 2560, 1440
sys.stdout.buffer.write(b"P6 %d %d 255\n" % (w, h))
for y in range(h):
    sys.stdout.buffer.write(bytes((x * 5 + y * 3) % 256 for x in range(w * 3)))' | cjpeg -quality 90 >"$data/pan.jpg" || { echo "cannot make pan.jpg (cjpeg)" >&2; exit 2; }
fi
if [ ! -f "$data/huge.jpg" ]; then
    python3 -c 'import sys
w, h = 12000, 8000
sys.stdout.buffer.write(b"P6 %d %d 255\n" % (w, h))
row = bytes((x * 7 + 40) % 256 for x in range(w * 3))
for y in range(h):
    sys.stdout.buffer.write(row)' | cjpeg -quality 90 >"$data/huge.jpg" || { echo "cannot make huge.jpg (cjpeg)" >&2; exit 2; }
fi

# Every command and input form, one per line: the arguments after zephra-host, OUT standing for a
# place of the run's own.
commands() {
    local input profile threads
    for input in clip.y4m png jpg tif; do
        for profile in "" "--profile $data/p.dnp"; do
            for threads in "--threads 1" "--threads 2" ""; do
                local out=OUT/out.y4m
                [ "$input" = clip.y4m ] || out=OUT/out
                echo "denoise $data/$input $out $profile $threads"
            done
        done
    done
    echo "profile $data/still.jpg -o OUT/p.dnp"
    echo "profile $data/huge.jpg -o OUT/p.dnp"
    echo "sample OUT/s --still $data/pan.jpg --frames 2 --threads 1"
    echo "sample OUT/s --still $data/pan.jpg --frames 2"
}

# One run: KIND LIMIT ARGS...; prints a finding, or nothing.
one() {
    local kind=$1 limit=$2
    shift 2
    local place
    place=$(mktemp -d /tmp/zc-sweep-XXXXXX)
    chmod 777 "$place"
    local args=("${@//OUT/$place}")
    local status
    if [ "$kind" = memory ]; then
        (ulimit -v "$limit"; XDG_CACHE_HOME=$place/cache timeout -s KILL 120 "$tool" "${args[@]}" \
            >/dev/null 2>"$place/err")
        status=$?
    else
        local uid=$((3000000 + RANDOM * 32 + RANDOM % 32))
        timeout -s KILL 120 setpriv --reuid=$uid --regid=$uid --clear-groups env XDG_CACHE_HOME="$place/cache" \
            prlimit --nproc="$limit" "$tool" "${args[@]}" >/dev/null 2>"$place/err"
        status=$?
        pkill -KILL -u "$uid" 2>/dev/null
    fi
    local last left
    last=$(grep -v '^Note' "$place/err" | tail -1)
    left=$(find "$place" "$data" -name '.*partial*' 2>/dev/null | head -1)
    local finding=""
    case $status in
    0) ;;
    1) [[ $last == "zephra-host: "* ]] || finding="status 1 without its line" ;;
    *) finding="status $status" ;;
    esac
    [ -n "$left" ] && finding="${finding:+$finding, }left $left"
    if [ -n "$finding" ]; then
        echo "finding: $kind $limit: zephra-host $*: $finding (${last:0:160})"
    elif [ "$status" = 1 ]; then
        printf 'said: %s\t%s %s: zephra-host %s\n' "$last" "$kind" "$limit" "$*"
    fi
    rm -rf "$place"
}
export -f one
export tool data

# The smallest limit at which the program starts at all.
lowest() {
    local kind=$1 from=$2 step=$3 limit=$2
    while :; do
        if [ "$kind" = memory ]; then
            (ulimit -v "$limit"; "$tool" --help >/dev/null 2>&1) && break
        else
            setpriv --reuid=3999999 --regid=3999999 --clear-groups prlimit --nproc="$limit" "$tool" --help \
                >/dev/null 2>&1 && break
        fi
        limit=$((limit + step))
    done
    echo "$limit"
}

runs=$(mktemp)
results=$(mktemp)
trap 'rm -f "$runs" "$results"' EXIT
if [ "$which" != processes ]; then
    from=$(lowest memory 10000 10000)
    for ((limit = from; limit <= 2000000; limit += 50000)); do
        commands | while read -r line; do echo "memory $limit $line"; done
    done >>"$runs"
fi
if [ "$which" != memory ]; then
    from=$(lowest processes 1 1)
    for ((limit = from; limit <= 24; limit++)); do
        commands | while read -r line; do echo "processes $limit $line"; done
    done >>"$runs"
fi
total=$(wc -l <"$runs")
xargs -P "$jobs" -L 1 bash -c 'one "$@"' _ <"$runs" >"$results"
grep '^finding: ' "$results" | sed 's/^finding: //'
# What the failed runs said, each line once, with how often and one run that said it (the limit's
# figure and the run's own folder made alike).
echo "Lines of the runs that ended with status 1:"
grep '^said: ' "$results" | sed -e 's/^said: //' -e 's/[0-9]\{4,\} KB/N KB/' -e 's|/tmp/zc-sweep-[A-Za-z0-9]*|OUT|g' |
    awk -F '\t' '{ n[$1]++; if (!($1 in run)) run[$1] = $2 }
        END { for (l in n) printf "%6d %s   [e.g. %s]\n", n[l], l, run[l] }' | sort -rn
findings=$(grep -c '^finding: ' "$results")
echo "$total runs, $findings findings"
[ "$findings" -eq 0 ]
