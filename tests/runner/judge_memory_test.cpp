#include <filesystem>
#include <fstream>
#include <string>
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

// 64 MB laid in memory before the program starts, in a file of the shared
// memory folder, removed at the end.
struct ResidentBlock {
    static constexpr std::size_t k_size = 64u << 20;
    std::filesystem::path path;
    explicit ResidentBlock(const TempDir& temp)
        : path(std::filesystem::path("/dev/shm") / ("veltrin-peak-" + temp.path.filename().string()))
    {
        std::ofstream out(path, std::ios::binary);
        const std::string mb(1u << 20, 'x');
        for (std::size_t i = 0; i < k_size; i += mb.size())
            out << mb;
    }
    ~ResidentBlock()
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

TEST(JudgeMemory, AProgramKilledAtItsDeadlineCountsItsPeakForTheRun)
{
    TempDir temp;
    // The program reaches its peak by mapping memory that is already there:
    // nothing to allocate, clear or reclaim between its start and its peak,
    // so on a busy machine too it stands there long before its deadline. It
    // marks the block once it does, and the mark shows it was at its peak when
    // it was killed.
    ResidentBlock block(temp);
    ASSERT_EQ(std::filesystem::file_size(block.path), ResidentBlock::k_size);
    const std::string source = R"(#include <fcntl.h>
#include <sys/mman.h>
int main() {
    int fd = open(")" + block.path.string() + R"(", O_RDWR);
    if (fd < 0) return 1;
    void* at = mmap(nullptr, )" + std::to_string(ResidentBlock::k_size) + R"(, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (at == MAP_FAILED) return 2;
    volatile char* p = static_cast<volatile char*>(at);
    p[0] = 'P';
    for (volatile int x = 0;; x = x + p[4096]) {}
})";
    auto r = compile_and_judge(source, {{.id = 1, .input = "", .expectedOutput = ""}}, std::nullopt, std::nullopt,
                               1000, temp.setup());
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->overallVerdict, "TLE")
        << (r->testcases.empty() ? r->compilerOutput : r->testcases[0].errorMessage.value_or(""));
    char mark = 0;
    std::ifstream(block.path, std::ios::binary).get(mark);
    ASSERT_EQ(mark, 'P') << "the program was not yet at its peak when it was killed";
    EXPECT_EQ(r->testcases[0].memoryKb, 0u);
    EXPECT_GE(r->maxMemoryKb, 64u * 1024);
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
