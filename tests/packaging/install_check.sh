#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix and uses it as a user would: builds
# a C and a C++ program against the installed copy through find_package and
# through pkg-config, and the guide's example, and test-pellmar of a
# monitor of one's own through both, runs them, runs the installed
# programs (pellmar-trace run --monitor too), explores a monitor in C and one in C++ with the installed
# pellmar-explore from outside the source tree, builds and runs the
# installed examples, sources the completion for bash, and lints the
# installed man pages.
#
#   install_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=${1:?usage: install_check.sh BUILD_DIR SOURCE_DIR}
source=${2:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

step() { echo "== $*" >&2; }

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null

"$source/tests/packaging/downstream/check_downstream.sh" "$source" "$prefix"

"$source/tests/packaging/examples_check.sh" "$prefix/share/doc/libpellmar-dev/examples" \
    "$prefix/bin/pellmar-explore" "$prefix"

step "the installed completion for bash"
"$source/tests/packaging/completion_check.sh" "$prefix/share/bash-completion/completions" \
    "$prefix/bin/pellmar-trace" "$prefix/bin/pellmar-explore"

step "the installed programs run"
"$prefix/bin/test-pellmar" 2 2 2 10 1 1 | "$prefix/bin/pellmar-trace" check 2 2 2 10 1 1

step "the installed pellmar-trace builds test-pellmar of a monitor of one's own with the installed driver"
"$prefix/bin/pellmar-trace" run --monitor "$source/tests/driver/monitors/c_monitor.c" 2 2 2 20 1 1 | tail -n 2

step "the installed pellmar-explore proves a monitor in C and one in C++, and catches a broken one"
"$source/tests/explore/installed_explore_check.sh" "$prefix/bin/pellmar-explore" "$source" "$work/explore"

step "the installed programs' help opens their installed manual with man"
for program in pellmar-trace pellmar-explore; do
    last=$("$prefix/bin/$program" --help | tail -n 1)
    [ "$last" = "man $program has the rest." ] || { echo "$program --help ends: $last" >&2; exit 1; }
    [ -s "$prefix/share/man/man1/$program.1.gz" ] || { echo "no installed page for $program" >&2; exit 1; }
done

step "the installed pellmar-explore's record is valid under the installed schema"
mkdir "$work/record"
cp "$source/tests/explore/class/correct.c" "$work/record/"
(cd "$work/record" && "$prefix/bin/pellmar-explore" --producers 1 --consumers 1 --capacity 1 --json record.json \
    correct.c > /dev/null)
python3 -c 'import json, sys, jsonschema
jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))' "$work/record/record.json" \
    "$prefix/share/doc/libpellmar-dev/pellmar-explore-result.schema.json"

step "lint the installed man pages"
for page in "$prefix"/share/man/man*/*; do
    text="$work/$(basename "$page" .gz)"
    gzip -dc "$page" > "$text"
    warnings=$(groff -ww -z -man "$text" 2>&1)
    if command -v mandoc > /dev/null; then
        warnings+=$(mandoc -T lint -W warning "$text" 2>&1)
    fi
    if [ -n "$warnings" ]; then
        echo "$page: $warnings" >&2
        exit 1
    fi
    echo "$(basename "$page"): no warnings"
done
echo "install check: ok"
