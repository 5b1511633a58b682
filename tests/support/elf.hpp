#pragma once

// What readelf tells of an executable, an object file or an archive of them.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace elf {

// What readelf prints for `file` with `option`, wide; throws if readelf fails.
std::string readelf(const std::string& option, const std::string& file);

// The shared libraries that `file` names as NEEDED.
std::set<std::string> needed(const std::string& file);

// One entry of a symbol table.
struct symbol {
    std::string type;     // such as "FUNC", "OBJECT" or "IFUNC"
    std::string section;  // the section's index, or "UND", "ABS" or "COM"
    std::string name;     // demangled, without its parameters or version
};

// The entries of the static symbol table of `file` (its dynamic one when
// `dynamic` is set), but the null entry.
std::vector<symbol> symbols(const std::string& file, bool dynamic = false);

// The names of the symbols that `file` takes from elsewhere: from shared
// libraries when `dynamic` is set, else from any other object.
std::set<std::string> undefined(const std::string& file, bool dynamic = false);

// The symbols that `file` takes from shared libraries, without their versions.
inline std::set<std::string> imports(const std::string& file) { return undefined(file, true); }

// The types of the program headers of `file`, such as "LOAD" or "INTERP".
std::set<std::string> program_headers(const std::string& file);

// A section's size and flags, such as "WA" for writable data.
struct section {
    std::size_t size = 0;
    std::string flags;
};

// Each section of `file` by name; for an archive, sizes summed and flags
// joined over its members.
std::map<std::string, section> sections(const std::string& file);

// The bytes in the sections of `file` that list functions to run before or
// after main (".init_array", ".ctors", ..., with or without a priority
// suffix), by table; tables with no section are left out.
std::map<std::string, std::size_t> init_table_bytes(const std::string& file);

}  // namespace elf
