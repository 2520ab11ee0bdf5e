#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times a million-item run of test-pellmar and then `pellmar-trace check` on
# its trace, side by side, several times, and prints the median of each and
# their ratio.
#
#   bench/check_vs_simulation.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: check_vs_simulation.sh BUILD_DIR [RUNS]}
runs=${2:-3}
numbers=(10 100 100 1000000 1 1)
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT

seconds() { # seconds OUT COMMAND...: runs COMMAND with its output to OUT, prints its wall time
    local out=$1 start end
    shift
    start=$(date +%s.%N)
    "$@" > "$out"
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

simulation=()
check=()
for ((run = 1; run <= runs; ++run)); do
    echo "run $run of $runs: test-pellmar ${numbers[*]}" >&2
    simulation+=("$(seconds "$trace" "$build/test-pellmar" "${numbers[@]}")")
    check+=("$(seconds /dev/null "$build/pellmar-trace" check "${numbers[@]}" "$trace")")
done
sim_median=$(printf '%s\n' "${simulation[@]}" | median)
check_median=$(printf '%s\n' "${check[@]}" | median)
printf 'lines in the trace:      %s\n' "$(wc -l < "$trace")"
printf 'simulation, median:      %.2f s   (runs: %s)\n' "$sim_median" "${simulation[*]}"
printf 'check, median:           %.3f s   (runs: %s)\n' "$check_median" "${check[*]}"
printf 'check / simulation:      %.4f\n' "$(echo "$check_median / $sim_median" | bc -l)"
