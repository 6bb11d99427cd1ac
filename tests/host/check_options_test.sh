#!/bin/bash
# Scenarios for the options of `vesk-host check`, one per ctest test.
#   check_options_test.sh SCENARIO VESK_HOST PLUGIN FIXTURE_DIR
. "$(dirname "$0")/scenario_prelude.sh"

# No process maps LIBRARY half a second on: those that do are named and
# ended, so that a failing run leaves none behind.
no_process_runs() {
    sleep 0.5
    local left maps pid
    left=$(grep -l "$1" /proc/[0-9]*/maps 2>/dev/null)
    for maps in $left; do
        pid=${maps#/proc/}
        kill -9 "${pid%/maps}" 2>/dev/null
    done
    [ -z "$left" ] || fail "processes left running the plugin: $left"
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
same_verdict_in_every_mode)
    # A plugin gets the same verdict case by case whatever the report's
    # form, the cases selected, the jobs and the time limit: here one that
    # prints at each event (which must pass heap.no_allocation, the C
    # library's stdout buffer being the checker's), one that allocates, and
    # a correct one.
    verdicts() { # FORM FILE: "CASE VERDICT" lines, sorted
        python3 - "$1" "$2" <<'PY'
import json, re, sys, xml.etree.ElementTree as ET
form, path = sys.argv[1], sys.argv[2]
found = {}
if form == "json":
    for c in json.load(open(path))["cases"]:
        found[c["name"]] = ("pass" if c["passed"] else "skip" if "skipped" in c
                            else "error" if "error" in c else "fail")
elif form == "junit":
    for c in ET.parse(path).getroot().iter("testcase"):
        kind = [k for k in ("failure", "error", "skipped") if c.find(k) is not None]
        found[c.get("name")] = {"failure": "fail", "skipped": "skip"}.get(kind[0], kind[0]) if kind else "pass"
else:
    labels = {"ok": "pass", "FAIL": "fail", "skip": "skip", "error": "error"}
    for line in open(path):
        m = re.match(r"^(ok|FAIL|skip|error) +([^\s:]+)", line)
        if m:
            found[m.group(2)] = labels[m.group(1)]
for name in sorted(found):
    print(name, found[name])
PY
    }
    common=(--skip-tag beyond-abi --seed 3 --sequences 50)
    for fixture in prints_on_event heap_on_echo none; do
        library=$fixtures/$fixture.so
        "$vesk_host" check "${common[@]}" "$library" >"$work/text.out"
        verdicts text "$work/text.out" >"$work/baseline"
        grep -q '^heap.no_allocation ' "$work/baseline" || fail "$fixture: no heap case: $(cat "$work/text.out")"
        "$vesk_host" check --json "${common[@]}" "$library" >"$work/json.out"
        "$vesk_host" check --junit "$work/junit.out" "${common[@]}" "$library" >/dev/null
        "$vesk_host" check --filter '^heap\.' "${common[@]}" "$library" >"$work/filter.out"
        "$vesk_host" check --jobs 1 "${common[@]}" "$library" >"$work/jobs.out"
        "$vesk_host" check --timeout 2 "${common[@]}" "$library" >"$work/timeout.out"
        for form in json junit filter jobs timeout; do
            verdicts "$form" "$work/$form.out" >"$work/$form.verdicts"
            if [ "$form" = filter ]; then
                grep '^heap\.' "$work/baseline" >"$work/wanted"
            else
                cp "$work/baseline" "$work/wanted"
            fi
            diff -u "$work/wanted" "$work/$form.verdicts" >"$work/diff" ||
                fail "$fixture: $form gives other verdicts than the text report: $(cat "$work/diff")"
        done
        failing=$(grep -v ' pass$' "$work/baseline" | tr '\n' ' ')
        case $fixture in
        heap_on_echo) [ "$failing" = "heap.no_allocation fail " ] || fail "$fixture: failing: $failing" ;;
        *) [ -z "$failing" ] || fail "$fixture: failing: $failing" ;;
        esac
    done
    ;;
