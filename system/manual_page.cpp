// SPDX-License-Identifier: MIT
#include "system/manual_page.h"

#include "system/child_process.h"

#include <filesystem>
#include <system_error>

namespace pellmar::system {

namespace {

bool found(const std::filesystem::path &path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

}  // namespace

std::string manual_command(const std::string &page)
{
    const std::filesystem::path here = own_directory();
    const std::string plain = "man " + page;
    if (here.empty() || found(here / PELLMAR_MAN_FROM_BIN / "man1" / (page + ".1.gz"))) {
        return plain;
    }
    // pellmar-trace sits at the top of the build tree, pellmar-explore one
    // folder down (explore/).
    for (const std::filesystem::path &pages : {here / "man", here / ".." / "man"}) {
        if (const std::filesystem::path copy = pages / (page + ".1"); found(copy)) {
            return "man -l " + copy.lexically_normal().string();
        }
    }
    return plain;
}

}  // namespace pellmar::system
