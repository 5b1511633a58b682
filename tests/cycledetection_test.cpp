#include "cycledetection.hpp"

#include <gtest/gtest.h>

#include "effects.hpp"
#include "graph.hpp"

// The pass returns at once: nothing is written and the handle is not read
// through, whether it is the null handle or points nowhere.
TEST(CycleDetection, ReturnsWithoutReadingOrWriting)
{
    const graph* const handles[] = {nullptr,
                                    static_cast<const graph*>(effects::unreadable_address())};
    for (const graph* g : handles) {
        EXPECT_EQ(effects::output_of([g] { cycle_detection(g); }), "");
    }
}
