// SPDX-License-Identifier: MIT
#include "explore/engine/monitor_globals.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace pellmar::explore::engine {

namespace {

// Finds the program's global data in the ELF symbol table of its own executable, and names
// addresses from it. program_symbols maps the file, walks its section headers and collects the
// data symbols, moved by the load address. find_monitor_globals makes the plain ones into a list
// sorted by address, an order both name lookups need for their binary search; find_monitor_data
// fills a second list with the blocks of the symbols it is given. Headers and symbols are read
// through read_at, which refuses to go past the end of the image.
template <typename T>
bool read_at(std::string_view image, std::size_t offset, T &out)
{
    // The offset is compared first so that the subtraction cannot wrap; offset + sizeof(T) could,
    // for a huge offset.
    if (offset > image.size() || image.size() - offset < sizeof(T)) {
        return false;
    }
    // Copied, not cast: an offset taken from the file need not be aligned for T.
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
            // A return other than 0 ends the walk.
            return 1;  // the first object is the program itself
        },
        &base);
    return base;
}

struct RawSymbol {
    std::string name;  // as in the table
    unsigned type = 0;
    uintptr_t address = 0;
    std::size_t size = 0;
};

// The symbols of one symbol table section that name data objects, plain or
// thread-local.
void add_symbols(std::string_view image, const Elf64_Shdr &symbols, const Elf64_Shdr &names,
                 uintptr_t base, std::vector<RawSymbol> &found)
{
    for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
        Elf64_Sym symbol{};
        if (!read_at(image, symbols.sh_offset + at, symbol) ||
            (ELF64_ST_TYPE(symbol.st_info) != STT_OBJECT && ELF64_ST_TYPE(symbol.st_info) != STT_TLS) ||
            symbol.st_name >= names.sh_size || names.sh_offset + symbol.st_name >= image.size()) {
            continue;
        }
        const char *start = image.data() + names.sh_offset + symbol.st_name;
        const std::size_t room = image.size() - (names.sh_offset + symbol.st_name);
        // The name is read as a C string below, so its terminator must lie within the image.
        if (std::memchr(start, '\0', room) == nullptr) {
            continue;
        }
        // In a position-independent program a symbol's value counts from the load address: base
        // 0x555555554000 and value 0x4010 give 0x555555558010. A thread-local symbol's value is an
        // offset into its block, so its sum is no address; callers tell it by its type. The name
        // is copied and outlives the mapping.
        found.push_back({start, static_cast<unsigned>(ELF64_ST_TYPE(symbol.st_info)), base + symbol.st_value,
                         symbol.st_size});
    }
}

// The program's file, mapped while its symbols are read: megabytes that a
// copy on the heap would leave in every process the search forks after.
class ProgramImage {
public:
    // If any step fails the view stays empty, and program_symbols then returns no symbols.
    ProgramImage()
    {
        const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (fd >= 0 && fstat(fd, &status) == 0 && status.st_size > 0) {
            void *mapped = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                image_ = std::string_view(static_cast<const char *>(mapped), static_cast<std::size_t>(status.st_size));
            }
        }
        // The mapping stays valid once the descriptor is closed.
        if (fd >= 0) {
            close(fd);
        }
    }
    ~ProgramImage()
    {
        if (!image_.empty()) {
            munmap(const_cast<char *>(image_.data()), image_.size());  // NOLINT: the mapping's own address
        }
    }
    // A copy would unmap the same pages a second time.
    ProgramImage(const ProgramImage &) = delete;
    ProgramImage &operator=(const ProgramImage &) = delete;
    std::string_view bytes() const { return image_; }

private:
    std::string_view image_;
};

