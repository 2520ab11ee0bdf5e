#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a C and a C++ program of a user of pellmar against an installed
# copy, through find_package and through pkg-config, and the guide's
# example (docs/guide.md), and runs them. Without PREFIX, the copy installed on the system.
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
cmake -S "$downstream" -B "$work/cmake-build" ${prefix:+-DCMAKE_PREFIX_PATH="$prefix"} \
    -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$work/cmake-build" > /dev/null
"$work/cmake-build/c_downstream"
"$work/cmake-build/cpp_downstream"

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
