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
    # The binary cases read the file and run the same in either mode; under a
    # sanitizer they would judge its instrumentation.
    out=$("$vesk_host" check --in-process --skip-tag binary "$plugin") || fail "--in-process run failed: $out"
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
tags)
    out=$("$vesk_host" check --list) || fail "--list failed"
    grep -q '^threads.exact_count \[beyond-abi\] ' <<<"$out" || fail "--list lacks the tag: $out"
    grep -q '^binary.no_code_at_load_or_unload \[binary\] ' <<<"$out" || fail "--list lacks binary cases"
    only=$("$vesk_host" check --list --only-tag beyond-abi)
    [ "$(wc -l <<<"$only")" -eq 2 ] || fail "--only-tag beyond-abi lists more than the two thread cases: $only"
    grep -q beyond-abi <<<"$("$vesk_host" check --list --skip-tag beyond-abi)" && fail "--skip-tag let a thread case through"
    "$vesk_host" check --only-tag no-such-tag "$plugin" >/dev/null 2>&1
    [ $? -eq 2 ] || fail "a selection of no case must exit 2"
    ;;
junit)
    # One testcase per case, the failure with its message, read back with
    # a real XML parser.
    "$vesk_host" check --junit "$work/report.xml" --filter '^(ping|runtime)\.' "$fixtures/wrong_runtime.so" >/dev/null
    [ $? -eq 1 ] || fail "a failing run must exit 1"
    python3 - "$work/report.xml" <<'PY' || fail "bad JUnit report: $(cat "$work/report.xml")"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
suite = root.find("testsuite")
cases = suite.findall("testcase")
names = [c.get("name") for c in cases]
assert names == ["runtime.identifier", "ping.replies_pong", "ping.ignores_payload"], names
assert suite.get("tests") == "3" and suite.get("failures") == "1", suite.attrib
for c in cases:
    float(c.get("time"))
    assert c.get("classname").startswith("vesk-host."), c.attrib
failures = [c for c in cases if c.find("failure") is not None]
assert [c.get("name") for c in failures] == ["runtime.identifier"]
assert 'returned "Vesk"' in failures[0].find("failure").get("message")
PY
    # Bytes XML cannot hold, from a library's reply, still give a parsable file.
    "$vesk_host" check --junit "$work/all.xml" --skip-tag beyond-abi --skip-tag random "$fixtures/unescaped_echo.so" >/dev/null
    python3 -c 'import sys, xml.etree.ElementTree as ET; ET.parse(sys.argv[1])' "$work/all.xml" ||
        fail "the report of a failing plugin does not parse"
    "$vesk_host" check --junit "$work/no-such-dir/report.xml" --filter '^ping\.' "$plugin" >/dev/null 2>&1
    [ $? -eq 2 ] || fail "an unwritable report must exit 2"
    ;;
repeat)
    out=$("$vesk_host" check --repeat 3 --filter '^ping\.' "$plugin") || fail "--repeat run failed: $out"
    [ "$(grep -c '^ok    ping.replies_pong (run [123] of 3)$' <<<"$out")" -eq 3 ] || fail "not run three times: $out"
    tail -n 1 <<<"$out" | grep -q '^2 passed, 0 failed (each case run 3 times)$' || fail "wrong summary: $out"
    ;;
shrunk_sequence)
    # Here PLUGIN is a fixture whose fault shows only after a certain order
    # of calls: the failure is shrunk to at most 5 calls that replay.
    out=$("$vesk_host" check --filter '^sequences\.random$' --seed 7 "$plugin")
    [ $? -eq 1 ] || fail "the fault was not found: $out"
    sed -n '/^# vesk-host check sequences.random --seed 7/,/^[0-9]* passed/p' <<<"$out" | grep -v ' passed, ' >"$work/shrunk.vesk"
    calls=$(grep -vc '^#' "$work/shrunk.vesk")
    [ "$calls" -ge 1 ] && [ "$calls" -le 5 ] || fail "shrunk to $calls calls: $(cat "$work/shrunk.vesk")"
    replay=$("$vesk_host" run --bare --script "$work/shrunk.vesk" "$plugin") || fail "the script does not replay: $replay"
    grep -q '^<- stats_reply ' <<<"$replay" || fail "the replay shows no stats reply: $replay"
    # The run was by time; the seed and count it names make it again.
    count=$(grep -o -m 1 -- '--seed 7 --sequences [0-9]*' <<<"$out" | cut -d' ' -f4)
    [ -n "$count" ] || fail "no count to run it again: $out"
    again=$("$vesk_host" check --filter '^sequences\.random$' --seed 7 --sequences "$count" "$plugin")
    [ "$(grep -v '^random sequences: ' <<<"$again")" = "$(grep -v '^random sequences: ' <<<"$out")" ] ||
        fail "--seed 7 --sequences $count did not make the same run: $again"
    ;;
sequence_count)
    # By time unless --sequences is given; the note says how many ran.
    out=$("$vesk_host" check --filter '^sequences\.random$' --seed 5 "$plugin") || fail "the run failed: $out"
    grep -q '^random sequences: --seed 5 (as many as fit in about 2 s)$' <<<"$out" || fail "no budget line: $out"
    grep -Eq '^ok    sequences\.random \[random\] \([1-9][0-9]* sequences, [0-9]+ calls in [0-9.]+ s of processor time, --seed 5\)$' <<<"$out" ||
        fail "no count in the note: $out"
    out=$("$vesk_host" check --filter '^sequences\.random$' --seed 5 --sequences 30 "$plugin") || fail "the run failed: $out"
    grep -q '^ok    sequences\.random \[random\] (30 sequences, ' <<<"$out" || fail "not 30 sequences: $out"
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