named_faults)
    # A crash on a text the host lent says what the plugin did with it.
    out=$("$vesk_host" check --filter '^echo\.template$' "$fixtures/keeps_payload.so")
    grep -qF 'FAIL  echo.template: crashed with signal 11 (SIGSEGV): it read a text the host lent to an earlier call, after that call had returned: a kept pointer' <<<"$out" ||
        fail "the kept pointer is not named: $out"
    out=$("$vesk_host" check --filter '^names\.exact_bytes_and_length$' "$fixtures/name_read_past_length.so")
    grep -qF 'crashed with signal 11 (SIGSEGV): it read past the end of a text the host lent (or into an empty one), beyond the length it was given, during PluginOnEvent("ping", length 4, null, 0)' <<<"$out" ||
        fail "the read past the end is not named: $out"
    # Messages that point at the fix: where an echo parts from the right
    # one; a count wrong on one thread blamed on the counting, one wrong
    # only under threads on the missing atomic update.
    out=$("$vesk_host" check --filter '^echo\.rules\.451_' "$fixtures/cap_451.so")
    grep -qF 'decodes to a message that first differs at byte 466 (467 bytes, expected 466), after "...aaaaaaaaaaaa": expected the end, got "a"' <<<"$out" ||
        fail "the echo's difference is not placed: $out"
    out=$("$vesk_host" check --threads 2 --filter '^threads\.exact_count$' "$fixtures/unknown_not_counted.so")
    grep -qF 'the count is wrong without any concurrency: every PluginOnEvent call counts, whatever its name' <<<"$out" ||
        fail "a count wrong on one thread is not blamed on the counting: $out"
    out=$("$vesk_host" check --threads 2 --filter '^threads\.exact_count$' "$fixtures/thread_local_count.so")
    grep -qF 'it must be updated atomically' <<<"$out" || fail "no word of an atomic update: $out"
    # An export beyond the five is named.
    if "$vesk_host" check --list | grep -q '^binary\.exports_the_entry_points.* (skipped'; then
        :
    else
        out=$("$vesk_host" check --filter '^binary\.exports' "$fixtures/sixth_export.so")
        grep -qF 'FAIL  binary.exports_the_entry_points [binary]: exports 1 more than the five entry points: PluginDebugCount;' <<<"$out" ||
            fail "the sixth export is not named: $out"
    fi
    ;;
threads_budget)
    # The rounds of the thread cases take their share of a short --timeout:
    # a fifth of it in processor time, three tenths in wall clock.
    out=$("$vesk_host" check --timeout 2 --filter '^threads\.callback_swaps$' "$plugin") ||
        fail "the thread case failed the plugin: $out"
    grep -q '^ok    threads\.callback_swaps \[beyond-abi\] (4 threads, [0-9]* rounds\? of 3000000 events in a budget of 0\.4 s of processor time or 0\.6 s of wall clock)$' <<<"$out" ||
        fail "the rounds did not take their share of --timeout 2: $out"
    ;;
least_timeout)
    # The least --timeout the check accepts passes the plugin, every case
    # that runs it (the binary cases only read the file, and would judge a
    # sanitized build's instrumentation); a shorter one is refused with the
    # least named, before any case runs.
    out=$("$vesk_host" check --timeout 2 --skip-tag binary --allow-not-run "$plugin") ||
        fail "--timeout 2 fails the plugin: $out"
    out=$("$vesk_host" check --timeout 1.5 "$plugin" 2>&1)
    [ $? -eq 2 ] || fail "--timeout 1.5 was not refused: $out"
    grep -q 'the least it takes is 2 s with the cases that fit a time budget into it (threads.exact_count, threads.callback_swaps, sequences.random); give --timeout 2 or more' <<<"$out" ||
        fail "the least timeout is not stated: $out"
    # Without those cases a shorter limit will do, down to its own least.
    out=$("$vesk_host" check --timeout 1 --skip-tag beyond-abi --skip-tag random --skip-tag binary --allow-not-run "$plugin") ||
        fail "--timeout 1 without the budgeted cases fails: $out"
    out=$("$vesk_host" check --timeout 0.5 --filter '^ping\.' "$plugin" 2>&1)
    [ $? -eq 2 ] && grep -q 'the least it takes is 1 s$' <<<"$out" || fail "--timeout 0.5 was not refused: $out"
    ;;
