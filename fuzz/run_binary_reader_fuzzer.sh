#!/bin/sh
# run_binary_reader_fuzzer.sh FUZZER CORPUS [SECONDS]
# Searches for SECONDS (default: a quarter of $MARROWFINCH_FUZZ_SECONDS,
# else 15) from the seed libraries, inputs up to 4 MiB; new inputs go to a
# scratch corpus, a crashing one stays in the working directory as crash-*.
set -eu
fuzzer=$1
corpus=$2
seconds=${3:-$(( ${MARROWFINCH_FUZZ_SECONDS:-60} / 4 ))}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
TMPDIR=$scratch "$fuzzer" -max_len=4194304 -max_total_time="$seconds" -print_final_stats=1 \
    "$scratch" "$corpus"
