// SPDX-License-Identifier: MIT
#include "trace/tool_common.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pellmar_trace {

int complain(const std::string &what, int error)
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): pellmar-trace has one thread
    return complain(what + ": " + std::strerror(error));
}

int complain(const std::string &message)
{
    std::fprintf(stderr, "pellmar-trace: %s\n", message.c_str());
    return status_trouble;
}

int open_input(const std::string &path)
{
    if (path == "-") {
        return STDIN_FILENO;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        complain("cannot open " + path, errno);
    }
    return fd;
}

std::string verdict_line(const Verdict &verdict, const std::optional<RunConfig> &config)
{
    if (!verdict.ok) {
        return describe(verdict) + "\n";
    }
    const auto &lines = verdict.lines_of_kind;
    std::string text = "ok: " + std::to_string(verdict.line_number) + " lines, " + std::to_string(lines[0]) +
                       " items produced, added, removed and consumed by " +
                       std::to_string(verdict.producers_seen) + " producers and " +
                       std::to_string(verdict.consumers_seen) + " consumers";
    if (config) {
        const RunConfig &c = *config;
        text += "; matches " + std::to_string(c.buffer_size) + " " + std::to_string(c.num_producers) + " " +
                std::to_string(c.num_consumers) + " " + std::to_string(c.num_items) + " " +
                std::to_string(c.max_producer_delay) + " " + std::to_string(c.max_consumer_delay);
    }
    return text + "\n";
}

int draw_again(int fd, const std::string &name, const PlotSurvey &survey, uint64_t lines,
               const std::optional<RunConfig> &config, std::string &svg)
{
    if (lseek(fd, 0, SEEK_SET) != 0) {
        return complain("cannot read " + name + " again", errno);
    }
    PlotRenderer renderer(survey, config);
    uint64_t seen = 0;
    bool changed = false;
    const int error = read_lines(fd, max_trace_line_length, [&](const Line &line) {
        const auto event = parse_trace_line(line.text);
        if (!event || line.overlong) {
            changed = true;
            return false;
        }
        renderer.add(*event);
        return ++seen < lines;
    });
    if (error != 0) {
        return complain("cannot read " + name + " again", error);
    }
    if (changed || seen < lines) {
        return complain("the trace changed while it was being read");
    }
    svg = renderer.finish();
    return 0;
}

int report_invalid(const Verdict &verdict)
{
    std::fprintf(stderr, "pellmar-trace: not a valid trace: %s\n", describe(verdict).c_str());
    return status_invalid_trace;
}

}  // namespace pellmar_trace
