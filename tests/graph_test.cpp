#include "graph.hpp"

#include <string>

#include <gtest/gtest.h>

#include "effects.hpp"

// Every path yields the null handle, twice in a row, without the path being
// read (an unreadable address would fault) and without any output.
TEST(ReadGraph, YieldsTheNullHandleWithoutReadingThePath)
{
    const char* const paths[] = {
        nullptr,
        static_cast<const char*>(effects::unreadable_address()),
        "",
        "/nonexistent/graph.txt",
        "/",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(testing::Message() << "path at " << static_cast<const void*>(path));
        graph* first = nullptr;
        graph* second = nullptr;
        const std::string written = effects::output_of([&] {
            first = read_graph(path);
            second = read_graph(path);
        });
        EXPECT_EQ(first, nullptr);
        EXPECT_EQ(second, nullptr);
        EXPECT_EQ(written, "");
    }
}

// Nothing is written and the handle is not read through, null or not.
TEST(PrintGraph, WritesNothingForAnyHandle)
{
    const graph* const handles[] = {nullptr,
                                    static_cast<const graph*>(effects::unreadable_address())};
    for (const graph* g : handles) {
        EXPECT_EQ(effects::output_of([g] { print_graph(g); }), "");
    }
}
