#include "elf.hpp"

#include <cctype>
#include <sstream>
#include <stdexcept>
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

}  // namespace

std::string readelf(const std::string& option, const std::string& file)
{
    spawn::options opt;
    opt.args = {option, "--wide", file};
    const spawn::result got = spawn::run(READELF_PATH, opt);
    if (got.exit_status != 0) {
        throw std::runtime_error("readelf " + option + " " + file + ": " + got.err);
    }
    return got.out;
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

// Lines of the form "Num: Value Size Type Bind Vis Ndx Name [(version index)]".
std::set<std::string> imports(const std::string& file)
{
    std::set<std::string> out;
    std::istringstream lines(readelf("--dyn-syms", file));
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> w = words(line);
        if (w.size() >= 8 && w[0].back() == ':' && w[6] == "UND") {
            out.insert(w[7].substr(0, w[7].find('@')));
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

// Lines of the form "[Nr] Name Type Address Offset Size ...".
std::map<std::string, std::size_t> sections(const std::string& file)
{
    std::map<std::string, std::size_t> out;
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
        if (index != "0" && index != "Nr" && w.size() >= 5) {
            out[w[0]] += std::stoul(w[4], nullptr, 16);
        }
    }
    return out;
}

}  // namespace elf
