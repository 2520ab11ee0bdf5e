// SPDX-License-Identifier: MIT
#include "explore/explorer/source_places.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace pellmar::explore {

namespace {

// The file as one path, for comparing: "" when it does not exist.
std::string same_file_key(const std::string &path)
{
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    return error ? std::string() : canonical.string();
}

// A C++ name as the user wrote it; a C name as it is.
std::string readable(const char *symbol)
{
    int status = 0;
    char *demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : symbol;
    std::free(demangled);  // NOLINT(cppcoreguidelines-no-malloc): __cxa_demangle's own
    // "f(int)" as "f": the line says which.
    if (const std::size_t open = name.find('('); open != std::string::npos && open > 0) {
        name.erase(open);
    }
    return name;
}

bool is_library_code(const std::string &function)
{
    return function.starts_with("std::") || function.starts_with("__gthread") ||
           function.starts_with("__gnu_cxx::");
}

const Dwfl_Callbacks callbacks = {
    dwfl_linux_proc_find_elf,
    dwfl_standard_find_debuginfo,
    nullptr,
    nullptr,
};

}  // namespace

struct SourcePlaces::Tables {
    Dwfl *dwfl = nullptr;
    // Each user file by its canonical path, and by its name alone for a
    // file the line tables name by another path.
    std::vector<std::pair<std::string, std::string>> files;  // key, as named

    ~Tables()
    {
        if (dwfl != nullptr) {
            dwfl_end(dwfl);
        }
    }

    // The name the user gave the file that `path` is, or "".
    std::string user_name_of(const char *path) const
    {
        const std::string key = same_file_key(path);
        for (const auto &[file_key, named] : files) {
            if (!key.empty() && key == file_key) {
                return named;
            }
        }
        const std::string base = std::filesystem::path(path).filename().string();
        for (const auto &[file_key, named] : files) {
            if (std::filesystem::path(named).filename() == base) {
                return named;
            }
        }
        return {};
    }
};

SourcePlaces::SourcePlaces(std::vector<std::string> user_files) : tables_(std::make_unique<Tables>())
{
    for (std::string &file : user_files) {
        tables_->files.emplace_back(same_file_key(file), std::move(file));
    }
    tables_->dwfl = dwfl_begin(&callbacks);
    if (tables_->dwfl != nullptr && (dwfl_linux_proc_report(tables_->dwfl, getpid()) != 0 ||
                                     dwfl_report_end(tables_->dwfl, nullptr, nullptr) != 0)) {
        dwfl_end(tables_->dwfl);
        tables_->dwfl = nullptr;
    }
}

SourcePlaces::~SourcePlaces() = default;

std::optional<engine::SourcePlace> SourcePlaces::place_of(const std::vector<uintptr_t> &frames) const
{
    if (tables_->dwfl == nullptr) {
        return std::nullopt;
    }
    std::optional<engine::SourcePlace> by_name;
    for (const uintptr_t frame : frames) {
        // A return address is just past its call: the call is the byte before.
        const Dwarf_Addr call = frame - 1;
        Dwfl_Module *module = dwfl_addrmodule(tables_->dwfl, call);
        if (module == nullptr) {
            continue;
        }
        const char *symbol = dwfl_module_addrname(module, call);
        const std::string function = symbol == nullptr ? std::string() : readable(symbol);
        if (Dwfl_Line *line = dwfl_module_getsrc(module, call); line != nullptr) {
            int number = 0;
            const char *path = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
            if (path != nullptr) {
                if (std::string named = tables_->user_name_of(path); !named.empty()) {
                    return engine::SourcePlace{std::move(named), static_cast<uint32_t>(number), function};
                }
                continue;  // a header's line: the user's call is further out
            }
        }
        if (!by_name && !function.empty() && !is_library_code(function)) {
            by_name = engine::SourcePlace{{}, 0, function};
        }
    }
    return by_name;
}

void SourcePlaces::place_events(engine::ScheduleRun &run) const
{
    for (engine::Event &event : run.events) {
        event.place = place_of(event.call_frames);
    }
}

namespace {

std::unique_ptr<SourcePlaces> &explorer_places()
{
    static std::unique_ptr<SourcePlaces> places;
    return places;
}

}  // namespace

void name_monitor_files(std::vector<std::string> user_files)
{
    explorer_places() = std::make_unique<SourcePlaces>(std::move(user_files));
}

void place_events(engine::ScheduleRun &run)
{
    if (explorer_places() != nullptr) {
        explorer_places()->place_events(run);
    }
}

}  // namespace pellmar::explore
