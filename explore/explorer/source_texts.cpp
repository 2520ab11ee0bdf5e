// SPDX-License-Identifier: MIT
#include "explore/explorer/source_texts.h"

#include <filesystem>
#include <fstream>
#include <optional>

namespace pellmar::explore {

namespace {

// The length of the UTF-8 sequence that `lead` begins, 0 for a byte that
// begins none.
std::size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// The bytes of a regular file up to `most`, none when it cannot be read or
// holds more.
std::optional<std::string> bounded_contents(const std::string &path, std::size_t most)
{
    std::error_code failed;
    if (!std::filesystem::is_regular_file(path, failed) || std::filesystem::file_size(path, failed) > most ||
        failed) {
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string bytes(most + 1, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (file.bad() || static_cast<std::size_t>(file.gcount()) > most) {
        return std::nullopt;  // grown since it was measured
    }
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return bytes;
}

}  // namespace

bool is_text(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        const std::size_t length = sequence_length(lead);
        if (length == 0 || lead == 0 || at + length > bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(bytes[at + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        // The overlong and surrogate forms the lead byte alone lets through.
        const auto second = length > 1 ? static_cast<unsigned char>(bytes[at + 1]) : 0;
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
            (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
            return false;
        }
        at += length;
    }
    return true;
}

std::vector<pellmar::trace::ReplaySource> source_texts(const std::vector<std::string> &files)
{
    std::vector<pellmar::trace::ReplaySource> sources;
    std::size_t total = 0;
    for (const std::string &file : files) {
        std::optional<std::string> text = bounded_contents(file, most_source_bytes);
        if (!text || !is_text(*text) || total + text->size() > most_sources_bytes) {
            continue;
        }
        total += text->size();
        sources.push_back({file, std::move(*text)});
    }
    return sources;
}

}  // namespace pellmar::explore
