// SPDX-License-Identifier: MIT
// The verbs' table seen from the parser and the help: which verb a word
// names, which options a verb takes, and how an option is written in the
// synopsis.
#ifndef PELLMAR_TOOL_VERB_TABLE_H
#define PELLMAR_TOOL_VERB_TABLE_H

#include "tool/command_line.h"

#include <optional>
#include <string>
#include <string_view>

namespace pellmar::tool {

constexpr std::string_view program = "pellmar-trace";

std::optional<Verb> verb_named(const std::string &word);

// The verb's first usage line; every verb has one.
const UsageLine &first_line(Verb verb);

// The option `word` of any usage line of `verb`; nullptr if it has none.
const OptionSpec *option_named(Verb verb, const std::string &word);

// Needed: bare on every usage line of the verb. Sweep's usage lines differ
// in what they need, which its own check judges.
bool needed(Verb verb, std::string_view spelling);

// As the synopsis writes it: "[-o TRACE]", or "-o OUT.svg" when needed.
std::string option_item(const OptionSpec &option);

}  // namespace pellmar::tool

#endif
