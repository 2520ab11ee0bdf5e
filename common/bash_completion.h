// SPDX-License-Identifier: MIT
// A program's completion script for bash, written from what its command
// line takes: its verbs (or none), each verb's options and whether an
// option's value or the words after the options are file names. The
// programs' own tables describe them (pellmar-trace's table of verbs,
// pellmar-explore's usage), so a new option or verb is completed as soon
// as it is in the table.
#ifndef PELLMAR_COMMON_BASH_COMPLETION_H
#define PELLMAR_COMMON_BASH_COMPLETION_H

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace pellmar::common {

enum class ValueKind { none, file, directory, other };

struct CompletedOption {
    std::string spelling;  // "--plot"
    ValueKind value = ValueKind::none;
};

struct CompletedVerb {
    std::string name;  // empty for a program that takes no verb
    std::vector<CompletedOption> options;
    bool files_after = false;  // the words after the options may be file names
};

// What a value's placeholder in a usage says it is: "DIR" a directory;
// "FILE", "TRACE", "OUT.svg", "MONITOR..." a file; any other (N, MS,
// FORMAT) something that no file name completes; empty, no value.
inline ValueKind value_kind(std::string_view placeholder)
{
    if (placeholder.empty()) {
        return ValueKind::none;
    }
    if (placeholder.find("DIR") != std::string_view::npos) {
        return ValueKind::directory;
    }
    for (std::string_view word : {"FILE", "TRACE", "OUT", "MONITOR"}) {
        if (placeholder.find(word) != std::string_view::npos) {
            return ValueKind::file;
        }
    }
    return ValueKind::other;
}

// Adds an option to a verb once, however many of its usage lines name it.
inline void add_option(CompletedVerb &verb, const CompletedOption &option)
{
    const auto same = [&](const CompletedOption &known) { return known.spelling == option.spelling; };
    if (std::none_of(verb.options.begin(), verb.options.end(), same)) {
        verb.options.push_back(option);
    }
}

// The options and operands of a usage text such as
//   usage: prog [--items N] [--random N [--seed S]] [--plot FILE.svg] MONITOR...
//          prog --help | --version
// an option's value the word after it within its brackets; the words of
// lines that are not usage lines (neither "usage:" nor an indented
// continuation) are left out.
inline CompletedVerb verb_of_usage(std::string_view usage)
{
    CompletedVerb verb;
    std::istringstream lines{std::string(usage)};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("usage:", 0) != 0 && (line.empty() || line[0] != ' ')) {
            continue;
        }
        std::istringstream words(line);
        std::string word;
        std::string pending;  // an option whose value may come next
        while (words >> word) {
            const bool closes = word.back() == ']';
            const std::size_t first = word.find_first_not_of('[');
            const std::size_t last = word.find_last_not_of(']');
            const std::string bare = first == std::string::npos || last < first ? "" : word.substr(first, last + 1 - first);
            if (bare.rfind('-', 0) == 0) {
                if (!pending.empty()) {
                    add_option(verb, {pending, ValueKind::none});
                }
                pending = closes ? "" : bare;
                if (closes) {
                    add_option(verb, {bare, ValueKind::none});
                }
                continue;
            }
            const bool placeholder = !bare.empty() && std::isupper(static_cast<unsigned char>(bare[0]));
            if (!pending.empty()) {
                add_option(verb, {pending, placeholder ? value_kind(bare) : ValueKind::none});
                pending.clear();
            } else if (placeholder && value_kind(bare) == ValueKind::file) {
                verb.files_after = true;
            }
        }
        if (!pending.empty()) {
            add_option(verb, {pending, ValueKind::none});
        }
    }
    return verb;
}

