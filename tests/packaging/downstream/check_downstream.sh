#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a C and a C++ program of a user of pellmar against an installed
# copy, through find_package and through pkg-config, and the guide's
# example (docs/guide.md), and runs them; and test-pellmar of a monitor of
# a user's own, in C and in C++, through both (pellmar::driver,
# pellmar-driver.pc), whose traces must pass the check. Without PREFIX, the copy installed on the system.
#
#   check_downstream.sh SOURCE_DIR [PREFIX]
set -euo pipefail
source=${1:?usage: check_downstream.sh SOURCE_DIR [PREFIX]}
prefix=${2:-}
downstream=$source/tests/packaging/downstream
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

step() { echo "== $*" >&2; }

step "find_package(pellmar): configure, build and run the C and C++ programs"
monitors=$source/tests/driver/monitors
cmake -S "$downstream" -B "$work/cmake-build" ${prefix:+-DCMAKE_PREFIX_PATH="$prefix"} \
    -DCMAKE_BUILD_TYPE=Release -DUSER_MONITORS="$monitors" > /dev/null
cmake --build "$work/cmake-build" > /dev/null
"$work/cmake-build/c_downstream"
"$work/cmake-build/cpp_downstream"

# A trace of test-pellmar of a user's monitor, checked: by the installed
# pellmar-trace when there is one, else by its line count.
check_run() {
    local program=$1 trace=$work/trace
    "$program" 2 2 2 30 1 1 > "$trace"
    if [ -n "$prefix" ] && [ -x "$prefix/bin/pellmar-trace" ]; then
        "$prefix/bin/pellmar-trace" check 2 2 2 30 1 1 "$trace"
    elif command -v pellmar-trace > /dev/null; then
        pellmar-trace check 2 2 2 30 1 1 "$trace"
    else
        [ "$(wc -l < "$trace")" -eq 120 ] || { echo "$program wrote $(wc -l < "$trace") lines, not 120" >&2; exit 1; }
    fi
}
step "find_package(pellmar): test-pellmar of a monitor in C and one in C++ (pellmar::driver)"
check_run "$work/cmake-build/c_monitor_test_pellmar"
check_run "$work/cmake-build/cpp_monitor_test_pellmar"

step "pkg-config pellmar: build and run the C and C++ programs, and the guide's example"
if [ -n "$prefix" ]; then
    PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name pellmar.pc)")
    export PKG_CONFIG_PATH
fi
read -r -a cflags <<< "$(pkg-config --cflags pellmar)"
read -r -a libs <<< "$(pkg-config --libs pellmar)"
cc "${cflags[@]}" -o "$work/c_pc" "$downstream/c_downstream.c" "${libs[@]}"
c++ -std=c++17 "${cflags[@]}" -o "$work/cpp_pc" "$downstream/cpp_downstream.cpp" "${libs[@]}"
"$work/c_pc"
"$work/cpp_pc"
# The first C block of the guide, compiled as it stands there.
awk '/^```c$/ { inside = 1; next } /^```$/ && inside { exit } inside' "$source/docs/guide.md" > "$work/example.c"
[ -s "$work/example.c" ] || { echo "no C example found in docs/guide.md" >&2; exit 1; }
cc -Wall -Wextra -Werror "${cflags[@]}" -o "$work/example" "$work/example.c" "${libs[@]}"
"$work/example"

step "pkg-config pellmar-driver: test-pellmar of a monitor in C (plain cc) and one in C++"
# As the guide has it: the monitor first, then the driver's flags.
# shellcheck disable=SC2046  # the flags are words, as a user types them
cc "$monitors/c_monitor.c" $(pkg-config --cflags --libs pellmar-driver) -o "$work/c-test-pellmar"
# shellcheck disable=SC2046
c++ -std=c++17 "$monitors/cpp_monitor.cpp" $(pkg-config --cflags --libs pellmar-driver) -o "$work/cpp-test-pellmar"
check_run "$work/c-test-pellmar"
check_run "$work/cpp-test-pellmar"
