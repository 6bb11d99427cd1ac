#!/bin/bash
# Runs `vesk-host check` on a faulty plugin and insists that it fails, names
# each expected case as failed, and still finishes with its summary.
#   [FIRST_FAILURE=REGEX] expect_check_fails.sh VESK_HOST LIBRARY CASE[,CASE...] [OPTION...]
# With PIN_TO_ONE_CORE=1 the check runs on one core of those it may use;
# with FIRST_FAILURE, the first FAIL line must match it too.
set -u
vesk_host=$1
library=$2
IFS=, read -r -a cases <<<"$3"
shift 3

# The thread and random-sequence cases take seconds of their own: run them
# only where they are the ones expected to fail, and then with time enough.
timeout=2
options=()
case " ${cases[*]}" in
*" threads."*) timeout=10 ;;
*) options+=(--skip-tag beyond-abi) ;;
esac
case " ${cases[*]}" in
*" sequences."*) timeout=10 ;;
*) options+=(--skip-tag random) ;;
esac
runner=()
if [ "${PIN_TO_ONE_CORE:-}" = 1 ]; then
    core=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')
    runner=(taskset -c "$core")
fi
output=$("${runner[@]}" "$vesk_host" check --timeout "$timeout" "${options[@]}" "$@" "$library" 2>/dev/null)
status=$?
echo "$output"
failed=0
if [ "$status" -ne 1 ]; then
    echo "expected exit status 1, got $status"
    failed=1
fi
for case_name in "${cases[@]}"; do
    if ! grep -Eq "^FAIL  ${case_name//./\\.}( \[[a-z,-]+\])?: " <<<"$output"; then
        echo "expected the case $case_name to fail"
        failed=1
    fi
done
# The first failure an author reads must point at the fix.
if [ -n "${FIRST_FAILURE:-}" ] && ! grep -m1 '^FAIL' <<<"$output" | grep -Eq "$FIRST_FAILURE"; then
    echo "expected the first failure to match: $FIRST_FAILURE"
    failed=1
fi
if ! grep -Eq '^[0-9]+ passed, [1-9][0-9]* failed' <<<"$output"; then
    echo "expected the summary line"
    failed=1
fi
exit $failed
