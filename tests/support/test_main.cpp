// The tests' entry point: GoogleTest's, plus a record of why each skipped test
// was skipped, appended to the file that SKIP_LOG names, which the test run
// prints at its end (ctest itself shows only that a test was skipped).
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

class skip_recorder : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& test) override
    {
        const testing::TestResult& result = *test.result();
        if (!result.Skipped()) {
            return;
        }
        std::string line = std::string(test.test_suite_name()) + "." + test.name() + ":";
        for (int i = 0; i < result.total_part_count(); ++i) {
            const testing::TestPartResult& part = result.GetTestPartResult(i);
            if (part.skipped()) {
                line += std::string(" ") + part.message();
            }
        }
        // A short line in append mode reaches the file whole, whatever else runs.
        if (std::FILE* const log = std::fopen(SKIP_LOG, "a")) {
            (void)std::fprintf(log, "%s\n", line.c_str());
            (void)std::fclose(log);
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new skip_recorder);
    return RUN_ALL_TESTS();
}