std::vector<RawSymbol> program_symbols()
{
    const ProgramImage program;
    const std::string_view image = program.bytes();
    Elf64_Ehdr header{};
    std::vector<RawSymbol> found;
    if (!read_at(image, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        return found;
    }
    const uintptr_t base = program_base();
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        Elf64_Shdr symbols{};
        Elf64_Shdr names{};
        // Only the full symbol table lists static objects too; a stripped program has none, and
        // nothing is found. Its sh_link is the index of the section that holds its names.
        if (read_at(image, header.e_shoff + index * sizeof(Elf64_Shdr), symbols) &&
            symbols.sh_type == SHT_SYMTAB &&
            read_at(image, header.e_shoff + symbols.sh_link * sizeof(Elf64_Shdr), names)) {
            add_symbols(image, symbols, names, base, found);
        }
    }
    return found;
}

}  // namespace

// "_ZN12_GLOBAL__N_15countE" demangles to "(anonymous namespace)::count" and ends as "count".
// "count.1234" does not demangle, stays as it is, and loses its numeric suffix to end as "count"
// too.
std::string source_name(const char *symbol)
{
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : symbol;
    constexpr std::string_view anonymous = "(anonymous namespace)::";
    for (std::size_t at = name.find(anonymous); at != std::string::npos; at = name.find(anonymous)) {
        name.erase(at, anonymous.size());
    }
    const std::size_t dot = name.rfind('.');
    // Only a suffix made wholly of digits is cut: "table.part" keeps its dot.
    if (dot != std::string::npos && dot + 1 < name.size() &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        name.erase(dot);
    }
    return name;
}

MonitorGlobals find_monitor_globals()
{
    MonitorGlobals globals;
    for (const RawSymbol &symbol : program_symbols()) {
        if (symbol.type == STT_OBJECT) {
            globals.objects.push_back({symbol.address, source_name(symbol.name.c_str()), symbol.size});
        }
    }
    std::sort(globals.objects.begin(), globals.objects.end(),
              [](const NamedObject &left, const NamedObject &right) { return left.address < right.address; });
    return globals;
}

// Names are compared as they stand in the symbol table, mangled, not as source_name gives them.
// Blocks are appended to what the list already holds.
void find_monitor_data(MonitorGlobals &globals, const std::vector<std::string> &symbols)
{
    // Every symbol of that name: one of the explorer's own that shares it
    // only makes the state larger, never leaves the monitor's out.
    for (const RawSymbol &symbol : program_symbols()) {
        if (std::find(symbols.begin(), symbols.end(), symbol.name) == symbols.end()) {
            continue;
        }
        if (symbol.type != STT_TLS) {  // each worker's own copy is in its state
            globals.monitor_data.push_back({symbol.address, symbol.size});
        }
    }
}

// Matches only an object's first byte; an address inside an object gives an empty string.
std::string object_name(const MonitorGlobals &globals, const void *address)
{
    const auto wanted = reinterpret_cast<uintptr_t>(address);  // NOLINT: an address, compared only
    const auto found =
        std::lower_bound(globals.objects.begin(), globals.objects.end(), wanted,
                         [](const NamedObject &object, uintptr_t at) { return object.address < at; });
    return found != globals.objects.end() && found->address == wanted ? found->name : std::string();
}

std::string containing_object_name(const MonitorGlobals &globals, const void *address)
{
    const auto wanted = reinterpret_cast<uintptr_t>(address);  // NOLINT: an address, compared only
    // The first object that starts past the address; the loop steps back from it. It may have to
    // pass several, since a small object that ends before the address can start nearer to it than
    // the one that holds it. With "buffer" at 0x1000 and 64 bytes long, 0x1010 gives "buffer+16".
    auto found = std::upper_bound(globals.objects.begin(), globals.objects.end(), wanted,
                                  [](uintptr_t at, const NamedObject &object) { return at < object.address; });
    while (found != globals.objects.begin()) {
        --found;
        if (found->address == wanted) {
            return found->name;
        }
        if (wanted < found->address + found->size) {
            return found->name + "+" + std::to_string(wanted - found->address);
        }
        // Starts only get lower from here, so once one lies more than 1 MiB below the address, all
        // that remain do.
        if (found->address + (1U << 20U) < wanted) {
            break;  // no object of a monitor is that large
        }
    }
    return {};
}

}  // namespace pellmar::explore::engine
