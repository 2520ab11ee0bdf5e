#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An installed pellmar-explore used as a user would, from a directory of
# the user's own: a monitor in C and the shipped one in C++ proved, and a C
# monitor with an `if` for its put's `while` caught.
#
#   installed_explore_check.sh PELLMAR_EXPLORE SOURCE_DIR SCRATCH_DIR
set -euo pipefail
explore=${1:?usage: installed_explore_check.sh PELLMAR_EXPLORE SOURCE_DIR SCRATCH_DIR}
source=${2:?}
scratch=${3:?}
mkdir -p "$scratch"
cp "$source/tests/explore/ring_monitor.c" "$source/pellmar.cpp" "$scratch/"
sed 's/while (ring.held >= ring.size)/if (ring.held >= ring.size)/' "$source/tests/explore/ring_monitor.c" \
    > "$scratch/if_monitor.c"
cd "$scratch"
# The verdict, and after it the line that names the sandbox's protections.
for monitor in ring_monitor.c pellmar.cpp; do
    "$explore" --capacity 1 --consumers 1 --items 2 "$monitor" > proved.txt
    verdict=$(tail -2 proved.txt | head -1)
    if [ "$verdict" != "proved for every schedule of 6 configurations: 1 to 3 producers, 1 consumer, capacity 1, 1 to 2 items; none larger was explored" ] ||
        ! tail -1 proved.txt | grep -q '^sandbox: .*memory 4 GiB, cpu 600 s'; then
        echo "$explore did not prove $monitor in its sandbox:" >&2
        cat proved.txt >&2
        exit 1
    fi
done
status=0
"$explore" --capacity 1 --consumers 1 --items 2 if_monitor.c > caught.txt || status=$?
if [ "$status" -ne 1 ] || ! grep -qx "failed: the count went to 2 in a buffer of capacity 1" caught.txt; then
    echo "$explore did not catch if_monitor.c (status $status):" >&2
    cat caught.txt >&2
    exit 1
fi
echo "pellmar-explore: a C and a C++ monitor proved, a broken one caught"