checker_errors)
    # A case whose process the checker cannot start is the checker's
    # failure, not the plugin's: tried once more, and if that fails too,
    # reported as an error in every report and with exit status 2.
    out=$("$vesk_host" check --filter '^ping\.' --plant-start-failure ping.replies_pong "$plugin") ||
        fail "a start that failed once was not tried again: $out"
    tail -n 1 <<<"$out" | grep -q '^2 passed, 0 failed$' || fail "wrong summary after a retry: $out"
    out=$("$vesk_host" check --filter '^ping\.' --plant-start-failure ping.replies_pong \
        --plant-start-failure ping.replies_pong --json --junit "$work/errors.xml" "$plugin")
    [ $? -eq 2 ] || fail "an error did not exit 2: $out"
    printf '%s' "$out" >"$work/errors.json"
    python3 - "$work/errors.xml" "$work/errors.json" <<'PY' || fail "the reports do not tell the error apart: $out"
import json, sys, xml.etree.ElementTree as ET
report = json.load(open(sys.argv[2]))
assert (report["passed"], report["failed"], report["errors"]) == (1, 0, 1), report
case = next(c for c in report["cases"] if c["name"] == "ping.replies_pong")
assert "cannot start" in case["error"] and "message" not in case, case
suite = ET.parse(sys.argv[1]).getroot().find("testsuite")
assert (suite.get("failures"), suite.get("errors")) == ("0", "1"), suite.attrib
error = [c for c in suite.iter("testcase") if c.find("error") is not None]
assert len(error) == 1 and error[0].find("failure") is None
PY
    out=$("$vesk_host" check --filter '^ping\.' --plant-start-failure ping.replies_pong \
        --plant-start-failure ping.replies_pong "$plugin")
    grep -q '^error ping.replies_pong: cannot start' <<<"$out" || fail "no error line: $out"
    tail -n 1 <<<"$out" | grep -q '^1 passed, 0 failed, 1 error$' || fail "errors not counted apart: $out"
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
report_forms)
    # --report FORMAT[=FILE]: each form to its file or to stdout, text on
    # stdout unless another form goes there, the same cases in each.
    "$vesk_host" check --report json="$work/r.json" --report junit="$work/r.xml" --report text="$work/r.txt" \
        --filter '^ping\.' "$plugin" >"$work/stdout.txt" || fail "the run failed: $(cat "$work/stdout.txt")"
    cmp -s "$work/stdout.txt" "$work/r.txt" || fail "the text report differs from stdout: $(diff "$work/stdout.txt" "$work/r.txt")"
    "$vesk_host" check --report json --report text="$work/r2.txt" --filter '^ping\.' "$plugin" >"$work/stdout.json" ||
        fail "the JSON run failed"
    tail -n 1 "$work/r2.txt" | grep -q '^2 passed, 0 failed$' || fail "no summary in the text file: $(cat "$work/r2.txt")"
    python3 - "$work/r.json" "$work/stdout.json" "$work/r.xml" <<'PY' || fail "the reports disagree"
import json, sys, xml.etree.ElementTree as ET
names = lambda path: [(c["name"], c["passed"]) for c in json.load(open(path))["cases"]]
assert names(sys.argv[1]) == names(sys.argv[2]) == [("ping.replies_pong", True), ("ping.ignores_payload", True)]
assert [c.get("name") for c in ET.parse(sys.argv[3]).getroot().iter("testcase")] == ["ping.replies_pong", "ping.ignores_payload"]
PY
    # Bad usage, before any case runs.
    for bad in "--report xml" "--report json --json" "--report junit="; do
        # shellcheck disable=SC2086
        "$vesk_host" check $bad --filter '^ping\.' "$plugin" >"$work/out" 2>"$work/err"
        [ $? -eq 2 ] || fail "$bad must exit 2"
        [ -s "$work/out" ] && fail "$bad ran cases: $(cat "$work/out")"
    done
    grep -q 'there are text, json, junit' <(
        "$vesk_host" check --report xml "$plugin" 2>&1) || fail "an unknown form does not name the forms"
    ;;
