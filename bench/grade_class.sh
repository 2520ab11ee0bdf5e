#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The time to grade a class of 30 monitors with pellmar-explore --each, on
# two processors and on all, against the same 30 runs one after another:
# 12 right (tests/explore/class/correct.c and pellmar.cpp), 8 wrong (an if
# for a while and a crash made from correct.c, and the broken copies of
# pellmar.cpp that the build writes), 5 that spin (correct.c without its
# get's wait) and 5 that do not compile, over a small range.
#
#   bench/grade_class.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: bench/grade_class.sh BUILD_DIR}" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
explore=$build/explore/pellmar-explore
range=(--producers 2 --consumers 2 --capacity 2 --items 2 --hang-bound 2)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
class=$work/class fixtures=$source/tests/explore/class variants=$build/tests/explore
mkdir "$class"
for n in 01 02 03 04 05 06 07 08 09 10; do cp "$fixtures/correct.c" "$class/m$n-right.c"; done
cp "$source/pellmar.cpp" "$class/m11-right.cpp"
cp "$source/pellmar.cpp" "$class/m12-right.cpp"
n=13
wait='pthread_cond_wait(\&has_item, \&guard);'
sed 's/while (stored == 0)/if (stored == 0)/' "$fixtures/correct.c" > "$class/m13-wrong.c"
sed "s/$wait/*(volatile int32_t *)0 = 1;/" "$fixtures/correct.c" > "$class/m14-wrong.c"
n=15
for wrong in "$variants"/{put_waits_once,get_waits_once,get_drops_signal,put_signals_not_full,claim_unlocked,get_signals_on_transition}.cpp; do
    cp "$wrong" "$class/m$n-wrong.cpp"
    n=$((n + 1))
done
for _ in 1 2 3 4 5; do sed "s/$wait//" "$fixtures/correct.c" > "$class/m$n-spins.c"; n=$((n + 1)); done
for _ in 1 2 3 4 5; do cp "$fixtures/no_build.c" "$class/m$n-no_build.c"; n=$((n + 1)); done

seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null 2>&1 || true
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
one_after_another() {
    for monitor in "$class"/*; do "$explore" "${range[@]}" "$monitor" || true; done
}

# On two processors: this shell's subshell narrowed, which what it runs inherits.
on_two() { (taskset -pc 0,1 "$BASHPID" > /dev/null && "$@"); }

echo "30 monitors, range ${range[*]}, on $(nproc) processors"
echo "--each, on two processors: $(on_two seconds "$explore" --each "${range[@]}" "$class") s"
echo "--each, on all: $(seconds "$explore" --each "${range[@]}" "$class") s"
echo "one after another, on two processors: $(on_two seconds one_after_another) s"
echo "one after another, on all: $(seconds one_after_another) s"
