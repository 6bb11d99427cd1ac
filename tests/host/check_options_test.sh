#!/bin/bash
# Scenarios for the options of `vesk-host check`, one per ctest test.
#   check_options_test.sh SCENARIO VESK_HOST PLUGIN
set -u
scenario=$1
vesk_host=$2
plugin=$3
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
    python3 - "$work/report.json" <<'PY' || fail "bad JSON report: $(cat "$work/report.json")"
import json, sys
report = json.load(open(sys.argv[1]))
assert report["failed"] == 0 and report["passed"] == 2, report
assert [c["name"] for c in report["cases"]] == ["ping.replies_pong", "ping.ignores_payload"]
assert all(c["passed"] for c in report["cases"])
PY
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
