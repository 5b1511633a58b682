#include "elf.hpp"

#include <cctype>
#include <cstddef>
#include <istream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "spawn.hpp"

namespace elf {
namespace {

// The whitespace-separated words of `line`.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// What readelf prints for `file` with `options`, wide; throws if readelf fails.
std::string run_readelf(std::vector<std::string> options, const std::string& file)
{
    spawn::options opt;
    opt.host_tool = true;
    opt.args = std::move(options);
    opt.args.insert(opt.args.end(), {"--wide", file});
    const spawn::result got = spawn::run(READELF_PATH, opt);
    if (got.exit_status != 0) {
        throw std::runtime_error("readelf " + opt.args.front() + " " + file + ": " + got.err);
    }
    return got.out;
}

// A demangled name without its parameter list and qualifiers: "f(int) const"
// becomes "f", while "(anonymous namespace)::x" stays as it is.
std::string without_parameters(const std::string& name)
{
    const auto close = name.rfind(')');
    if (close == std::string::npos || name.find("::", close) != std::string::npos) {
        return name;
    }
    int depth = 0;
    for (auto i = close + 1; i-- > 0;) {
        if (name[i] == ')') {
            ++depth;
        } else if (name[i] == '(') {
            --depth;
        }
        if (depth == 0) {
            return name.substr(0, i);
        }
    }
    return name;
}

}  // namespace

std::string readelf(const std::string& option, const std::string& file)
{
    return run_readelf({option}, file);
}

std::set<std::string> needed(const std::string& file)
{
    std::set<std::string> out;
    std::istringstream lines(readelf("--dynamic", file));
    for (std::string line; std::getline(lines, line);) {
        const auto open =
            line.find("(NEEDED)") == std::string::npos ? std::string::npos : line.find('[');
        if (open != std::string::npos) {
            out.insert(line.substr(open + 1, line.find(']', open) - open - 1));
        }
    }
    return out;
}

// Lines of the form "Num: Value Size Type Bind Vis Ndx Name [(version index)]",
// where a demangled name may hold spaces.
std::vector<symbol> symbols(const std::string& file, bool dynamic)
{
    std::vector<symbol> out;
    std::istringstream lines(run_readelf({dynamic ? "--dyn-syms" : "--syms", "--demangle"}, file));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string num;
        std::string value;
        std::string size;
        symbol s;
        std::string bind;
        std::string visibility;
        if (!(in >> num >> value >> size >> s.type >> bind >> visibility >> s.section) ||
            num.back() != ':' || std::isdigit(static_cast<unsigned char>(num[0])) == 0) {
            continue;
        }
        std::getline(in >> std::ws, s.name);
        s.name = without_parameters(s.name.substr(0, s.name.find('@')));
        if (!s.name.empty() || s.section != "UND") {
            out.push_back(s);
        }
    }
    return out;
}

std::set<std::string> undefined(const std::string& file, bool dynamic)
{
    std::set<std::string> out;
    for (const symbol& s : symbols(file, dynamic)) {
        if (s.section == "UND") {
            out.insert(s.name);
        }
    }
    return out;
}

// The lines of the table of program headers each start with a type in
// capitals, followed by a hexadecimal offset.
std::set<std::string> program_headers(const std::string& file)
{
    std::set<std::string> out;
    std::istringstream lines(readelf("--program-headers", file));
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> w = words(line);
        if (w.size() >= 2 && w[1].rfind("0x", 0) == 0 &&
            std::isupper(static_cast<unsigned char>(w[0][0])) != 0) {
            out.insert(w[0]);
        }
    }
    return out;
}

// Lines of the form "[Nr] Name Type Address Offset Size EntSize [Flags] Link Info Align".
std::map<std::string, section> sections(const std::string& file)
{
    std::map<std::string, section> out;
    std::istringstream lines(readelf("--section-headers", file));
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find('[');
        const auto close = line.find(']');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        // Entry 0 is the null section, and "Nr" the heading.
        const std::string index = words(line.substr(open + 1, close - open - 1)).at(0);
        const std::vector<std::string> w = words(line.substr(close + 1));
        if (index != "0" && index != "Nr" && w.size() >= 9) {
            section& s = out[w[0]];
            s.size += std::stoul(w[4], nullptr, 16);
            if (w.size() >= 10) {
                s.flags += w[6];
            }
        }
    }
    return out;
}

std::map<std::string, std::size_t> init_table_bytes(const std::string& file)
{
    constexpr std::string_view tables[] = {
        ".preinit_array", ".init_array", ".fini_array", ".ctors", ".dtors"};
    std::map<std::string, std::size_t> out;
    for (const auto& [name, s] : sections(file)) {
        for (const std::string_view table : tables) {
            if (name.rfind(table, 0) == 0 &&
                (name.size() == table.size() || name[table.size()] == '.')) {
                out[std::string(table)] += s.size;
            }
        }
    }
    return out;
}

}  // namespace elf