in_process)
    # The binary cases read the file and run the same in either mode; under a
    # sanitizer they would judge its instrumentation, and the heap case cannot
    # run there.
    out=$("$vesk_host" check --in-process --skip-tag binary --allow-not-run "$plugin") || fail "--in-process run failed: $out"
    tail -n 1 <<<"$out" | grep -Eq ' passed, 0 failed(, 1 not run because the heap cannot be watched .*)?$' || fail "wrong summary: $out"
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
    # of calls: the failure is shrunk to at most 5 calls, shown as a
    # transcript of the replies the ABI asks for. Run as printed, it fails
    # on the fixture and passes a correct plugin.
    out=$("$vesk_host" check --filter '^sequences\.random$' --seed 7 "$plugin")
    [ $? -eq 1 ] || fail "the fault was not found: $out"
    sed -n '/^# vesk-host check --filter sequences.random --seed 7/,/^[0-9]* passed/p' <<<"$out" | grep -v ' passed, ' >"$work/shrunk.txt"
    calls=$(grep -c '^-> ' "$work/shrunk.txt")
    [ "$calls" -ge 1 ] && [ "$calls" -le 5 ] || fail "shrunk to $calls calls: $(cat "$work/shrunk.txt")"
    grep -qxF "# replay: save these lines as FILE, then vesk-host run --expect FILE $plugin" "$work/shrunk.txt" ||
        fail "no replay line: $(cat "$work/shrunk.txt")"
    replay=$("$vesk_host" run --expect "$work/shrunk.txt" "$plugin" 2>&1)
    [ $? -eq 1 ] || fail "the replay does not fail: $replay"
    grep -q '^  expected: <- stats_reply ' <<<"$replay" || fail "the replay shows no differing stats reply: $replay"
    replay=$("$vesk_host" run --expect "$work/shrunk.txt" "$fixtures/none.so" 2>&1) ||
        fail "a correct plugin does not replay the transcript: $replay"
    # The command printed above it runs as printed and fails the same way.
    command=$(head -n 1 "$work/shrunk.txt" | sed 's/^# vesk-host //')
    again=$(eval "\"\$vesk_host\" $command")
    [ $? -eq 1 ] || fail "the printed command does not fail: $command: $again"
    [ "$(grep -v '^random sequences: ' <<<"$again")" = "$(grep -v '^random sequences: ' <<<"$out")" ] ||
        fail "$command did not make the same run: $again"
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
    # Here PLUGIN is a Windows DLL: only the cases that read the file run,
    # and a check that left out cases it was asked for is no pass (exit 3)
    # unless the author accepts that or selects only those that can run.
    out=$("$vesk_host" check "$plugin" 2>"$work/err")
    status=$?
    [ $status -eq 3 ] || fail "a check with cases not run exited $status, not 3: $out"
    # That the library cannot load is the first reason a case that calls it
    # does not run, also for a case that could not run here anyway.
    planted=$("$vesk_host" check --allow-not-run --plant-unavailable ping.replies_pong \
        --filter '^(ping\.|binary\.dep_and_aslr$)' "$plugin") || fail "the run failed: $planted"
    tail -n 1 <<<"$planted" | grep -qx '1 passed, 0 failed, 2 not run because it calls the library, which this system cannot load' ||
        fail "not the library's reason first: $planted"
    grep -q "^vesk-host: [1-9][0-9]* selected cases were not run (it calls the library, which this system cannot load), so the check is not whole: .*give --allow-not-run to accept that" "$work/err" ||
        fail "exit 3 without its reason: $(cat "$work/err")"
    "$vesk_host" check --allow-not-run "$plugin" >/dev/null 2>&1 || fail "--allow-not-run did not accept the cases not run"
    "$vesk_host" check --only-tag binary "$plugin" >/dev/null 2>&1 || fail "a selection of the cases that can run failed"
    grep -q "which this system cannot load: running only the cases that read the file" <<<"$out" ||
        fail "no notice that only the file is read: $out"
    grep -q '^ok    binary.no_code_at_load_or_unload \[binary\] (only the toolchain' <<<"$out" ||
        fail "the runtime's start-up code is not a note: $out"
    grep -q '^ok    ping\.' <<<"$out" && fail "a case that calls the DLL ran: $out"
    # As many cases as this build has (a sanitized one has no heap case).
    total=$("$vesk_host" check --list | wc -l)
    reading=$("$vesk_host" check --list --only-tag binary | wc -l)
    not_run=$((total - reading))
    tail -n 1 <<<"$out" | grep -q "^$reading passed, 0 failed, $not_run not run because it calls the library, which this system cannot load\$" || fail "wrong summary: $out"
    # Every report lists the cases that did not run, with the reason, so a
    # dashboard does not show the binary cases as the whole check.
    "$vesk_host" check --json --junit "$work/dll.xml" "$plugin" >"$work/dll.json" 2>/dev/null
    [ $? -eq 3 ] || fail "the DLL's reports failed"
    python3 - "$work/dll.xml" "$work/dll.json" "$total" "$not_run" <<'PY' || fail "the reports do not list the cases that did not run"
