// SPDX-License-Identifier: MIT
#include "explore/engine/event_record.h"

#include <array>
#include <charconv>
#include <utility>

namespace pellmar::explore::engine {

namespace {

// Turns an Event into one line of seven tab-separated fields and back, and sorts acts into kinds
// such as lock steps, signals and wake-ups. encode_event and decode_event mirror each other field
// by field, through a pair of helpers for threads and for lists, so a change to one side needs the
// same change on the other. Decoding gives no value when a part it checks is malformed. The word
// tables are indexed by enum value, so their order must stay that of Act and ThreadRole.
constexpr std::array<std::string_view, act_count> act_words{
    "takes",          "holds_again", "releases",        "waits",
    "signals",        "broadcasts",  "woken_by_signal", "woken_by_broadcast",
    "woken_spurious", "atomic",      "claims",          "finds_none",
    "produced",       "adding",      "removing",        "consumed",
    "reads",          "writes",      "calls_end_synch", "finds_held",
};

// A word here must hold no colon, comma or tab, since those separate the parts of an encoded
// thread, a list and a line.
constexpr std::array<std::string_view, 3> role_words{"producer", "consumer", "main"};

// Splits `line` at tabs.
std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    for (std::size_t at = 0;;) {
        const std::size_t tab = line.find('\t', at);
        // Empty fields are kept, so a line that ends in a tab still yields its last field, as an
        // event with an empty object needs. The views point into `line` and are valid only as long
        // as its text is.
        fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos) {
            return fields;
        }
        at = tab + 1;
    }
}

// The whole text must be one number that fits the type: "12x", an empty text and a lone "-" all
// give nothing.
template <typename Number>
std::optional<Number> number_of(std::string_view text, int base = 10)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<ThreadRole> role_of_word(std::string_view word)
{
    for (std::size_t index = 0; index < role_words.size(); ++index) {
        if (role_words[index] == word) {
            return static_cast<ThreadRole>(index);
        }
    }
    return std::nullopt;
}

// "producer 0" as "producer:0", "init_synch" as "main:0:init_synch".
std::string encode_thread(const EventThread &thread)
{
    std::string text(role_words[static_cast<std::size_t>(thread.role)]);
    text.append(":").append(std::to_string(thread.id));
    // The setup goes last because decode_thread takes all that follows the second colon, so a
    // colon inside it survives the round trip.
    if (!thread.setup.empty()) {
        text.append(":").append(thread.setup);
    }
    return text;
}

std::optional<EventThread> decode_thread(std::string_view text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t second = text.find(':', colon + 1);
    const std::optional<ThreadRole> role = role_of_word(text.substr(0, colon));
    // In "main:0:init_synch" the colons are at 4 and 6, so the id is the 6 - 4 - 1 = 1 character
    // from 5 on, "0". Without a second colon it runs to the end.
    const std::optional<int32_t> id = number_of<int32_t>(text.substr(
        colon + 1, second == std::string_view::npos ? std::string_view::npos : second - colon - 1));
    if (!role || !id) {
        return std::nullopt;
    }
    EventThread thread{*role, *id, {}};
    if (second != std::string_view::npos) {
        thread.setup = std::string(text.substr(second + 1));
    }
    return thread;
}

// Items joined by commas, "-" for none.
template <typename Item, typename Encode>
std::string encode_list(const std::vector<Item> &items, Encode encode)
{
    if (items.empty()) {
        return "-";
    }
    std::string text;
    for (const Item &item : items) {
        // The comma is left out while the text is still empty, which marks the first item only
        // because no encoder here returns an empty string.
        text.append(text.empty() ? "" : ",").append(encode(item));
    }
    return text;
}

