// SPDX-License-Identifier: MIT
#include "trace/replay_page.h"

#include "trace/replay_page_text.h"
#include "trace/svg_text.h"

#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

namespace pellmar::trace {

namespace {

// A JSON string. '<' is escaped too, so that no words can end the
// <script> element that holds the steps.
void append_quoted(std::string &out, std::string_view text)
{
    // The quotes are added here, so callers pass bare text. An empty text gives "", still a valid
    // JSON value.
    out += '"';
    for (const char c : text) {
        // Where char is signed, a byte of 0x80 or more would be negative and pass the test below
        // 0x20. As unsigned it stays 128..255, so the bytes of multi-byte characters are copied as
        // they are.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || c == '<') {
            std::array<char, 8> escape{};
            std::snprintf(escape.data(), escape.size(), "\\u%04x", byte);
            out += escape.data();
        } else {
            out += c;
        }
    }
    out += '"';
}

// A worker's index, or -1 for none.
std::string index_or_none(const std::optional<std::size_t> &index)
{
    // Tests whether an index is present, not its value: worker 0 gives "0". The page's script
    // tests for >= 0, so -1 stands for nobody there.
    return index ? std::to_string(*index) : "-1";
}

// A JSON array of the indices in their given order, [] when there are none. Waiters, woken workers
// and the kinds of the states all go through it.
void append_indices(std::string &out, const std::vector<std::size_t> &indices)
{
    out += '[';
    for (std::size_t i = 0; i < indices.size(); ++i) {
        out.append(i > 0 ? "," : "").append(std::to_string(indices[i]));
    }
    out += ']';
}

// Words that many steps share, each written once: a step names them by
// their index.
class Names {
public:
    // The index of `words`, added when new; `added` says whether it was.
    std::size_t index_of(const std::string &words, bool *added = nullptr)
    {
        // The size is read before the insertion, so new words get the position that push_back
        // fills next: the third distinct words get index 2. For known words try_emplace changes
        // nothing and hands back the entry with its old index.
        const auto [found, is_new] = indices_.try_emplace(words, words_.size());
        if (is_new) {
            words_.push_back(words);
        }
        if (added != nullptr) {
            *added = is_new;
        }
        return found->second;
    }

    // ,"NAME":[...]
    void append_to(std::string &out, const char *name) const
    {
        // The leading comma means that another member must already stand in the object. `name`
        // goes out unescaped, so it has to be a plain literal.
        out.append(",\"").append(name).append("\":[");
        for (std::size_t i = 0; i < words_.size(); ++i) {
            out += i > 0 ? "," : "";
            append_quoted(out, words_[i]);
        }
        out += "]";
    }

private:
    // The words in index order, as the page receives them; indices_ is the way back from words to
    // index. Both grow together in index_of, and no entry is removed or moved, so an index already
    // written into a step stays right.
    std::vector<std::string> words_;
    std::map<std::string, std::size_t> indices_;
};

// The states' words: the worker's state on the page is an index into
// them. They begin with every state's own name, in the order of
// ReplayState, and go on with the states that name an object.
class StateWords {
public:
    // Enters the plain names first, so that the index of a state's own name equals the state's
    // value. This holds as long as the names are distinct: two equal ones would share an index and
    // shift all that follow, and kinds_ would no longer line up with the words.
    StateWords()
    {
        for (std::size_t state = 0; state < replay_state_count; ++state) {
            words_.index_of(std::string(replay_state_name(static_cast<ReplayState>(state))));
            kinds_.push_back(state);
        }
    }

    // The index written for a worker's state. A worker without an object needs no lookup, because
    // the constructor put the plain names at the states' own values. The page holds these indices
    // in a Uint16Array, so distinct words must stay within 65536.
    std::size_t index_of(const ReplayWorker &worker)
    {
        if (worker.object.empty()) {
            return static_cast<std::size_t>(worker.state);
        }
        // kinds_ grows just when words_ does, which keeps one kind per words. A state whose words
        // leave the object out gives its plain name, already entered by the constructor, and so
        // adds nothing to either.
        bool added = false;
        const std::size_t index = words_.index_of(replay_state_words(worker), &added);
        if (added) {
            kinds_.push_back(static_cast<std::size_t>(worker.state));
        }
        return index;
    }

