#!/bin/sh
# run_fuzzer.sh FUZZER FUZZ_DIR [SECONDS]
# SECONDS 0 replays the seed corpus once; otherwise searches for SECONDS
# (default: $MARROWFINCH_FUZZ_SECONDS, else 60) starting from the seeds.
# New inputs go to a scratch corpus, so the repository's seeds stay as they
# are; a crashing input is left in the working directory as crash-*.
set -eu
fuzzer=$1
fuzz_dir=$2
seconds=${3:-${MARROWFINCH_FUZZ_SECONDS:-60}}
if [ "$seconds" -eq 0 ]; then
    exec "$fuzzer" -dict="$fuzz_dir/plugin.dict" -runs=0 "$fuzz_dir/corpus"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$fuzzer" -dict="$fuzz_dir/plugin.dict" -max_len=4096 -max_total_time="$seconds" \
    -print_final_stats=1 "$scratch" "$fuzz_dir/corpus"
