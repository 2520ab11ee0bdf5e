#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The completion scripts for bash of pellmar-trace and pellmar-explore, in
# bash itself: each registered for its program (complete -p); the words
# offered for a table of half-typed command lines (verbs, a verb's own
# options, file names where a file is taken, directories where a directory
# is, nothing where a number is); and every verb and option of the
# programs' --help offered, so that the scripts and the usage cannot part.
#
#   tests/packaging/completion_check.sh COMPLETION_DIR PELLMAR_TRACE PELLMAR_EXPLORE
set -uo pipefail
completion_dir=${1:?usage: completion_check.sh COMPLETION_DIR PELLMAR_TRACE PELLMAR_EXPLORE}
# The programs by path, or by name on PATH; the checks run elsewhere.
program_path() { case $1 in */*) realpath "$1" ;; *) command -v "$1" ;; esac; }
pellmar_trace=$(program_path "${2:?}") pellmar_explore=$(program_path "${3:?}")
for program in pellmar-trace pellmar-explore; do
    # shellcheck source=/dev/null
    source "$completion_dir/$program" || { echo "cannot source $completion_dir/$program" >&2; exit 1; }
done

failures=0
fail() { echo "completion check failed: $*" >&2; failures=$((failures + 1)); }

for program in pellmar-trace pellmar-explore; do
    registered=$(complete -p "$program" 2>&1)
    [[ $registered == "complete -F _${program//-/_} $program" ]] || fail "complete -p $program: $registered"
done

# The words offered for a command line whose last word is being typed,
# sorted, on one line, a comma between them.
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "_${1//-/_}"
    ((${#COMPREPLY[@]} > 0)) && printf '%s|' "${COMPREPLY[@]}" | tr '|' '\n' | sort | tr '\n' ',' | sed 's/,$//'
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch run.trace run.svg "two words.trace"
mkdir runs

# command line (the last word half typed) | the words offered
cases=(
    "pellmar-trace |--help,--version,check,export,ideal,plot,replay,run,stats,sweep"
    "pellmar-trace s|stats,sweep"
    "pellmar-trace --h|--help"
    "pellmar-trace check |run.svg,run.trace,runs,two words.trace"
    "pellmar-trace check t|two words.trace"
    "pellmar-trace check --|--partial"
    "pellmar-trace plot --s|--steps"
    "pellmar-trace plot -o run.s|run.svg"
    "pellmar-trace plot --from |"
    "pellmar-trace export --format |"
    "pellmar-trace run |"
    "pellmar-trace run --|--export,--live,--monitor,--no-live,--plot,--runs"
    "pellmar-trace run --export r|run.svg,run.trace,runs"
    "pellmar-trace run --monitor r|run.svg,run.trace,runs"
    "pellmar-trace sweep -o |runs"
    "pellmar-trace sweep --traces r|runs"
    "pellmar-trace sweep --repeat |"
    "pellmar-trace ideal -|-o"
    "pellmar-explore --p|--parallel,--plot,--producers"
    "pellmar-explore --items |"
    "pellmar-explore --trace run.t|run.trace"
    "pellmar-explore run.|run.svg,run.trace"
)
for case in "${cases[@]}"; do
    line=${case%%|*} expected=${case#*|}
    read -ra words <<< "$line"
    [[ $line == *" " ]] && words+=("")
    got=$(offered "${words[@]}")
    [[ $got == "$expected" ]] || fail "'$line': offered '$got', expected '$expected'"
done

# Every verb of pellmar-trace's synopsis, and each of its options, offered
# after that verb; every option of pellmar-explore's usage offered. The
# synopsis: the lines before the first blank one, a verb's wrapped usage
# joined into one line.
synopsis=$("$pellmar_trace" --help | awk '
    { sub(/^ *(usage: )?/, "") }
    /^$/ || /^pellmar-trace -/ { exit }
    /^pellmar-trace [a-z]/ { if (line) print line; line = substr($0, 15); next }
    { line = line " " $0 }
    END { if (line) print line }')
[[ $(wc -l <<< "$synopsis") -ge 7 ]] || fail "pellmar-trace --help gave no synopsis: $synopsis"
while read -r verb rest; do
    [[ $(offered pellmar-trace "$verb") == *"$verb"* ]] || fail "the verb $verb is not offered"
    for option in $(grep -oE -- '(^|[ [])-[-a-z]+' <<< "$rest" | tr -d ' [' | sort -u); do
        [[ ",$(offered pellmar-trace "$verb" "$option")," == *",$option,"* ]] ||
            fail "pellmar-trace $verb: $option is not offered"
    done
done <<< "$synopsis"
explore_options=$("$pellmar_explore" --help | grep -o -- ' \[*--[a-z-]*' | tr -d ' [' | sort -u)
[[ $explore_options == *--producers* ]] || fail "pellmar-explore --help named no options: $explore_options"
for option in $explore_options; do
    [[ ",$(offered pellmar-explore "$option")," == *",$option,"* ]] || fail "pellmar-explore: $option is not offered"
done

if ((failures > 0)); then
    exit 1
fi
echo "completion check: pellmar-trace and pellmar-explore complete verbs, options and file names in bash"