import json, sys, xml.etree.ElementTree as ET
total, not_run = int(sys.argv[3]), int(sys.argv[4])
suite = ET.parse(sys.argv[1]).getroot().find("testsuite")
skipped = [c for c in suite.iter("testcase") if c.find("skipped") is not None]
assert suite.get("tests") == str(total) and suite.get("skipped") == str(not_run) and len(skipped) == not_run, suite.attrib
assert all("cannot load" in c.find("skipped").get("message") for c in skipped)
report = json.load(open(sys.argv[2]))
listed = [c for c in report["cases"] if "skipped" in c]
assert report["skipped"] == not_run and len(listed) == not_run and len(report["cases"]) == total, report["skipped"]
assert all("cannot load" in c["skipped"] for c in listed)
PY
    ;;
crash_and_hang)
    # A crash names its signal and a hang its time limit, each with the call
    # in progress; a random sequence that crashes says so too.
    out=$("$vesk_host" check --timeout 1 --filter '^names\.empty_text$' "$fixtures/crash_on_null_name.so")
    grep -qF 'FAIL  names.empty_text: crashed with signal 11 (SIGSEGV), during PluginOnEvent(null, 4, null, 0)' <<<"$out" ||
        fail "crash not described: $out"
    out=$("$vesk_host" check --timeout 1 --filter '^stats\.counts_itself$' "$fixtures/hang_on_stats.so")
    grep -qF 'FAIL  stats.counts_itself: did not finish within 1 s and was killed, during PluginOnEvent("stats", 5, "", 0)' <<<"$out" ||
        fail "hang not described: $out"
    out=$("$vesk_host" check --filter '^sequences\.random$' --seed 7 --sequences 25 "$fixtures/crash_on_null_name.so")
    grep -qF 'shrunk to 1 calls, shown below: crashed with signal 11 (SIGSEGV), during call 1, PluginOnEvent(null, ' <<<"$out" ||
        fail "crashing sequence not described: $out"
    grep -Eq 'sequence [0-9]+ \(--seed 7 --sequences 25\) went wrong at call [0-9]+ of the [0-9]+ in its batch; ' <<<"$out" ||
        fail "the call the batch crashed in not named: $out"
    # A sequence whose shrinking takes more hanging runs than fit in the
    # case's time limit: the case is killed during one of them, and names
    # its call.
    out=$("$vesk_host" check --timeout 2 --filter '^sequences\.random$' --seed 3 --sequences 25 "$fixtures/hang_on_stats.so")
    grep -qF 'FAIL  sequences.random [random]: did not finish within 2 s and was killed, during shrinking sequence 3, call ' <<<"$out" ||
        fail "the run the case was killed in not named: $out"
    ;;
