#!/bin/bash
# Scenarios for `vesk-host run`, one per ctest test.
#   run_command_test.sh SCENARIO VESK_HOST PLUGIN FIXTURE_DIR
. "$(dirname "$0")/scenario_prelude.sh"

# expect NAME ACTUAL EXPECTED
expect() {
    if [ "$2" != "$3" ]; then
        printf '%s:\n--- expected\n%s\n--- got\n%s\n' "$1" "$3" "$2"
        failures=$((failures + 1))
    fi
}
# run_host ARGS... : sets out, err, status
run_host() {
    "$vesk_host" "$@" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

ready='<- ready {"message":"marrowfinch plugin ready"}'
# The session's own load and unload, shown as the calls they are.
load='-> !load A'
unload='-> !unload'

case $scenario in
escapes)
    # Every escape reaches the plugin as the byte it stands for; the echo
    # shows the bytes JSON-escaped, the sent line shows them as they are but
    # the ones a terminal cannot show.
    run_host run "$plugin" 'ui_message=a\tb\nc\\d\x01\x22\xc3\xa9=x' 'x\x3dy=1'
    expect status "$status" 0
    expect output "$out" "runtime: vesk
$load
$ready
-> ui_message a\\x09b\\x0ac\\d\\x01\"é=x
<- echo {\"message\":\"echo from Vesk: a\\tb\\nc\\\\d\\u0001\\\"é=x\"}
-> x=y 1
$unload"
    # What the terminal must not get raw: C0 controls, DEL, C1 controls and
    # encoded surrogates.
    run_host run "$plugin" 'x\x1f\x7f\xc2\x9f\xed\xa0\x80y'
    expect "sent controls" "$(sed -n 4p "$work/out")" '-> x\x1f\x7f\xc2\x9f\xed\xa0\x80y'
    ;;
directives)
    # Replies to callback B are marked; a call held for the inside of the
    # callback is made at the next reply.
    out=$(printf '!callback B\nping\n!inside stats\nping\n' | "$vesk_host" run "$plugin")
    expect output "$out" "runtime: vesk
$load
$ready
-> !callback B
-> ping
<-B pong
-> ping
<-B pong
-> !inside stats
<-B stats_reply {\"event_count\":3}
$unload"
    ;;
arguments)
    run_host run "$plugin" ping stats mystery stats
    expect status "$status" 0
    expect output "$out" "runtime: vesk
$load
$ready
-> ping
<- pong
-> stats
<- stats_reply {\"event_count\":2}
-> mystery
-> stats
<- stats_reply {\"event_count\":4}
$unload"
    ;;
stdin)
    # No events on the command line: one per line from standard input, a bad
    # line reported and skipped, the session going on.
    # (A byte-order mark first, as Windows editors save UTF-8.)
    out=$(printf '\xef\xbb\xbfping\n# a comment\n\n  \nbad\\q\nstats\r\n' | "$vesk_host" run --quiet "$plugin" 2>"$work/err")
    status=$?
    expect status "$status" 1
    expect output "$out" "runtime: vesk
$ready
<- pong
<- stats_reply {\"event_count\":2}"
    grep -q 'stdin:5: unknown escape \\q' "$work/err" || fail "no line number for the bad line: $(cat "$work/err")"
    ;;
script)
    printf '# greeting\nping\nui_message=say "hi"\n' >"$work/events"
    run_host run --quiet --script "$work/events" "$plugin"
    expect status "$status" 0
    expect output "$out" "runtime: vesk
$ready
<- pong
<- echo {\"message\":\"echo from Vesk: say \\\"hi\\\"\"}"
    run_host run --script "$work/missing.events" "$plugin"
    expect "missing script status" "$status" 2
    run_host run --script "$work/events" "$plugin" ping
    expect "script and events together" "$status" 2
    ;;
json)
    run_host run --json "$plugin" ping 'ui_message=\xff'
    expect status "$status" 0
    expect output "$out" '{"kind":"runtime","runtime":"vesk"}
{"kind":"call","call":"!load A"}
{"kind":"reply","name":"ready","payload":"{\"message\":\"marrowfinch plugin ready\"}","payload_length":38}
{"kind":"sent","name":"ping","payload":"","payload_length":0}
{"kind":"reply","name":"pong","payload":"","payload_length":0}
{"kind":"sent","name":"ui_message","payload":"�","payload_length":1}
{"kind":"reply","name":"echo","payload":"{\"message\":\"echo from Vesk: �\"}","payload_length":33}
{"kind":"call","call":"!unload"}'
    ;;
quiet)
    run_host run --quiet "$plugin" ping
    expect output "$out" "runtime: vesk
