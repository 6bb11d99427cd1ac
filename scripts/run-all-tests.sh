#!/bin/sh
# Builds and tests every leg, goes on past a failing one so that one run shows
# everything, and closes with a table of the legs (wall-clock seconds, build
# included, and counts) and the sum of all legs' results.
set -u

# Jobs for builds and tests: JOBS, or the cores this process may run on.
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

passed=0
failed=0
broken=""
log_dir=build/test-logs
mkdir -p "$log_dir"
table=""
suite_started=$(date +%s)

# Sets cpu to the processor seconds (user and system) of every process this
# script has waited for so far. `times` runs in this shell, not in a
# command substitution, whose subshell would have waited for none of them.
cpu_seconds() {
    times >"$log_dir/times"
    cpu=$(awk 'NR == 2 {
        split($1, user, /[ms]/); split($2, sys, /[ms]/)
        printf "%d", user[1] * 60 + user[2] + sys[1] * 60 + sys[2] + 0.5 }' "$log_dir/times")
}

# row NAME STARTED CPU_BEFORE PASSED FAILED [NOTE]: a line of the closing table.
row() {
    cpu_seconds
    table="$table$(printf '%-15s %7s %7s %7s %7s  %s' "$1" $(($(date +%s) - $2)) \
        $((cpu - $3)) "$4" "$5" "${6:-}")
"
}

# leg NAME TEST_PRESET CONFIGURE_PRESET
leg() {
    name=$1 test_preset=$2 configure_preset=$3
    cpu_seconds
    started=$(date +%s) cpu_before=$cpu
    echo "==== $name"
    if ! cmake --preset "$configure_preset" >"$log_dir/$name.configure.log" 2>&1; then
        cat "$log_dir/$name.configure.log"
        broken="$broken $name(configure)"
        row "$name" "$started" "$cpu_before" - - "did not configure"
        return
    fi
    if ! cmake --build --preset "$configure_preset" --parallel "$jobs" >"$log_dir/$name.build.log" 2>&1; then
        tail -n 60 "$log_dir/$name.build.log"
        broken="$broken $name(build)"
        row "$name" "$started" "$cpu_before" - - "did not build"
        return
    fi
    junit="$PWD/$log_dir/$name.junit.xml"
    rm -f "$junit"
    ctest --preset "$test_preset" --parallel "$jobs" --output-junit "$junit" 2>&1 | tee "$log_dir/$name.test.log"
    count "$name" "$started" "$cpu_before" "$junit"
}

# count NAME STARTED CPU_BEFORE JUNIT: adds a leg's counts from ctest's JUnit
# report (rather than its English summary) to the totals and the table; a
# test skipped on purpose counts as passed, as in that summary.
count() {
    if ! counts=$(python3 - "$4" 2>/dev/null <<'PY'
import sys, xml.etree.ElementTree as ET
suite = ET.parse(sys.argv[1]).getroot()
number = lambda key: int(suite.get(key, "0"))
print(number("tests") - number("disabled"), number("failures"))
PY
    ); then
        broken="$broken $1(no report)"
        row "$1" "$2" "$3" - - "no test report"
        return
    fi
    leg_total=${counts% *}
    leg_failed=${counts#* }
    passed=$((passed + leg_total - leg_failed))
    failed=$((failed + leg_failed))
    row "$1" "$2" "$3" $((leg_total - leg_failed)) "$leg_failed"
}

# The fuzz leg: the asan build's fuzzer, one process searching for a minute
# on one core. It runs beside the legs after asan, which leave a core idle
# often enough (linking, Wine, qemu's single-threaded tests), and is waited
# for at the end; its output is shown then. Its processor time lands in the
# row of the leg that was running when the shell reaped it, or in its own.
fuzz_leg_start() {
    fuzz_started=$(date +%s)
    fuzz_junit="$PWD/$log_dir/fuzz.junit.xml"
    rm -f "$fuzz_junit"
    ctest --preset fuzz --output-junit "$fuzz_junit" >"$log_dir/fuzz.test.log" 2>&1 &
    fuzz_pid=$!
}

fuzz_leg_end() {
    cpu_seconds
    cpu_before=$cpu
    wait "$fuzz_pid"
    echo "==== fuzz (ran beside the legs since asan)"
    cat "$log_dir/fuzz.test.log"
    count fuzz "$fuzz_started" "$cpu_before" "$fuzz_junit"
}

# The README's first command as a new user runs it: it must build (its own
# quick build, which no other leg makes) and print the conversation that
# examples/demo.transcript shows. One test.
demo_leg() {
    cpu_seconds
    started=$(date +%s) cpu_before=$cpu
    echo "==== demo"
    if make --no-print-directory demo >"$log_dir/demo.out" 2>&1 &&
        diff -u examples/demo.transcript "$log_dir/demo.out"; then
        echo "demo: make demo printed examples/demo.transcript"
        passed=$((passed + 1))
        row demo "$started" "$cpu_before" 1 0
    else
        cat "$log_dir/demo.out"
        echo "demo: make demo failed or printed something else"
        failed=$((failed + 1))
        row demo "$started" "$cpu_before" 0 1
    fi
}

demo_leg
leg linux suite suite
leg x86-emulated x86-emulated suite
leg asan asan asan
fuzz_leg_start
leg tsan tsan tsan
leg windows-x64 windows-x64 windows-x64
leg linux-aarch64 linux-aarch64 linux-aarch64
fuzz_leg_end

echo
printf '%-15s %7s %7s %7s %7s\n' leg seconds cpu-s passed failed
printf '%s' "$table"
cpu_seconds
printf '%-15s %7s %7s %7s %7s\n' "all legs" $(($(date +%s) - suite_started)) "$cpu" \
    "$passed" "$failed"
if [ -n "$broken" ]; then
    echo "legs that did not run to the end:$broken"
fi
echo "total: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ -z "$broken" ]
