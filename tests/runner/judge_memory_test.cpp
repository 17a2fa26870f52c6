#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

TEST(JudgeMemory, AProgramTouching64MBReportsItsOwnPeak)
{
    TempDir temp;
    const std::string source = R"(#include <cstdio>
#include <vector>
int main() {
    std::vector<char> block(64u << 20);
    for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = 1;
    std::printf("%d\n", block[4096]);
})";
    auto r = compile_and_judge(source, {{.id = 1, .input = "", .expectedOutput = "1"}}, std::nullopt, std::nullopt,
                               60000, temp.setup());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->overallVerdict, "AC");
    EXPECT_GE(r->testcases[0].memoryKb, 60u * 1024);
    EXPECT_LE(r->testcases[0].memoryKb, 100u * 1024);
    EXPECT_EQ(r->maxMemoryKb, r->testcases[0].memoryKb);
}

TEST(JudgeMemory, AProgramKilledAtItsDeadlineCountsItsPeakForTheRun)
{
    TempDir temp;
    const std::string source = R"(#include <vector>
int main() {
    std::vector<char> block(64u << 20);
    for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = 1;
    for (volatile int x = 0;; x = x + block[4096]) {}
})";
    auto r = compile_and_judge(source, {{.id = 1, .input = "", .expectedOutput = ""}}, std::nullopt, std::nullopt,
                               1000, temp.setup());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->overallVerdict, "TLE");
    EXPECT_EQ(r->testcases[0].memoryKb, 0u);
    EXPECT_GE(r->maxMemoryKb, 60u * 1024);
    EXPECT_LE(r->maxMemoryKb, 100u * 1024);
}

TEST(JudgeMemory, TheJudgesOwnMemoryIsNotCounted)
{
    // The process running the judge holds 200 MB of its own.
    std::vector<char> ballast(200u << 20);
    for (std::size_t i = 0; i < ballast.size(); i += 4096)
        ballast[i] = 1;
    TempDir temp;
    auto r = compile_and_judge(read_text(k_fixtures / "judge/accepted/solution.cpp"),
                               {{.id = 1, .input = "1 2", .expectedOutput = "3"},
                                {.id = 2, .input = "4 5", .expectedOutput = "9"}},
                               std::nullopt, std::nullopt, 60000, temp.setup());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->overallVerdict, "AC");
    for (const auto& c : r->testcases) {
        EXPECT_GT(c.memoryKb, 0u);
        EXPECT_LT(c.memoryKb, 10u * 1024);
    }
    EXPECT_LT(r->maxMemoryKb, 10u * 1024);
    EXPECT_EQ(ballast[4096], 1);
}

} // namespace