$ready
<- pong"
    # Without its calls it is no transcript, and is refused as such.
    cp "$work/out" "$work/quiet.transcript"
    run_host run --expect "$work/quiet.transcript" "$plugin"
    expect "replayed --quiet status" "$status" 2
    grep -qF "quiet.transcript:2: a reply before any call, as \`vesk-host run --quiet\` prints them" <<<"$err" ||
        fail "--quiet output not refused as such: $err"
    ;;
config)
    # The configuration reaches PluginOnLoad; the plugin ignores it.
    run_host run --config '{"level":1}' "$plugin" ping
    expect status "$status" 0
    expect output "$out" "runtime: vesk
-> !load A {\\x22level\\x22:1}
$ready
-> ping
<- pong
$unload"
    ;;
transcript)
    # What run prints reads back: the same calls made again give the same
    # lines, for texts of every kind, both callbacks and calls from inside
    # (two in a row among them). A written-out "\n" shows as itself and a
    # newline as \x0a, so the two show apart.
    run_host run "$plugin" 'ui_message=C:\\path\\n' 'ui_message=C:\\path\n' \
        'ui_message=\xff\x01 \xc3\xa9 "q"' 'two words=x' '\x21bang' '!callback B' ping \
        '!inside stats' '!inside ping' ping '!event "ping" 4 null -1' '!event null 0 "x" 1' \
        '!runtime' '!load A \x20cfg' '!inside !callback null' stats stats \
        'ui_message=trailing  ' 'line\xe2\x80\xa8sep\xef\xbb\xbf=x'
    expect status "$status" 0
    cp "$work/out" "$work/transcript"
    grep -qxF -- '-> ui_message C:\path\n' "$work/out" && grep -qxF -- '-> ui_message C:\path\x0a' "$work/out" ||
        { echo "a written-out \\n and a newline do not show apart: $out"; failures=$((failures + 1)); }
    grep -A3 -xF -- '-> !inside stats' "$work/out" | grep -qxF -- '-> !inside ping' ||
        { echo "the second call from inside is not made after the first: $out"; failures=$((failures + 1)); }
    # Each reply's payload is the plugin's JSON as it sent it.
    python3 - "$work/transcript" <<'PY' || failures=$((failures + 1))
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    if line.startswith(("<- ", "<-B ")):
        name, _, payload = line.rstrip("\n").partition(" ")[2].partition(" ")
        if payload:
            try:
                json.loads(payload)
            except ValueError as error:
                sys.exit(f"the reply of {name} is not JSON as shown ({error}): {line}")
