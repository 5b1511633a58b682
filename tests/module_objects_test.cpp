// Each module's object file on its own, linked into the program or not: what
// it takes from other objects and what data of its own it carries. An object
// compiled from an empty main with the same flags says what the compiler makes
// every function need.
#include <cstddef>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "build.hpp"
#include "elf.hpp"

namespace {

// The object files of the four modules, the program's and the unit tests',
// each with its module's source file name.
std::vector<std::pair<std::string, std::string>> module_objects()
{
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(MODULE_OBJECTS);
    for (std::string object; std::getline(in, object, '|');) {
        const std::string file = object.substr(object.rfind('/') + 1);
        out.emplace_back(file.substr(0, file.rfind(".o")), object);
    }
    return out;
}

}  // namespace

// main takes the line writer, the signal call and the two operations it runs;
// the graph, cycle-detection and list modules take nothing from anywhere: no
// allocation, no output, no environment, no call into another module.
TEST(ModuleObjects, TakeOnlyWhatTheirContractsAllow)
{
    if (build::sanitized) {
        GTEST_SKIP() << build::sanitized_reason;
    }
    const std::map<std::string, std::set<std::string>> allowed = {
        {"main.cpp", {"puts", "signal", "read_graph", "cycle_detection"}},
        {"graph.cpp", {}},
        {"cycledetection.cpp", {}},
        {"linked_list.cpp", {}},
    };
    std::set<std::string> baseline = elf::undefined(BARE_OBJECT);
    // What the processor's ABI has code refer to without taking anything of
    // another module: the global offset table and, on POWER, the table of
    // contents, which the linker defines, and on 32-bit Arm the personality
    // routines that its unwinding tables name, which come with the compiler.
    baseline.insert({"_GLOBAL_OFFSET_TABLE_",
                     ".TOC.",
                     "__aeabi_unwind_cpp_pr0",
                     "__aeabi_unwind_cpp_pr1",
                     "__aeabi_unwind_cpp_pr2"});
    std::set<std::string> seen;
    for (const auto& [module, object] : module_objects()) {
        SCOPED_TRACE(object);
        ASSERT_EQ(allowed.count(module), 1U) << "an object of no known module";
        std::set<std::string> taken = elf::undefined(object);
        for (const std::string& name : baseline) {
            taken.erase(name);
        }
        EXPECT_EQ(taken, allowed.at(module));
        seen.insert(module);
    }
    EXPECT_EQ(seen.size(), allowed.size()) << "a module without an object";
}

// No module has data of its own that can change: nothing writable or
// thread-local, whatever its section is called, no common symbol, no symbol
// resolved at load time, and no function to run before or after main.
TEST(ModuleObjects, HoldNoStateOrStartUpWork)
{
    if (build::sanitized) {
        GTEST_SKIP() << build::sanitized_reason;
    }
    for (const auto& [module, object] : module_objects()) {
        SCOPED_TRACE(object);
        for (const auto& [name, s] : elf::sections(object)) {
            const bool loaded = s.flags.find('A') != std::string::npos;
            const bool state = s.flags.find_first_of("WT") != std::string::npos;
            EXPECT_FALSE(loaded && state && s.size > 0)
                << name << ": " << s.size << " bytes, flags " << s.flags;
        }
        for (const elf::symbol& s : elf::symbols(object)) {
            EXPECT_NE(s.section, "COM") << s.name;
            EXPECT_NE(s.type, "IFUNC") << s.name;
        }
        EXPECT_EQ(elf::init_table_bytes(object), (std::map<std::string, std::size_t>{}));
    }
}
