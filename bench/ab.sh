#!/usr/bin/env bash
# Times benchmark binaries side by side: each binary runs in turn, `rounds` times, pinned to the given
# cores; prints the minimum and median time of the selected benchmark per binary.
#   bench/ab.sh CORES FILTER ROUNDS BINARY...
#   bench/ab.sh 0-7 '^BM_FrameJob1080pRadius2Pan/threads:8/' 3 old/bench/zc_engine_bench build-rel/bench/zc_engine_bench
set -euo pipefail
if [ $# -lt 4 ]; then
    sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
cores=$1
filter=$2
rounds=$3
shift 3
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for round in $(seq "$rounds"); do
    i=0
    for binary in "$@"; do
        taskset -c "$cores" "$binary" --benchmark_filter="$filter" --benchmark_min_time=2 2>/dev/null |
            awk '/^BM_/ {print $2, $3}' >>"$results/$i"
        i=$((i + 1))
    done
done
i=0
for binary in "$@"; do
    sort -n "$results/$i" | awk -v b="$binary" '{t[NR] = $1; u = $2} END {
        if (NR == 0) { printf "%s: no result\n", b; exit }
        printf "%s: min %s %s, median %s %s (%d runs)\n", b, t[1], u, t[int((NR + 1) / 2)], u, NR }'
    i=$((i + 1))
done
