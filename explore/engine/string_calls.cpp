// SPDX-License-Identifier: MIT
// The memory and string functions that a monitor's code calls, shown to the
// race detector as the reads and writes they make: the thread-sanitizer
// instrumentation reports the monitor's own loads and stores only, and a
// call to memcpy or strcpy is neither. pellmar-explore renames each of
// these calls in the monitor's objects (objcopy --redefine-syms) to the
// function of the same name here with the prefix pellmar_seen_, so that
// the explorer's own calls go straight to the C library.
#include "explore/engine/schedule_calls.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace engine = pellmar::explore::engine;

namespace {

// `frame`: the caller's own, whose return address is in the monitor's code.
void read(const void *frame, const void *address, std::size_t size)
{
    engine::note_access(address, size, false, frame);
}

void written(const void *frame, const void *address, std::size_t size)
{
    engine::note_access(address, size, true, frame);
}

// The bytes of a string with its terminating zero.
std::size_t string_bytes(const char *text)
{
    return std::strlen(text) + 1;
}

std::size_t string_bytes(const char *text, std::size_t most)
{
    return std::min(strnlen(text, most) + 1, most);
}

// What a formatted print into `to`, of room `room`, wrote: the text it
// made (`made` bytes, or none when it failed) cut to the room, and its
// terminating zero. The arguments it read are the caller's, not seen.
void printed(const void *frame, const char *to, std::size_t room, int made)
{
    if (made >= 0 && room > 0) {
        written(frame, to, std::min(static_cast<std::size_t>(made) + 1, room));
    }
}

}  // namespace

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): the C library's names, prefixed
extern "C" {

void *pellmar_seen_memcpy(void *to, const void *from, std::size_t size)
{
    read(__builtin_frame_address(0), from, size);
    written(__builtin_frame_address(0), to, size);
    return std::memcpy(to, from, size);
}

void *pellmar_seen_memmove(void *to, const void *from, std::size_t size)
{
    read(__builtin_frame_address(0), from, size);
    written(__builtin_frame_address(0), to, size);
    return std::memmove(to, from, size);
}

void *pellmar_seen_memset(void *to, int byte, std::size_t size)
{
    written(__builtin_frame_address(0), to, size);
    return std::memset(to, byte, size);
}

int pellmar_seen_memcmp(const void *left, const void *right, std::size_t size)
{
    read(__builtin_frame_address(0), left, size);
    read(__builtin_frame_address(0), right, size);
    return std::memcmp(left, right, size);
}

char *pellmar_seen_strcpy(char *to, const char *from)
{
    const std::size_t size = string_bytes(from);
    read(__builtin_frame_address(0), from, size);
    written(__builtin_frame_address(0), to, size);
    return std::strcpy(to, from);  // NOLINT: the monitor's own call
}

char *pellmar_seen_strncpy(char *to, const char *from, std::size_t most)
{
    read(__builtin_frame_address(0), from, string_bytes(from, most));
    written(__builtin_frame_address(0), to, most);
    return std::strncpy(to, from, most);
}

std::size_t pellmar_seen_strlen(const char *text)
{
    read(__builtin_frame_address(0), text, string_bytes(text));
    return std::strlen(text);
}

int pellmar_seen_strcmp(const char *left, const char *right)
{
    read(__builtin_frame_address(0), left, string_bytes(left));
    read(__builtin_frame_address(0), right, string_bytes(right));
    return std::strcmp(left, right);
}

int pellmar_seen_strncmp(const char *left, const char *right, std::size_t most)
{
    read(__builtin_frame_address(0), left, string_bytes(left, most));
    read(__builtin_frame_address(0), right, string_bytes(right, most));
    return std::strncmp(left, right, most);
}

int pellmar_seen_vsnprintf(char *to, std::size_t room, const char *format, va_list arguments)
{
    const int made = std::vsnprintf(to, room, format, arguments);
    printed(__builtin_frame_address(0), to, room, made);
    return made;
}

int pellmar_seen_snprintf(char *to, std::size_t room, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int made = std::vsnprintf(to, room, format, arguments);
    va_end(arguments);
    printed(__builtin_frame_address(0), to, room, made);
    return made;
}

int pellmar_seen_vsprintf(char *to, const char *format, va_list arguments)
{
    const int made = std::vsprintf(to, format, arguments);  // NOLINT: the monitor's own call
    printed(__builtin_frame_address(0), to, SIZE_MAX, made);
    return made;
}

int pellmar_seen_sprintf(char *to, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int made = std::vsprintf(to, format, arguments);  // NOLINT: the monitor's own call
    va_end(arguments);
    printed(__builtin_frame_address(0), to, SIZE_MAX, made);
    return made;
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
