#pragma once

// What readelf tells of an executable, an object file or an archive of them.

#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace elf {

// What readelf prints for `file` with `option`, wide; throws if readelf fails.
std::string readelf(const std::string& option, const std::string& file);

// The shared libraries that `file` names as NEEDED.
std::set<std::string> needed(const std::string& file);

// The symbols that `file` takes from shared libraries, without their versions.
std::set<std::string> imports(const std::string& file);

// The types of the program headers of `file`, such as "LOAD" or "INTERP".
std::set<std::string> program_headers(const std::string& file);

// The size of each section of `file` by name; for an archive, summed over its members.
std::map<std::string, std::size_t> sections(const std::string& file);

}  // namespace elf
