#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses it as a user would: builds
# a C and a C++ program against the installed copy through find_package and
# through pkg-config, and the README's example, runs them, and lints the
# installed man pages.
#
#   install_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=${1:?usage: install_check.sh BUILD_DIR SOURCE_DIR}
source=${2:?}
downstream=$source/tests/downstream
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

step() { echo "== $*" >&2; }

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null

step "find_package(pellmar): configure, build and run the C and C++ programs"
cmake -S "$downstream" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$work/cmake-build" > /dev/null
"$work/cmake-build/c_downstream"
"$work/cmake-build/cpp_downstream"

step "pkg-config pellmar: build and run the C and C++ programs, and the README's example"
pc_dir=$(dirname "$(find "$prefix" -name pellmar.pc)")
flags() { PKG_CONFIG_PATH=$pc_dir pkg-config "$@" pellmar; }
read -r -a cflags <<< "$(flags --cflags)"
read -r -a libs <<< "$(flags --libs)"
cc "${cflags[@]}" -o "$work/c_pc" "$downstream/c_downstream.c" "${libs[@]}"
c++ -std=c++17 "${cflags[@]}" -o "$work/cpp_pc" "$downstream/cpp_downstream.cpp" "${libs[@]}"
"$work/c_pc"
"$work/cpp_pc"
# The first C block of the README, compiled as it stands there.
awk '/^```c$/ { inside = 1; next } /^```$/ && inside { exit } inside' "$source/README.md" > "$work/example.c"
[ -s "$work/example.c" ] || { echo "no C example found in README.md" >&2; exit 1; }
cc -Wall -Wextra -Werror "${cflags[@]}" -o "$work/example" "$work/example.c" "${libs[@]}"
"$work/example"

step "the installed programs run"
"$prefix/bin/test-pellmar" 2 2 2 10 1 1 | "$prefix/bin/pellmar-trace" check 2 2 2 10 1 1

step "lint the installed man pages"
for page in "$prefix"/share/man/man*/*; do
    warnings=$(groff -ww -z -man "$page" 2>&1)
    if command -v mandoc > /dev/null; then
        warnings+=$(mandoc -T lint -W warning "$page" 2>&1)
    fi
    if [ -n "$warnings" ]; then
        echo "$page: $warnings" >&2
        exit 1
    fi
    echo "$(basename "$page"): no warnings"
done
echo "install check: ok"