PY
    # An editor that strips trailing white space changes nothing.
    sed 's/[[:space:]]*$//' "$work/transcript" >"$work/stripped"
    run_host run --expect "$work/stripped" "$plugin"
    expect "stripped replay status" "$status" 0
    run_host run --expect "$work/transcript" "$plugin"
    expect "replay status" "$status" 0
    expect "replay output" "$out" "$(cat "$work/transcript")"
    expect "replay errors" "$err" ""
    # A reply that differs: exit 1, the call's number and line, expected and
    # actual; nothing after it is made.
    sed 's/^<-B stats_reply {"event_count":8}$/<-B stats_reply {"event_count":7}/' "$work/transcript" >"$work/changed"
    line=$(grep -n '"event_count":7' "$work/changed" | cut -d: -f1)
    run_host run --expect "$work/changed" "$plugin"
    expect "changed status" "$status" 1
    expect "changed message" "$err" "vesk-host: $work/changed:$line: at call 10 (line $((line - 1))), PluginOnEvent(\"stats\", 5, \"\", 0) from inside the callback, the session went otherwise than the transcript
  expected: <-B stats_reply {\"event_count\":7}
  actual:   <-B stats_reply {\"event_count\":8}
  first differs at column 32"
    expect "changed stops" "$(tail -n 1 "$work/out")" '<-B stats_reply {"event_count":8}'
    # A reply the transcript lacks, one it has and the session does not
    # bring, a transcript that goes on after the session ends.
    grep -v '^<-B pong$' "$work/transcript" >"$work/lacking"
    printf 'runtime: vesk\n-> mystery\n<- pong\n' >"$work/extra"
    { cat "$work/transcript"; echo '<- pong'; } >"$work/longer"
    for variant in lacking extra longer; do
        run_host run --expect "$work/$variant" "$plugin"
        expect "$variant status" "$status" 1
        grep -q '^  expected: ' <<<"$err" && grep -q '^  actual:   ' <<<"$err" ||
            { echo "$variant: no expected and actual: $err"; failures=$((failures + 1)); }
    done
    # A line that is not a transcript's: the session does not start.
    printf 'runtime: vesk\n-> ping\n<= pong\n' >"$work/bad"
    run_host run --expect "$work/bad" "$plugin"
    expect "bad line status" "$status" 2
    grep -q "bad:3: expected" <<<"$err" || { echo "bad line not placed: $err"; failures=$((failures + 1)); }
    run_host run --expect "$work/transcript" --bare "$plugin"
    expect "--expect with --bare" "$status" 2
    ;;
no_such_file)
    run_host run "$work/nothing.so" ping
    expect status "$status" 2
    expect error "$err" "vesk-host: no such file: $work/nothing.so"
    ;;
not_a_library)
    echo "not a library" >"$work/text.so"
    run_host run "$work/text.so" ping
    expect status "$status" 2
    grep -q "text.so" <<<"$err" || fail "error does not name the file: $err"
    expect output "$out" ""
    ;;
missing_entry_point)
    run_host run "$fixtures/missing_set_callback.so" ping
    expect status "$status" 2
    grep -q "lacks the entry point(s) PluginSetCallback" <<<"$err" || fail "entry point not named: $err"
    ;;
unknown_option)
    run_host run --frobnicate "$plugin"
    expect status "$status" 2
    grep -q -- "--frobnicate" <<<"$err" || fail "option not named: $err"
    ;;
bad_escape)
    run_host run "$plugin" 'ui_message=\x4'
    expect status "$status" 2
    grep -q 'needs two hex digits' <<<"$err" || fail "bad escape not explained: $err"
    expect output "$out" ""
    ;;
random_line)
    # A long line of random bytes is rejected with a message that quotes a
    # short, escaped excerpt of it, never the raw line.
    python3 - "$work/line" <<'PY'
import random, sys
rng = random.Random(12)
line = bytes(rng.randrange(256) for _ in range(100_000)).replace(b"\n", b"\\")
open(sys.argv[1], "wb").write(b"ping\n" + line + b"\nstats\n")
PY
    "$vesk_host" run "$plugin" <"$work/line" >"$work/out" 2>"$work/err"
    status=$?
    expect status "$status" 1
    grep -q '^<- stats_reply {"event_count":2}$' "$work/out" || fail "the session did not go on: $(cat "$work/out")"
    python3 - "$work/err" <<'PY' || failures=$((failures + 1))
import sys
message = open(sys.argv[1], "rb").read()
problems = []
if not message.startswith(b"vesk-host: stdin:2: "):
    problems.append("no line number")
if len(message) > 300:
    problems.append(f"{len(message)} bytes long")
if any(b < 0x20 and b != 0x0A or b == 0x7F for b in message) or message.count(b"\n") != 1:
    problems.append("a raw control byte")
text = message.decode("utf-8")  # an undecodable byte would be raw input
if any(0x80 <= ord(c) <= 0x9F for c in text):
    problems.append("a raw C1 control")
if problems:
    print("bad message:", ", ".join(problems), message[:400])
    sys.exit(1)
PY
    ;;
other_runtime)
    # Reported, and the session still runs.
    run_host run "$fixtures/wrong_runtime.so" ping
    expect status "$status" 0
    grep -q 'reports the runtime "Vesk", not "vesk"' <<<"$err" || fail "runtime not reported: $err"
    grep -q '^<- pong$' <<<"$out" || fail "session did not run: $out"
    ;;
help)
    for command in "" run check; do
        run_host $command --help
        expect "$command --help status" "$status" 0
        grep -q 'Examples:\|Subcommands:' <<<"$out" || fail "$command --help has no examples"
    done
    ;;
*)
    echo "unknown scenario $scenario"
    exit 2
    ;;
esac
exit $((failures > 0))
