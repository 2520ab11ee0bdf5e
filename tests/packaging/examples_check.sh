#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed examples of libpellmar-dev used as their README says, from
# a copy: the CMake project builds tally.c through find_package and it
# runs; tally.c builds through pkg-config too; pellmar-explore finds the
# mistake of one_condition.c (status 1, the deadlock it leads to);
# if_for_while.c makes test-pellmar through pkg-config pellmar-driver, and
# pellmar-explore finds its mistake (the count out of range). Without
# PREFIX, the copy installed on the system.
#
#   examples_check.sh EXAMPLES_DIR PELLMAR_EXPLORE [PREFIX]
set -euo pipefail
examples=${1:?usage: examples_check.sh EXAMPLES_DIR PELLMAR_EXPLORE [PREFIX]}
pellmar_explore=${2:?}
prefix=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$examples" "$work/examples"
cd "$work/examples"

echo "== the examples: the CMake project" >&2
cmake -S . -B build ${prefix:+-DCMAKE_PREFIX_PATH="$prefix"} > /dev/null
cmake --build build > /dev/null
build/tally | tail -n 1

echo "== the examples: tally.c through pkg-config" >&2
if [ -n "$prefix" ]; then
    PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name pellmar.pc)")
    export PKG_CONFIG_PATH
fi
read -r -a flags <<< "$(pkg-config --cflags --libs pellmar)"
cc tally.c "${flags[@]}" -o tally
./tally > /dev/null

echo "== the examples: pellmar-explore finds the mistake of one_condition.c" >&2
status=0
"$pellmar_explore" one_condition.c > explored.txt 2>&1 || status=$?
if [ "$status" -ne 1 ] || ! grep -q '^failed: deadlock: ' explored.txt; then
    echo "pellmar-explore one_condition.c: status $status, expected 1 and the deadlock it leads to:" >&2
    cat explored.txt >&2
    exit 1
fi
echo "== the examples: test-pellmar of if_for_while.c through pkg-config, and its mistake explored" >&2
read -r -a driver_flags <<< "$(pkg-config --cflags --libs pellmar-driver)"
cc if_for_while.c "${driver_flags[@]}" -o my-test-pellmar
lines=$(./my-test-pellmar 2 3 1 10 5 5 | wc -l)
[ "$lines" -eq 40 ] || { echo "my-test-pellmar 2 3 1 10 5 5 wrote $lines lines, not 40" >&2; exit 1; }
status=0
"$pellmar_explore" --producers 1 --consumers 1 --capacity 1 --items 2 if_for_while.c > explored.txt 2>&1 ||
    status=$?
if [ "$status" -ne 1 ] || ! grep -q '^failed: the count went to 2 in a buffer of capacity 1$' explored.txt; then
    echo "pellmar-explore if_for_while.c: status $status, expected 1 and the count out of range:" >&2
    cat explored.txt >&2
    exit 1
fi
echo "examples check: tally builds both ways and runs; pellmar-explore finds one_condition.c's mistake;" \
    "if_for_while.c makes test-pellmar and its mistake is found"
