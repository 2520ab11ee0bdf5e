#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every source, script and build file of the repository says its licence in
# its first lines: "SPDX-License-Identifier: MIT". Data that cannot hold a
# comment (JSON, the fuzzers' corpus, the sample pictures and the trace one
# is drawn from, the hand-made traces of the tests) and the texts
# (Markdown, the Debian changelog and copyright templates, the examples'
# README) are not sources.
#
#   tests/packaging/licence_check.sh SOURCE_DIR
set -euo pipefail
cd "${1:?usage: licence_check.sh SOURCE_DIR}"
if [ ! -e .git ]; then
    echo "licence check not run: $PWD is not a git checkout"
    exit 77
fi
[ -f LICENSE ] || { echo "no LICENSE file" >&2; exit 1; }
missing=0
while IFS= read -r file; do
    case $file in
        fuzz/corpus/* | docs/* | tests/trace/fixtures/*.trace | *.json | *.md | .gitignore | LICENSE | cmake/debian/* | examples/README) continue ;;
    esac
    if ! head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT'; then
        echo "no SPDX-License-Identifier line: $file" >&2
        missing=1
    fi
done < <(git ls-files --cached --others --exclude-standard)
[ "$missing" -eq 0 ] && echo "licence check: every source names its licence"
exit "$missing"
