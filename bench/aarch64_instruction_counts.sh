#!/bin/sh
# Instructions per echo of each aarch64 path on each payload kind, counted
# under qemu-user, where no timing means anything: every instruction its own
# translation block (-singlestep; -one-insn-per-tb in newer qemu), no
# chaining between blocks, and each executed block logged (-d exec), so the
# log has a line per instruction run. Two runs differ only in how many
# echoes they make; the difference of their counts over the difference of
# their calls is one echo.
#   aarch64_instruction_counts.sh ECHO_COUNT_DRIVER [PATHS] [KINDS]
set -eu
driver=$1
paths=${2:-"scalar neon"}
kinds=${3:-"ascii prose mixed json log cjk cyrillic emoji ill_formed"}
few=4 many=24
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
count() {
    qemu-aarch64 -L /usr/aarch64-linux-gnu -singlestep -d exec,nochain -D "$out/log" \
        "$driver" "$1" "$2" "$3" >/dev/null
    grep -c '^Trace' "$out/log"
}
printf 'instructions per echo (counted under qemu-aarch64, not timed)\n'
printf '%-10s' path
for kind in $kinds; do printf '%11s' "$kind"; done
printf '\n'
for path in $paths; do
    printf '%-10s' "$path"
    for kind in $kinds; do
        a=$(count "$path" "$kind" $few)
        b=$(count "$path" "$kind" $many)
        printf '%11d' $(((b - a) / (many - few)))
    done
    printf '\n'
done
