#!/bin/bash
# Scenarios for the options of `vesk-host check`, one per ctest test.
#   check_options_test.sh SCENARIO VESK_HOST PLUGIN FIXTURE_DIR
set -u
scenario=$1
vesk_host=$2
plugin=$3
fixtures=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "$*"
    failures=$((failures + 1))
}

case $scenario in
list)
    out=$("$vesk_host" check --list) || fail "--list failed"
    grep -q '^library.loads ' <<<"$out" || fail "--list lacks library.loads: $out"
    grep -q '^echo.rules.member_injection ' <<<"$out" || fail "--list lacks the echo table"
    ;;
filter)
    out=$("$vesk_host" check --filter '^nested\.' "$plugin") || fail "filtered run failed: $out"
    grep -q '^ok    nested.stats_inside_pong$' <<<"$out" || fail "nested case not run: $out"
    grep -q 'echo\.' <<<"$out" && fail "--filter let other cases through: $out"
    tail -n 1 <<<"$out" | grep -q '^5 passed, 0 failed$' || fail "wrong summary: $out"
    "$vesk_host" check --filter '(' "$plugin" >/dev/null 2>&1
    [ $? -eq 2 ] || fail "a bad --filter must exit 2"
    ;;
json)
    "$vesk_host" check --json --filter '^ping\.' "$plugin" >"$work/report.json" || fail "--json run failed"
    report=$(tr -d ' \n' <"$work/report.json")
    grep -q '"failed":0' <<<"$report" || fail "report lacks failed 0: $report"
    grep -q '"passed":2' <<<"$report" || fail "report lacks passed 2: $report"
    grep -q '"name":"ping.replies_pong","passed":true.*"name":"ping.ignores_payload","passed":true' <<<"$report" ||
        fail "report lacks the two cases in order: $report"
    # A failing case carries its message.
    "$vesk_host" check --json --filter '^runtime' "$fixtures/wrong_runtime.so" >"$work/failing.json"
    [ $? -eq 1 ] || fail "a failing --json run must exit 1"
    grep -q '"message": "PluginGetRuntime returned \\"Vesk\\"' "$work/failing.json" ||
        fail "failing report lacks the message: $(cat "$work/failing.json")"
    ;;
in_process)
    out=$("$vesk_host" check --in-process "$plugin") || fail "--in-process run failed: $out"
    tail -n 1 <<<"$out" | grep -q ' passed, 0 failed$' || fail "wrong summary: $out"
    ;;
no_such_file)
    "$vesk_host" check "$work/none.so" 2>"$work/err"
    [ $? -eq 2 ] || fail "a missing library must exit 2"
    grep -q "no such file" "$work/err" || fail "no message: $(cat "$work/err")"
    ;;
not_a_library)
    echo "text" >"$work/text.so"
    out=$("$vesk_host" check "$work/text.so" 2>/dev/null)
    [ $? -eq 1 ] || fail "a file that is no library must fail the check"
    grep -q '^FAIL  library.loads: ' <<<"$out" || fail "library.loads not failed: $out"
    grep -q 'not run because the library does not load' <<<"$out" || fail "no summary: $out"
    ;;
windows_dll)
    # Here PLUGIN is a Windows DLL: only the cases that read the file run.
    out=$("$vesk_host" check "$plugin") || fail "the DLL must pass the binary cases: $out"
    grep -q "which this system cannot load: running only the cases that read the file" <<<"$out" ||
        fail "no notice that only the file is read: $out"
    grep -q '^ok    binary.no_code_at_load_or_unload \[binary\] (only the toolchain' <<<"$out" ||
        fail "the runtime's start-up code is not a note: $out"
    grep -q '^ok    ping\.' <<<"$out" && fail "a case that calls the DLL ran: $out"
    tail -n 1 <<<"$out" | grep -q '^5 passed, 0 failed$' || fail "wrong summary: $out"
    ;;
help)
    out=$("$vesk_host" check --help) || fail "--help failed"
    grep -q -- '--timeout' <<<"$out" || fail "--help lacks --timeout"
    grep -q -- '--run-case' <<<"$out" && fail "--help shows the internal --run-case"
    ;;
*)
    echo "unknown scenario $scenario"
    exit 2
    ;;
esac
exit $((failures > 0))
