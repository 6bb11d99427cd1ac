#!/bin/sh
# Instructions per call of each benchmark case, counted by callgrind, which
# unlike a clock does not care how busy the machine is:
#   instruction_counts.sh INSTRUCTION_COUNT_DRIVER [CALLS]
set -eu
driver=$1
calls=${2:-10000}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-32s %12s\n' case instructions/call
for case in ping.plugin ping.floor ping.floor_with_atomic_count \
            stats.plugin stats.floor stats.floor_with_atomic_count \
            echo_ascii.plugin echo_ascii.floor echo_mixed.plugin \
            echo_ascii.peer echo_mixed.peer; do
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/$case" \
        "$driver" "$case" "$calls" >/dev/null 2>&1
    total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out/$case")
    awk -v c="$case" -v t="$total" -v n="$calls" 'BEGIN { printf "%-32s %12.1f\n", c, t / n }'
done