no_process_left)
    # A plugin that spins on an empty echo, and starts a process that spins
    # too: each case that hangs names the call, sequences.random its
    # sequence as well, and once the check is over no process of it is left.
    cp "$fixtures/spin_on_empty_echo.so" "$work/spinner.so"
    out=$("$vesk_host" check --timeout 2 --filter '^(echo\.empty_payloads|sequences\.random)$' --seed 7 "$work/spinner.so")
    [ $? -eq 1 ] || fail "the hang was not found: $out"
    grep -qF 'FAIL  echo.empty_payloads: did not finish within 2 s and was killed, during PluginOnEvent("ui_message", 10, null, 0)' <<<"$out" ||
        fail "the hanging echo not named: $out"
    # The hang of a sequence is found within the case's time limit, and the
    # sequence shrunk.
    grep -Eq '^FAIL  sequences\.random \[random\]: sequence [0-9]+ \(--seed 7 --sequences [0-9]+\) went wrong .*: did not finish within 0\.5 s and was killed, during call [0-9]+, PluginOnEvent\("ui_message!?", 10, ' <<<"$out" ||
        fail "the hanging sequence not named: $out"
    no_process_runs "$work/spinner.so"
    ;;
no_process_left_after_a_pass)
    # A plugin that starts a process of its own at each load and is right
    # otherwise: its cases pass, and each ends that process with itself.
    cp "$fixtures/process_left_on_load.so" "$work/leaver.so"
    out=$("$vesk_host" check --filter '^load\.' "$work/leaver.so") || fail "the cases did not pass: $out"
    no_process_runs "$work/leaver.so"
    ;;
plugin_output)
    # A plugin that floods stdout and stderr at each load: the report stays
    # small, ends with its summary, and shows the failing case's output
    # escaped and cut, with its full size.
    "$vesk_host" check --filter '^(stats\.counts_itself|ping\.)' "$fixtures/flood_on_load.so" >"$work/report.txt" 2>"$work/err"
    [ $? -eq 1 ] || fail "the failing case was not found: $(head -c 2000 "$work/report.txt")"
    size=$(wc -c <"$work/report.txt")
    [ "$size" -lt 1048576 ] || fail "a report of $size bytes"
    [ ! -s "$work/err" ] || fail "the plugin's output reached stderr: $(head -c 300 "$work/err")"
    tail -n 1 "$work/report.txt" | grep -q '^2 passed, 1 failed$' || fail "no summary at the end: $(tail -c 300 "$work/report.txt")"
    grep -q '^  output of the plugin (41943040 bytes, the first 4096 shown):$' "$work/report.txt" ||
        fail "the failing case's output is not introduced: $(head -c 2000 "$work/report.txt")"
    grep -qF '  | flood \x1b[2Jxxx' "$work/report.txt" || fail "the output is not shown escaped: $(head -c 2000 "$work/report.txt")"
    grep -q $'\x1b' "$work/report.txt" && fail "a raw escape reached the report"
    grep -q '^ok    ping.replies_pong (wrote 41943040 bytes to stdout and stderr)$' "$work/report.txt" ||
        fail "a passing case's output is not a note: $(head -c 2000 "$work/report.txt")"
    # The same in the reports for machines: kept where they keep it.
    "$vesk_host" check --json --junit "$work/report.xml" --filter '^stats\.counts_itself$' "$fixtures/flood_on_load.so" >"$work/report.json"
    python3 - "$work/report.json" "$work/report.xml" <<'PY' || fail "bad reports: $(head -c 2000 "$work/report.json")"
import json, sys, xml.etree.ElementTree as ET
case = json.load(open(sys.argv[1]))["cases"][0]
assert case["output_bytes"] == 41943040 and case["output"].startswith("flood \x1b[2Jxxx"), case.keys()
assert len(case["output"]) == 4096, len(case["output"])
out = ET.parse(sys.argv[2]).getroot().find("testsuite/testcase/system-out").text
assert out.startswith("output of the plugin (41943040 bytes, the first 4096 shown):\nflood \\x1b[2J"), out[:200]
PY
    # One line per load, from a plugin that otherwise passes: a note of
    # each case, never a bare line among them.
    out=$("$vesk_host" check --filter '^(ping|stats)\.' "$fixtures/debug_line_on_load.so" 2>&1) || fail "the run failed: $out"
    grep -q '^debug' <<<"$out" && fail "the plugin's line among the cases: $out"
    grep -q '^ok    ping.replies_pong (wrote 14 bytes to stdout and stderr)$' <<<"$out" || fail "no note of the output: $out"
    ;;