// One item that does not decode drops the whole list, so a caller never gets a part of it.
template <typename Item, typename Decode>
std::optional<std::vector<Item>> decode_list(std::string_view text, Decode decode)
{
    std::vector<Item> items;
    // Tested first, because "-" would fail to decode as a thread or a number.
    if (text == "-") {
        return items;
    }
    for (std::size_t at = 0;;) {
        const std::size_t comma = text.find(',', at);
        const std::optional<Item> item =
            decode(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (!item) {
            return std::nullopt;
        }
        items.push_back(*item);
        if (comma == std::string_view::npos) {
            return items;
        }
        at = comma + 1;
    }
}

// A name as one field: no tab and no line feed in it.
std::string as_field(std::string text)
{
    // Replaced, not escaped: after decoding, the name has a space where the tab or line feed
    // stood.
    for (char &c : text) {
        if (c == '\t' || c == '\n') {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

std::string_view word_of(Act act)
{
    return act_words[static_cast<std::size_t>(act)];
}

// The inverse of word_of, by exact match: the word's position in the table is the act's value.
std::optional<Act> act_of_word(std::string_view word)
{
    for (std::size_t index = 0; index < act_words.size(); ++index) {
        if (act_words[index] == word) {
            return static_cast<Act>(index);
        }
    }
    return std::nullopt;
}

// Wording for messages, which is not what decode_thread reads. The id is shown for workers only;
// the main thread goes by its setup name when it has one.
std::string name_of(const EventThread &thread)
{
    switch (thread.role) {
        case ThreadRole::producer:
            return "producer " + std::to_string(thread.id);
        case ThreadRole::consumer:
            return "consumer " + std::to_string(thread.id);
        case ThreadRole::main:
            break;
    }
    return thread.setup.empty() ? "the main thread" : thread.setup;
}

// The count, the woken threads, the call frames and the claim mark keep the defaults of Event, for
// the caller to fill in.
Event plain_event(EventThread thread, Act act, std::string object)
{
    Event event;
    event.thread = std::move(thread);
    event.act = act;
    event.object = std::move(object);
    return event;
}

// A wait is not counted, although waiting on a condition variable gives up the mutex too.
bool is_lock_step(Act act)
{
    return takes_a_lock(act) || act == Act::releases;
}

bool takes_a_lock(Act act)
{
    return act == Act::takes || act == Act::holds_again;
}

bool is_signal(Act act)
{
    return act == Act::signals || act == Act::broadcasts;
}

bool is_wake_up(Act act)
{
    return act == Act::woken_by_signal || act == Act::woken_by_broadcast || act == Act::woken_spurious;
}

bool changes_buffer(const Event &event)
{
    return event.act == Act::adding || event.act == Act::removing;
}

// Inside a claim any act counts as the driver's, even taking a lock; outside one, only the four
// acts named here do.
bool is_driver_step(const Event &event)
{
    return event.in_claim || event.act == Act::claims || event.act == Act::finds_none ||
           event.act == Act::produced || event.act == Act::consumed;
}

// THREAD ACT COUNT WOKEN FRAMES CLAIM OBJECT: the count "-" when there is
// none, the frames in hexadecimal.
std::string encode_event(const Event &event)
{
    std::string line = encode_thread(event.thread);
    // Appended piece by piece: gcc 12's -O3 misreads a literal + string as
    // an overlapping copy.
    line.append("\t").append(word_of(event.act));
    // Writing "-" keeps a missing count apart from a count of 0.
    line.append("\t").append(event.count ? std::to_string(*event.count) : std::string("-"));
    line.append("\t").append(encode_list(event.woken, encode_thread));
    line.append("\t").append(encode_list(event.call_frames, [](uintptr_t frame) {
        // Two hexadecimal digits for each byte, 16 for an eight-byte address, so to_chars cannot
        // run out of room. It writes no terminating null, hence the string built up to `end`.
        std::array<char, 2 * sizeof frame> digits{};
        const auto end = std::to_chars(digits.begin(), digits.end(), frame, 16).ptr;
        return std::string(digits.begin(), end);
    }));
    line += event.in_claim ? "\tclaim\t" : "\t-\t";
    return line + as_field(event.object);
}

std::optional<Event> decode_event(std::string_view line)
{
    const std::vector<std::string_view> fields = fields_of(line);
    // A stray tab in any field makes eight and the line is rejected, which is why as_field removes
    // tabs from the object.
    if (fields.size() != 7) {
        return std::nullopt;
    }
    Event event;
    const std::optional<EventThread> thread = decode_thread(fields[0]);
    const std::optional<Act> act = act_of_word(fields[1]);
    const std::optional<int32_t> count = number_of<int32_t>(fields[2]);
    auto woken = decode_list<EventThread>(fields[3], decode_thread);
    auto frames = decode_list<uintptr_t>(
        fields[4], [](std::string_view text) { return number_of<uintptr_t>(text, 16); });
    // number_of gives nothing both for "-" and for a damaged count, so the field's text decides
    // which it was.
    if (!thread || !act || (!count && fields[2] != "-") || !woken || !frames) {
        return std::nullopt;
    }
    event.thread = *thread;
    event.act = *act;
    event.count = count;
    event.woken = std::move(*woken);
    event.call_frames = std::move(*frames);
    // Any other text reads as false, whereas an unknown act or role rejects the line.
    event.in_claim = fields[5] == "claim";
    event.object = std::string(fields[6]);
    return event;
}

}  // namespace pellmar::explore::engine
