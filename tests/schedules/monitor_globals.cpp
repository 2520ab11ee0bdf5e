// SPDX-License-Identifier: MIT
#include "schedules/monitor_globals.h"

#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace schedules {

namespace {

// The mangled names of `(anonymous namespace)::count` and
// `(anonymous namespace)::buffer_size_save`.
constexpr char count_symbol[] = "_ZN12_GLOBAL__N_15countE";
// The number before each part of a mangled name is its length, 16 for buffer_size_save, so
// renaming the variable means changing both.
constexpr char capacity_symbol[] = "_ZN12_GLOBAL__N_116buffer_size_saveE";

// Copies a T out of the image, or returns false and leaves `out` alone if it would run past the
// end. The offset is compared first so that the subtraction cannot wrap. In an image of 100 bytes,
// a 64-byte header fits at offset 36 but not at 37.
template <typename T>
bool read_at(const std::vector<char> &image, std::size_t offset, T &out)
{
    if (offset > image.size() || image.size() - offset < sizeof(T)) {
        return false;
    }
    // Copied rather than cast, since the offset need not be aligned for T.
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

// The load address of the main program (0 unless it is position-independent).
uintptr_t program_base()
{
    uintptr_t base = 0;
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            *static_cast<uintptr_t *>(data) = info->dlpi_addr;
            return 1;  // the first object is the program itself
        },
        &base);
    return base;
}

}  // namespace

MonitorGlobals find_monitor_globals(std::string &why)
{
    std::ifstream file("/proc/self/exe", std::ios::binary);
    // If the file cannot be opened the image is empty, and the header read below then fails.
    const std::vector<char> image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    Elf64_Ehdr header{};
    if (!read_at(image, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        why = "this program is not a 64-bit ELF file";
        return {};
    }
    MonitorGlobals found;
    const uintptr_t base = program_base();
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        Elf64_Shdr symbols{};
        if (!read_at(image, header.e_shoff + index * sizeof(Elf64_Shdr), symbols) || symbols.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf64_Shdr names{};
        // In a symbol table's section header, sh_link is the index of the string table that holds
        // its names.
        if (!read_at(image, header.e_shoff + symbols.sh_link * sizeof(Elf64_Shdr), names)) {
            continue;
        }
        // The bound leaves out an incomplete last entry: with 24-byte entries and a size of 50,
        // only offsets 0 and 24 are read.
        for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol{};
            if (!read_at(image, symbols.sh_offset + at, symbol) || ELF64_ST_TYPE(symbol.st_info) != STT_OBJECT ||
                symbol.st_name >= names.sh_size) {
                continue;
            }
            const char *name = image.data() + names.sh_offset + symbol.st_name;
            // st_value is the address given at link time, so the load address is added: 0x4010
            // with base 0x555555554000 gives 0x555555558010.
            const auto address = reinterpret_cast<const volatile int32_t *>(base + symbol.st_value);  // NOLINT
            if (std::strcmp(name, count_symbol) == 0) {
                found.count = address;
            } else if (std::strcmp(name, capacity_symbol) == 0) {
                found.capacity = address;
            }
        }
    }
    // Finding one of the two counts as failure, so a caller gets both pointers or neither.
    if (found.count == nullptr || found.capacity == nullptr) {
        why = "the monitor's count and capacity are not in this program's symbol table (stripped?)";
        return {};
    }
    return found;
}

}  // namespace schedules