unavailable_cases)
    # The binary cases made unavailable here, as a case is that this build or
    # system cannot run, and PLUGIN has a constructor: they are reported as
    # not run with the reason, in every report, never silently absent;
    # binary.hardening, which reads the file by itself, runs.
    reason='it is made unavailable for a test'
    planted=()
    for name in exports_the_entry_points no_code_at_load_or_unload no_compiler_runtime_imports \
        machine_and_word_size dep_and_aslr; do
        planted+=(--plant-unavailable "binary.$name")
    done
    out=$("$vesk_host" check "${planted[@]}" --list) || fail "--list failed"
    grep -q "^binary\.dep_and_aslr \[binary\] .* (skipped: $reason)$" <<<"$out" ||
        fail "the list does not say why a case cannot run: $out"
    # The heap case, which runs only where the heap can be watched, is
    # listed in every build.
    grep -q '^heap\.no_allocation ' <<<"$out" || fail "the heap case is not listed: $out"
    # They fail no case, but leave the check unwhole: exit 3, unless the
    # author accepts that.
    "$vesk_host" check "${planted[@]}" --filter '^(binary|ping)\.' --json --junit "$work/report.xml" "$plugin" >"$work/report.json" 2>"$work/err"
    [ $? -eq 3 ] || fail "cases not run must exit 3: $(cat "$work/report.json")"
    grep -qF "vesk-host: 5 selected cases were not run ($reason), so the check is not whole" "$work/err" ||
        fail "exit 3 without its reason: $(cat "$work/err")"
    out=$("$vesk_host" check "${planted[@]}" --allow-not-run --filter '^(binary|ping)\.' "$plugin") || fail "the run failed: $out"
    grep -qF "skip  binary.no_code_at_load_or_unload [binary]: $reason" <<<"$out" || fail "no skipped case: $out"
    tail -n 1 <<<"$out" | grep -qF "3 passed, 0 failed, 5 not run because $reason" || fail "wrong summary: $out"
    python3 - "$work/report.json" "$work/report.xml" "$reason" <<'PY' || fail "bad reports: $(cat "$work/report.json")"
import json, sys, xml.etree.ElementTree as ET
report = json.load(open(sys.argv[1]))
assert (report["passed"], report["skipped"]) == (3, 5), report
binary = [c for c in report["cases"]
          if c["name"].startswith("binary.") and c["name"] != "binary.hardening"]
assert len(binary) == 5 and all(c["skipped"] == sys.argv[3] for c in binary), binary
suite = ET.parse(sys.argv[2]).getroot().find("testsuite")
assert suite.get("skipped") == "5", suite.attrib
skipped = [c.find("skipped") for c in suite.findall("testcase")
           if c.get("name").startswith("binary.") and c.get("name") != "binary.hardening"]
assert len(skipped) == 5 and all(s is not None and s.get("message") == sys.argv[3] for s in skipped)
PY
    ;;
notes)
    # A case's note travels from its child process to the report.
    out=$("$vesk_host" check --filter '^sequences\.random$' --seed 7 --sequences 3 "$plugin") || fail "run failed: $out"
    grep -q '^ok    sequences.random \[random\] (3 sequences, [0-9]* calls.*, --seed 7)$' <<<"$out" ||
        fail "the note is missing: $out"
    ;;
repeat_failing)
    # Failures over repetitions are counted in the reports.
    "$vesk_host" check --json --repeat 2 --filter '^runtime' "$fixtures/wrong_runtime.so" >"$work/report.json"
    grep -q '"message": "failed in 2 of 2 runs; first: PluginGetRuntime returned \\"Vesk\\"' "$work/report.json" ||
        fail "no count of failing runs: $(cat "$work/report.json")"
    ;;
not_loading_reports)
    # A library that does not load: the gate fails, the rest are skipped,
    # in every report.
    echo "text" >"$work/text.so"
    "$vesk_host" check --json --filter '^(ping|stats)\.' "$work/text.so" >"$work/report.json"
    [ $? -eq 1 ] || fail "a library that does not load must fail"
    python3 - "$work/report.json" <<'PY' || fail "bad JSON report: $(cat "$work/report.json")"