    // ,"states":[...],"kinds":[...]
    void append_to(std::string &out) const
    {
        words_.append_to(out, "states");
        out += ",\"kinds\":";
        append_indices(out, kinds_);
    }

private:
    Names words_;
    // The page builds a CSS class from this: "holding A" and "holding B" have different words but
    // the same kind, and so the same colour.
    std::vector<std::size_t> kinds_;  // by state's words: its ReplayState
};

// What the steps name by index: the states, the locks and condition
// variables, and the places in the user's code with the source and line
// each marks.
struct Tables {
    StateWords states;
    Names locks;
    Names conditions;
    Names places;
    // Two numbers per place, in the order of `places`: the pair of place 2 is at positions 4 and 5
    // of the finished array.
    std::string place_at;  // by place: "source or -1,line", joined by commas
};

// Writes one worker into a flat array that the caller has opened. With an index it is a triple, as
// in a step's changes: "3,1,12" is worker 3 in state 1 with 12 items. With SIZE_MAX as index it is
// the pair "1,12", as in the opening, where the position tells the worker. The page's script walks
// these arrays in strides of 3 and 2, so a further value here needs a change there too.
void append_worker(std::string &out, std::size_t index, const ReplayWorker &worker, bool first,
                   StateWords &states)
{
    if (!first) {
        out += ',';
    }
    if (index != SIZE_MAX) {
        out += std::to_string(index) + ",";
    }
    // May add new words to `states`, so the table of states can be written out only after the last
    // worker.
    out += std::to_string(states.index_of(worker)) + "," + std::to_string(worker.items);
}

// [lock, holder or -1, ...]
void append_locks(std::string &out, const std::vector<ReplayLock> &locks, Names &names)
{
    // Flat pairs: [0,2,1,-1] says that worker 2 holds lock 0 and that lock 1 is free.
    out += '[';
    for (std::size_t i = 0; i < locks.size(); ++i) {
        out.append(i > 0 ? "," : "").append(std::to_string(names.index_of(locks[i].name)));
        out.append(",").append(index_or_none(locks[i].holder));
    }
    out += ']';
}

// [condition variable, [waiter...], ...]
void append_conditions(std::string &out, const std::vector<ReplayCondition> &conditions, Names &names)
{
    // Pairs too, with a list as the second part: [0,[1,3],1,[]] says that workers 1 and 3 wait on
    // condition 0 and nobody on condition 1.
    out += '[';
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        out.append(i > 0 ? "," : "").append(std::to_string(names.index_of(conditions[i].name))).append(",");
        append_indices(out, conditions[i].waiters);
    }
    out += ']';
}

