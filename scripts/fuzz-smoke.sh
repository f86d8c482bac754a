#!/usr/bin/env bash
# A short run of every fuzz target from its seeds, several at a time: the
# targets and their seed folders are listed by the build in
# <build>/fuzz/targets.txt. Each target gets the same time, at most 20 s,
# shortened as targets are added so that the whole run stays within
# FUZZ_BUDGET seconds (default 240) on two cores. A target that fails prints
# its log and the input that failed, which is kept in <build>/fuzz/failures.
#
# Usage: scripts/fuzz-smoke.sh [BUILD_FOLDER]   (default build/fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/fuzz}
list=$build/fuzz/targets.txt
[ -s "$list" ] || { echo "fuzz-smoke: no $list; build the fuzzers first (make fuzz)" >&2; exit 1; }
jobs=${FUZZ_JOBS:-$(nproc)}
budget=${FUZZ_BUDGET:-240}
count=$(wc -l < "$list")
seconds=$(( budget * 2 / count ))
(( seconds > 20 )) && seconds=20
(( seconds < 1 )) && seconds=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=$build/fuzz/failures
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_target() {
    local name=$1; shift
    local dir=$work/$name
    mkdir -p "$dir/corpus"
    for seeds in "$@"; do
        if [ -d "$seeds" ]; then
            find "$seeds" -maxdepth 1 -type f -exec cp {} "$dir/corpus/" \;
        elif [ -f "$seeds" ]; then
            cp "$seeds" "$dir/corpus/"
        fi
    done
    local rc=0
    LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0" \
    "$build/fuzz/$name" "$dir/corpus" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/" \
        > "$dir/log" 2>&1 || rc=$?
    echo "$rc" > "$dir/rc"
}

echo "fuzz-smoke: $count targets, ${seconds} s each, $jobs at a time"
while read -r name seeds; do
    [ -n "$name" ] || continue
    while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
    # shellcheck disable=SC2086  # the seed folders are separate words
    run_target "$name" $seeds &
done < "$list"
wait

failed=0
while read -r name seeds; do
    [ -n "$name" ] || continue
    dir=$work/$name
    rc=$(cat "$dir/rc" 2>/dev/null || echo 1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)
    if [ "$rc" = 0 ]; then
        printf '  ok      %-28s %8s runs  %6s/s\n' "$name" "${runs:-?}" "${speed:-?}"
        continue
    fi
    failed=1
    printf '  FAILED  %-28s exit %s\n' "$name" "$rc"
    echo "---- $name: end of its log"
    tail -n 60 "$dir/log"
    mkdir -p "$failures"
    for input in "$dir"/crash-* "$dir"/timeout-* "$dir"/oom-* "$dir"/leak-* "$dir"/slow-unit-*; do
        [ -f "$input" ] || continue
        kept=$failures/$name-$(basename "$input")
        cp "$input" "$kept"
        echo "---- $name: the input that failed ($(stat -c %s "$input") bytes), kept as $kept"
        echo "     replay: $build/fuzz/$name $kept"
        od -A x -t x1z -v "$input" | head -n 128
        echo "     base64:"
        base64 -w 76 "$input" | head -n 64
    done
done < "$list"
exit "$failed"
