// SPDX-License-Identifier: MIT
#include "trace/replay_page.h"

#include "trace/replay_page_text.h"
#include "trace/svg_text.h"

#include <array>
#include <cstdio>

namespace pellmar::trace {

namespace {

// A JSON string. '<' is escaped too, so that no words can end the
// <script> element that holds the steps.
void append_quoted(std::string &out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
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
    return index ? std::to_string(*index) : "-1";
}

void append_indices(std::string &out, const std::vector<std::size_t> &indices)
{
    out += '[';
    for (std::size_t i = 0; i < indices.size(); ++i) {
        out.append(i > 0 ? "," : "").append(std::to_string(indices[i]));
    }
    out += ']';
}

void append_worker(std::string &out, std::size_t index, const ReplayWorker &worker, bool first)
{
    if (!first) {
        out += ',';
    }
    if (index != SIZE_MAX) {
        out += std::to_string(index) + ",";
    }
    out += std::to_string(static_cast<int>(worker.state)) + "," + std::to_string(worker.items);
}

// The step's locks, waiters, woken and finding; nothing when it has none.
void append_extra(std::string &out, const ReplayStep &step)
{
    if (step.locks.empty() && step.conditions.empty() && step.woken.empty() && step.finding.empty()) {
        return;
    }
    std::string extra;
    const auto field = [&](const char *name) {
        extra += (extra.empty() ? "{\"" : ",\"") + std::string(name) + "\":";
    };
    if (!step.locks.empty()) {
        field("locks");
        extra += '[';
        for (std::size_t i = 0; i < step.locks.size(); ++i) {
            extra += i > 0 ? ",[" : "[";
            append_quoted(extra, step.locks[i].name);
            extra.append(",").append(index_or_none(step.locks[i].holder)).append("]");
        }
        extra += ']';
    }
    if (!step.conditions.empty()) {
        field("conditions");
        extra += '[';
        for (std::size_t i = 0; i < step.conditions.size(); ++i) {
            extra += i > 0 ? ",[" : "[";
            append_quoted(extra, step.conditions[i].name);
            extra += ',';
            append_indices(extra, step.conditions[i].waiters);
            extra += ']';
        }
        extra += ']';
    }
    if (!step.woken.empty()) {
        field("woken");
        append_indices(extra, step.woken);
    }
    if (!step.finding.empty()) {
        field("finding");
        append_quoted(extra, step.finding);
    }
    out += "," + extra + "}";
}

void append_step(std::string &out, const ReplayStep &step)
{
    // Appended piece by piece: gcc 12's -O3 misreads a literal + string as
    // an overlapping copy.
    out.append("[").append(std::to_string(step.number)).append(",").append(std::to_string(step.count));
    out.append(",").append(index_or_none(step.actor)).append(",");
    append_quoted(out, step.words);
    out += ",[";
    for (std::size_t i = 0; i < step.changes.size(); ++i) {
        append_worker(out, step.changes[i].worker, step.changes[i].now, i == 0);
    }
    out += "]";
    append_extra(out, step);
    out += "]";
}

std::string steps_json(const ReplayScript &script)
{
    std::string out = "{\"title\":";
    append_quoted(out, script.title);
    out += ",\"noun\":";
    append_quoted(out, script.step_noun);
    out += ",\"capacity\":" + std::to_string(script.capacity) + ",\"states\":[";
    for (std::size_t state = 0; state < replay_state_count; ++state) {
        out += state > 0 ? "," : "";
        append_quoted(out, replay_state_name(static_cast<ReplayState>(state)));
    }
    out += "],\"workers\":[";
    for (std::size_t i = 0; i < script.workers.size(); ++i) {
        out += i > 0 ? "," : "";
        append_quoted(out, script.workers[i]);
    }
    out += "],\"opening\":{\"count\":" + std::to_string(script.opening_count) + ",\"workers\":[";
    for (std::size_t i = 0; i < script.workers.size(); ++i) {
        append_worker(out, SIZE_MAX, i < script.opening.size() ? script.opening[i] : ReplayWorker{}, i == 0);
    }
    out += "]},\"steps\":[\n";
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        append_step(out, script.steps[i]);
        out += i + 1 < script.steps.size() ? ",\n" : "\n";
    }
    return out + "]}\n";
}

}  // namespace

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
            break;
    }
    return "ended";
}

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