// The index of the source named `name`, if the script has it.
std::optional<std::size_t> source_index(const ReplayScript &script, const std::string &name)
{
    // A plain search, the first match winning. place_index calls it once for each new place at
    // most, not for each step.
    for (std::size_t i = 0; i < script.sources.size(); ++i) {
        if (script.sources[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

// Gives the index of the step's place and, when its words are new, records the source and line
// that go with them. Later steps with the same words reuse that first pair, whatever their own
// file and line, so the words have to tell places apart.
std::size_t place_index(const ReplayStep &step, const ReplayScript &script, Tables &tables)
{
    bool added = false;
    const std::size_t index = tables.places.index_of(step.place, &added);
    if (added) {
        const auto source = step.source_line > 0 ? source_index(script, step.source_file) : std::nullopt;
        tables.place_at.append(tables.place_at.empty() ? "" : ",").append(index_or_none(source));
        tables.place_at.append(",").append(std::to_string(source ? step.source_line : 0));
    }
    return index;
}

// ,"places":[...],"placeAt":[source or -1, line, ...]
void append_places(std::string &out, const Tables &tables)
{
    tables.places.append_to(out, "places");
    out.append(",\"placeAt\":[").append(tables.place_at).append("]");
}

// The step's locks, waiters, woken, finding, place and marks; nothing when
// it has none.
void append_extra(std::string &out, const ReplayStep &step, const ReplayScript &script, Tables &tables)
{
    // Collected apart from `out`, so that a step with nothing extra ends after its changes. The
    // page's script reads a missing sixth element as an empty object.
    std::string extra;
    // Starts a member: the first one opens the object with a brace, later ones put a comma before
    // them. It judges by `extra` being empty, so each call must be followed by the member's value
    // before the next.
    const auto field = [&](const char *name) {
        extra += (extra.empty() ? "{\"" : ",\"") + std::string(name) + "\":";
    };
    // The page draws the locks from the current step alone and carries nothing over from earlier
    // ones. A step therefore has to list the locks and holders that should be seen at it, not just
    // those that changed.
    if (!step.locks.empty()) {
        field("locks");
        append_locks(extra, step.locks, tables.locks);
    }
    if (!step.conditions.empty()) {
        field("conditions");
        append_conditions(extra, step.conditions, tables.conditions);
    }
    if (!step.woken.empty()) {
        field("woken");
        append_indices(extra, step.woken);
    }
    if (!step.finding.empty()) {
        field("finding");
        append_quoted(extra, step.finding);
    }
    if (!step.place.empty()) {
        field("place");
        extra += std::to_string(place_index(step, script, tables));
    }
    for (const auto &[mark, name] : {std::pair{step.driver, "driver"}, std::pair{step.cause, "cause"},
                                     std::pair{step.symptom, "symptom"}}) {
        // A mark is written as 1 or left out; the page's script only asks whether it is set, so a
        // false one costs no bytes.
        if (mark) {
            field(name);
            extra += '1';
        }
    }
    if (!extra.empty()) {
        // The object was opened by the first field, so its closing brace is due just when there
        // was one. The comma parts it from the list of changes.
        out += "," + extra + "}";
    }
}

// Writes a step as an array whose elements the page reads by position: number, count, actor,
// words, changes, extra. A step may look like [7,2,0,"...",[0,1,3]]: step 7, count 2, worker 0
// acting and now in state 1 with 3 items. The order must match the script's step[0] to step[5].
void append_step(std::string &out, const ReplayStep &step, const ReplayScript &script, Tables &tables)
{
    // Appended piece by piece: gcc 12's -O3 misreads a literal + string as
    // an overlapping copy.
    out.append("[").append(std::to_string(step.number)).append(",").append(std::to_string(step.count));
    out.append(",").append(index_or_none(step.actor)).append(",");
    append_quoted(out, step.words);
    out += ",[";
    for (std::size_t i = 0; i < step.changes.size(); ++i) {
        // `now` holds the worker's state and items after the step, not a difference. The page can
        // thus overwrite its arrays, and a worker not listed keeps what it had.
        append_worker(out, step.changes[i].worker, step.changes[i].now, i == 0, tables.states);
    }
    out += "]";
    append_extra(out, step, script, tables);
    out += "]";
}

// ,"overview":{finding, facts: [[words, [number...]]], lesson, link}
void append_overview(std::string &out, const ReplayOverview &overview)
{
    // The leading comma relies on the members that steps_json has written before it. The page
    // shows its list of steps, and links in the facts, just when this member exists.
    out += ",\"overview\":{\"finding\":";
    append_quoted(out, overview.finding);
    out += ",\"facts\":[";
    for (std::size_t i = 0; i < overview.facts.size(); ++i) {
        out += i > 0 ? ",[" : "[";
        append_quoted(out, overview.facts[i].words);
        out += ",[";
        for (std::size_t k = 0; k < overview.facts[i].steps.size(); ++k) {
            // These are the steps' own numbers, not their positions. The page maps them to
            // positions, because a script may begin after step 1, and shows a number it does not
            // have as plain text without a link.
            out.append(k > 0 ? "," : "").append(std::to_string(overview.facts[i].steps[k]));
        }
        out += "]]";
    }
    out += "],\"lesson\":";
    append_quoted(out, overview.lesson);
    out += ",\"link\":";
    append_quoted(out, overview.lesson_link);
    out += "}";
}

// ,"sources":[[name, text]...]
void append_sources(std::string &out, const std::vector<ReplaySource> &sources)
{
    // Without sources the member is left out, and the page hides its source panel.
    if (sources.empty()) {
        return;
    }
    out += ",\"sources\":[";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        out += i > 0 ? ",[" : "[";
        append_quoted(out, sources[i].name);
        out += ',';
        append_quoted(out, sources[i].text);
        out += ']';
    }
    out += "]";
}

// Writes the JSON document in one pass. The opening and the steps refer to states, locks,
// conditions and places by index, and the tables fill up as these are written; the tables
// themselves therefore come last. The page parses the whole document before it uses any of it, so
// their position does not matter to it.
std::string steps_json(const ReplayScript &script)
{
    Tables tables;
    std::string out = "{\"title\":";
    append_quoted(out, script.title);
    out += ",\"noun\":";
    append_quoted(out, script.step_noun);
    // With a capacity of 0 or less the page draws as many slots as the highest count in the
    // opening and the steps, and at least one.
    out += ",\"capacity\":" + std::to_string(script.capacity);
    out += ",\"workers\":[";
    for (std::size_t i = 0; i < script.workers.size(); ++i) {
        out += i > 0 ? "," : "";
        append_quoted(out, script.workers[i]);
    }
    out += "],\"opening\":{\"count\":" + std::to_string(script.opening_count) + ",\"workers\":[";
    // Runs over the workers, not over `opening`: the page reads two values for each worker by
    // position. If three workers have just two opening states, the third gets a default
    // ReplayWorker; surplus opening states are dropped.
    for (std::size_t i = 0; i < script.workers.size(); ++i) {
        append_worker(out, SIZE_MAX, i < script.opening.size() ? script.opening[i] : ReplayWorker{}, i == 0,
                      tables.states);
    }
    out += "],\"locks\":";
    // Enters the opening's locks into the same table as the steps', so a lock has one index
    // throughout the page.
    append_locks(out, script.opening_locks, tables.locks);
    out += ",\"conditions\":";
    append_conditions(out, script.opening_conditions, tables.conditions);
    out += "}";
    if (script.overview) {
        append_overview(out, *script.overview);
    }
    append_sources(out, script.sources);
    // One step to a line. The line breaks stand between the elements, where JSON allows them;
    // those within words are escaped by append_quoted.
    out += ",\"steps\":[\n";
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        append_step(out, script.steps[i], script, tables);
        // JSON allows no comma after the last element, so that one gets just the line break.
        out += i + 1 < script.steps.size() ? ",\n" : "\n";
    }
    out += "]";
    // Has to follow the loop over the steps: words first met in the last step would otherwise be
    // missing, and its index would point past the end of the list.
    tables.states.append_to(out);
    tables.locks.append_to(out, "lockNames");
    tables.conditions.append_to(out, "conditionNames");
    append_places(out, tables);
    return out + "}\n";
}

}  // namespace

// The plain name of a state, used on the page as it stands. The view points to a string literal
// and stays valid for the whole program. StateWords enters these names by the states' values, so a
// new state needs a name of its own here. There is no default label, which lets compilers that
// check switches over enums warn of a state left out.
std::string_view replay_state_name(ReplayState state)
{
    switch (state) {
        case ReplayState::making_item:
            return "making item";
        case ReplayState::waiting_for_room:
            return "waiting for room";
        case ReplayState::holding_monitor:
            return "holding the monitor";
        case ReplayState::waiting_for_item:
            return "waiting for an item";
        case ReplayState::using_item:
            return "using item";
        case ReplayState::start_delay:
            return "start delay";
        case ReplayState::ended:
            return "ended";
        case ReplayState::not_started:
            return "not started";
        case ReplayState::claiming:
            return "claiming a request";
        case ReplayState::waiting_for_mutex:
            return "waiting for the lock";
        case ReplayState::waiting_on_condition:
            return "waiting on a condition variable";
        case ReplayState::woken_waiting_for_mutex:
            return "woken, waiting for the lock again";
        case ReplayState::holding_mutex:
            return "holding a lock";
        case ReplayState::between_calls:
            return "between calls";
        case ReplayState::done:
            return "done";
        // Leaves the switch for the return below, which also serves a value that is no ReplayState
        // at all.
        case ReplayState::no_further_step:
            break;
    }
    return "no further step";
}

// The state's words with the object in them, where the state is about a lock or a condition
// variable: holding_mutex with the object "m" gives "holding m". StateWords tells states apart by
// these words, so each object adds an entry of its own to the page's table.
std::string replay_state_words(const ReplayWorker &worker)
{
    if (worker.object.empty()) {
        return std::string(replay_state_name(worker.state));
    }
    switch (worker.state) {
        case ReplayState::waiting_for_mutex:
            return "waiting for " + worker.object;
        case ReplayState::waiting_on_condition:
            return "waiting on " + worker.object;
        case ReplayState::woken_waiting_for_mutex:
            return "woken, waiting for " + worker.object + " again";
        case ReplayState::holding_mutex:
            return "holding " + worker.object;
        // The other states say nothing of an object; theirs is ignored and the plain name stands.
        default:
            return std::string(replay_state_name(worker.state));
    }
}

// Joins the fixed pieces around the two parts that vary. The order is bound to the markup: `head`
// stops inside the open title element, `style` closes it and stops inside the open script element
// for the data, and `script` closes that. The title is escaped as markup here and as a JSON string
// in steps_json, since the page shows it both in the browser's title and as its heading.
std::string replay_page(const ReplayScript &script)
{
    std::string page(replay_text::head);
    page += xml_escaped(script.title);
    page += replay_text::style;
    page += steps_json(script);
    page += replay_text::script;
    return page;
}

}  // namespace pellmar::trace