import json, sys
report = json.load(open(sys.argv[1]))
assert (report["passed"], report["failed"], report["skipped"]) == (0, 1, 5), report
cases = report["cases"]
assert cases[0]["name"] == "library.loads" and not cases[0]["passed"], cases[0]
assert all(c["skipped"] == "the library does not load" for c in cases[1:]), cases
PY
    "$vesk_host" check --junit "$work/report.xml" --filter '^(ping|stats)\.' "$work/text.so" >/dev/null
    python3 - "$work/report.xml" <<'PY' || fail "bad JUnit report: $(cat "$work/report.xml")"
import sys, xml.etree.ElementTree as ET
suite = ET.parse(sys.argv[1]).getroot().find("testsuite")
assert (suite.get("tests"), suite.get("failures"), suite.get("skipped")) == ("6", "1", "5"), suite.attrib
skipped = [c.find("skipped") for c in suite.findall("testcase")[1:]]
assert all(s is not None and s.get("message") == "the library does not load" for s in skipped)
PY
    ;;
expect)
    # Transcripts that run printed hold a plugin to its replies, each as a
    # case of its own named after its file, in every report; a reply that
    # differs fails naming the transcript's line, a crash names the call.
    "$vesk_host" run "$plugin" ping stats 'ui_message=a"b' >"$work/session.transcript"
    printf '!load A\n!event null 4 null 0\nstats\n' >"$work/script"
    "$vesk_host" run --bare --script "$work/script" "$plugin" >"$work/null name.txt"
    transcripts=(--expect "$work/session.transcript" --expect "$work/null name.txt")
    out=$("$vesk_host" check "${transcripts[@]}" --filter '^expect\.' "$plugin") ||
        fail "the plugin the transcripts came from fails them: $out"
    grep -qF 'ok    expect.session.transcript [transcript] (5 calls, every line as the transcript shows)' <<<"$out" &&
        grep -qF 'ok    expect.null name.txt [transcript]' <<<"$out" || fail "a transcript case missing: $out"
    out=$("$vesk_host" check "${transcripts[@]}" --filter '^expect\.session' \
        --json --junit "$work/report.xml" "$fixtures/stats_off_by_one.so" >"$work/report.json")
    [ $? -eq 1 ] || fail "a reply that differs must fail the check"
    python3 - "$work/report.json" "$work/report.xml" "$work/session.transcript:7: at call 3 (line 6)" <<'PY' || fail "bad reports: $(cat "$work/report.json")"
import json, sys, xml.etree.ElementTree as ET
where = sys.argv[3]
[case] = [c for c in json.load(open(sys.argv[1]))["cases"] if c["name"] == "expect.session.transcript"]
assert not case["passed"] and case["message"].startswith(where), case
assert '  actual:   <- stats_reply {"event_count":1}' in case["details"], case
[junit] = [c for c in ET.parse(sys.argv[2]).iter("testcase") if c.get("name") == "expect.session.transcript"]
assert where in junit.find("failure").get("message"), ET.tostring(junit)
PY
    out=$("$vesk_host" check "${transcripts[@]}" --filter '^expect\.null' "$fixtures/crash_on_null_name.so")
    # (A sanitizer ends the process on its report instead of the signal.)
    grep -Eq '^FAIL  expect\.null name\.txt \[transcript\]: (crashed with signal 11 \(SIGSEGV\)|exited with status 1 before finishing), during call 2, PluginOnEvent\(null, 4, null, 0\)' <<<"$out" ||
        fail "a crash in a transcript not pinned on its call: $out"
    mkdir -p "$work/other"
    cp "$work/session.transcript" "$work/other/"
    out=$("$vesk_host" check --expect "$work/session.transcript" --expect "$work/other/session.transcript" "$plugin" 2>&1)
    [ $? -eq 2 ] && grep -qF "two transcripts make the case expect.session.transcript" <<<"$out" ||
        fail "two transcripts of one file name must stop the check naming the case: $out"
    printf 'runtime: vesk\n-> !load A\n<= pong\n' >"$work/bad.transcript"
    out=$("$vesk_host" check --expect "$work/bad.transcript" "$plugin" 2>&1)
    [ $? -eq 2 ] && grep -qF "$work/bad.transcript:3:" <<<"$out" || fail "a transcript that does not read must exit 2 naming its line: $out"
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
