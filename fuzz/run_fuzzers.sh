#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs each fuzzer for a bounded time from the seed corpus (copied, so that
# the repository's corpus is left as it is) and prints what it did.
#
#   fuzz/run_fuzzers.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?usage: run_fuzzers.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

total=0
for name in argument trace; do
    mkdir -p "$work/$name"
    echo "== fuzzing $name for $seconds s" >&2
    "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        "$work/$name" "$here/corpus/$name" 2> "$work/$name.log" || {
        tail -n 40 "$work/$name.log" >&2
        echo "fuzzing $name: a failure was found (the input is in the log above)" >&2
        exit 1
    }
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
    echo "$name: $runs inputs in $seconds s, no failure"
    total=$((total + runs))
done
echo "fuzzing: $total inputs, 0 failures"
