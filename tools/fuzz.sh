#!/usr/bin/env bash
# Builds the fuzz targets (clang and libFuzzer, with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs each of them for a fixed time: `./dev fuzz [seconds per target]`, 60 by default. Prints the
# executions of every target and what it found, and exits non-zero when anything was found. Under the
# build folder (build-fuzz, or $ZC_FUZZ_BUILD) the inputs that found something are kept in findings/,
# the runs' output in logs/, and the corpora grow in corpus/ from one run to the next.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: ./dev fuzz [seconds per target]" >&2
    exit 2
fi
build=${ZC_FUZZ_BUILD:-build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
targets=(memfile preset_file preset_variant profile noise_sample device_text y4m picture clip_record bmp jpeg tiff tiff_image exif)

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZC_FUZZ=ON \
    >/dev/null
cmake --build "$build" -j "$jobs"

# Fresh seeds from the project's own writers on every run.
rm -rf "$build/seeds" "$build/findings" "$build/logs"
mkdir -p "$build/findings" "$build/logs"
"$build/fuzz/zc_fuzz_seeds" "$build/seeds"

# The targets write their files under TMPDIR: shared memory where there is some (a disk-backed folder
# slows every run), in a folder of this run that also takes away what a crashed target leaves.
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$shm/zc-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() { # name
    local t=$1
    mkdir -p "$build/corpus/$t"
    set +e
    "$build/fuzz/zc_fuzz_$t" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$t-" "$build/corpus/$t" "$build/seeds/$t" \
        >"$build/logs/$t.log" 2>&1
    echo $? >"$build/logs/$t.rc"
}

# The targets run side by side, as many at a time as there are processors; each gets its full time.
echo "Fuzzing ${#targets[@]} targets for $seconds s each..."
running=0
for t in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
    run_target "$t" &
    running=$((running + 1))
done
wait

found=0
printf '%-16s %12s %8s  %s\n' target executions exec/s result
for t in "${targets[@]}"; do
    log="$build/logs/$t.log"
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    rc=$(cat "$build/logs/$t.rc")
    artifacts=$(find "$build/findings" -name "$t-*" -type f | sort)
    if [ "$rc" = 0 ] && [ -z "$artifacts" ]; then
        printf '%-16s %12s %8s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "no finding"
        continue
    fi
    found=1
    printf '%-16s %12s %8s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "FINDING (exit $rc), see $log"
    grep -m 3 -E 'ERROR: |runtime error|fuzz check failed|SUMMARY: ' "$log" | sed 's/^/    /' || true
    for a in $artifacts; do echo "    input: $a"; done
done
exit "$found"
