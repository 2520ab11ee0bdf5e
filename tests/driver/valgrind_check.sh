#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs test-pellmar under valgrind's thread checkers, helgrind and DRD, on a
# few configurations: each run must report no error and leave a valid trace.
#
#   valgrind_check.sh TEST_PELLMAR PELLMAR_TRACE SUPPRESSIONS
set -euo pipefail
program=${1:?usage: valgrind_check.sh TEST_PELLMAR PELLMAR_TRACE SUPPRESSIONS}
checker=${2:?}
suppressions=${3:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

configurations=(
    "1 1 1 200 1 1"       # capacity 1: puts and gets alternate
    "1 4 4 400 1 1"       # capacity 1, contended
    "3 6 2 300 1 3"       # slow consumers: producers wait on a full buffer
    "5 150 150 300 1 1"   # a few hundred threads
)
runs=0
for tool in helgrind drd; do
    for configuration in "${configurations[@]}"; do
        read -r -a numbers <<< "$configuration"
        echo "$tool: test-pellmar $configuration" >&2
        status=0
        valgrind --tool="$tool" -q --error-exitcode=99 --suppressions="$suppressions" \
            "$program" "${numbers[@]}" > "$work/trace" 2> "$work/report" || status=$?
        if [ "$status" -ne 0 ]; then
            cat "$work/report" >&2
            echo "$tool: test-pellmar $configuration: exit status $status" >&2
            exit 1
        fi
        "$checker" check "${numbers[@]}" "$work/trace" >&2
        runs=$((runs + 1))
    done
done
echo "valgrind: $runs runs under helgrind and DRD, 0 errors"
