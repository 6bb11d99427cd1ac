#!/bin/sh
# Builds and tests every leg, goes on past a failing one so that one run shows
# everything, and closes with the sum of all legs' results.
set -u

passed=0
failed=0
broken=""
log_dir=build/test-logs
mkdir -p "$log_dir"

# leg NAME TEST_PRESET CONFIGURE_PRESET
leg() {
    name=$1 test_preset=$2 configure_preset=$3
    echo "==== $name"
    if ! cmake --preset "$configure_preset" >"$log_dir/$name.configure.log" 2>&1; then
        cat "$log_dir/$name.configure.log"
        broken="$broken $name(configure)"
        return
    fi
    if ! cmake --build --preset "$configure_preset" --parallel 2 >"$log_dir/$name.build.log" 2>&1; then
        tail -n 60 "$log_dir/$name.build.log"
        broken="$broken $name(build)"
        return
    fi
    junit="$PWD/$log_dir/$name.junit.xml"
    rm -f "$junit"
    ctest --preset "$test_preset" --parallel 2 --output-junit "$junit" 2>&1 | tee "$log_dir/$name.test.log"
    # The counts from ctest's JUnit report rather than its English summary; a
    # test skipped on purpose counts as passed, as in that summary.
    if ! counts=$(python3 - "$junit" 2>/dev/null <<'PY'
import sys, xml.etree.ElementTree as ET
suite = ET.parse(sys.argv[1]).getroot()
number = lambda key: int(suite.get(key, "0"))
print(number("tests") - number("disabled"), number("failures"))
PY
    ); then
        broken="$broken $name(no report)"
        return
    fi
    leg_total=${counts% *}
    leg_failed=${counts#* }
    passed=$((passed + leg_total - leg_failed))
    failed=$((failed + leg_failed))
}

# The README's first command as a new user runs it: it must build (its own
# quick build, which no other leg makes) and print the conversation that
# examples/demo.transcript shows. One test.
demo_leg() {
    echo "==== demo"
    if make --no-print-directory demo >"$log_dir/demo.out" 2>&1 &&
        diff -u examples/demo.transcript "$log_dir/demo.out"; then
        echo "demo: make demo printed examples/demo.transcript"
        passed=$((passed + 1))
    else
        cat "$log_dir/demo.out"
        echo "demo: make demo failed or printed something else"
        failed=$((failed + 1))
    fi
}

demo_leg
leg linux default default
leg asan asan asan
leg tsan tsan tsan
leg windows-x64 windows-x64 windows-x64
leg linux-aarch64 linux-aarch64 linux-aarch64
leg fuzz fuzz asan

echo
if [ -n "$broken" ]; then
    echo "legs that did not run to the end:$broken"
fi
echo "all legs: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ -z "$broken" ]