namespace completion_detail {

// The options whose value is of this kind, as a case pattern.
inline std::string words_of(const std::vector<CompletedOption> &options, ValueKind kind)
{
    std::string words;
    for (const CompletedOption &option : options) {
        if (option.value == kind) {
            words += (words.empty() ? "" : "|") + option.spelling;
        }
    }
    return words;
}

inline std::string spellings(const std::vector<CompletedOption> &options)
{
    std::string words;
    for (const CompletedOption &option : options) {
        words += (words.empty() ? "" : " ") + option.spelling;
    }
    return words;
}

// The case arms for one verb: a value after an option that takes one, else
// its options after a "-", else its operands. File names are read a line
// each (mapfile), so that one with a blank stays one word.
inline void verb_arms(std::ostringstream &out, const CompletedVerb &verb, const std::string &indent)
{
    const std::string files = words_of(verb.options, ValueKind::file);
    const std::string directories = words_of(verb.options, ValueKind::directory);
    const std::string others = words_of(verb.options, ValueKind::other);
    if (!files.empty() || !directories.empty() || !others.empty()) {
        out << indent << "case $prev in\n";
    }
    if (!files.empty()) {
        out << indent << "    " << files << ") compopt -o filenames 2> /dev/null; "
            << "mapfile -t COMPREPLY < <(compgen -f -- \"$cur\"); return ;;\n";
    }
    if (!directories.empty()) {
        out << indent << "    " << directories << ") compopt -o filenames 2> /dev/null; "
            << "mapfile -t COMPREPLY < <(compgen -d -- \"$cur\"); return ;;\n";
    }
    if (!others.empty()) {
        out << indent << "    " << others << ") return ;;\n";
    }
    if (!files.empty() || !directories.empty() || !others.empty()) {
        out << indent << "esac\n";
    }
    out << indent << "if [[ $cur == -* ]]; then\n";
    out << indent << "    COMPREPLY=($(compgen -W '" << spellings(verb.options) << "' -- \"$cur\"))\n";
    if (verb.files_after) {
        out << indent << "else\n";
        out << indent << "    compopt -o filenames 2> /dev/null; mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
    }
    out << indent << "fi\n";
}

inline std::string function_name(std::string_view program)
{
    std::string name(1, '_');
    name.append(program);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

}  // namespace completion_detail

// The script, for /usr/share/bash-completion/completions/PROGRAM. With
// verbs, the first word is a verb or one of `first_words` (--help and
// --version); without, `verbs` holds one nameless verb.
inline std::string bash_completion_script(std::string_view program, const std::vector<CompletedVerb> &verbs,
                                          const std::vector<std::string> &first_words)
{
    using namespace completion_detail;
    std::ostringstream out;
    const std::string function = function_name(program);
    out << "# bash completion for " << program << " -*- shell-script -*-\n"
        << "# SPDX-License-Identifier: MIT\n"
        << "# Written by the build from " << program << "'s own table of options.\n\n"
        << function << "()\n{\n"
        << "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        << "    COMPREPLY=()\n";
    const bool has_verbs = !verbs.empty() && !verbs.front().name.empty();
    if (!has_verbs) {
        if (!verbs.empty()) {
            verb_arms(out, verbs.front(), "    ");
        }
    } else {
        std::string first;
        for (const CompletedVerb &verb : verbs) {
            first += (first.empty() ? "" : " ") + verb.name;
        }
        for (const std::string &word : first_words) {
            first += " " + word;
        }
        out << "    if ((COMP_CWORD == 1)); then\n"
            << "        COMPREPLY=($(compgen -W '" << first << "' -- \"$cur\"))\n"
            << "        return\n"
            << "    fi\n"
            << "    case ${COMP_WORDS[1]} in\n";
        for (const CompletedVerb &verb : verbs) {
            out << "    " << verb.name << ")\n";
            verb_arms(out, verb, "        ");
            out << "        ;;\n";
        }
        out << "    esac\n";
    }
    out << "}\n"
        << "complete -F " << function << " " << program << "\n";
    return out.str();
}

}  // namespace pellmar::common

#endif
