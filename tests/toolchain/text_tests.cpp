/*
 * Pins down how a version line is cut from a tool's output and how often download progress is
 * reported; the progress tests feed one object repeatedly, so each result depends on earlier
 * chunks.
 */
#include <gtest/gtest.h>

#include "toolchain/toolchain.hpp"

namespace {

struct LineCase {
    std::string output;
    // Empty only when the output itself is empty; a blank first line still yields an empty string.
    std::optional<std::string> line;
};

TEST(VersionLine, first_line_trimmed_of_unicode_white_space)
{
    // A truncated sequence such as E2 82 becomes a single U+FFFD and the following plus survives;
    // U+200B stays because it lacks the White_Space property.
    const std::vector<LineCase> cases = {
        {"", std::nullopt},
        {"\n", ""},
        {"\nsecond", ""},
        {"g++ (GCC) 13.1.0\nCopyright", "g++ (GCC) 13.1.0"},
        {"g++ 13\r\nmore\r\n", "g++ 13"},
        {"   g++ 13\t\nx", "g++ 13"},
        {"no line feed", "no line feed"},
        {"\xC2\xA0\xE3\x80\x80g++\xE2\x80\x83\n", "g++"},
        {"g\xFF+\xE2\x82+\n", "g\xEF\xBF\xBD+\xEF\xBF\xBD+"},
        {" \t \n", ""},
        {"\xE2\x80\x8Bzero width is no space\n", "\xE2\x80\x8Bzero width is no space"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_line(c.output), c.line) << testing::PrintToString(c.output);
}

TEST(DownloadProgress, first_chunk_then_every_two_million_bytes)
{
    DownloadProgress progress{.total = 4'500'000};
    std::vector<std::uint64_t> reported;
    for (std::uint64_t sent = 0; sent < 4'500'000; sent += 1'000'000) {
        auto event = progress.add(std::min<std::uint64_t>(1'000'000, 4'500'000 - sent));
        if (event) {
            EXPECT_EQ(event->phase, "download");
            EXPECT_EQ(event->total, std::optional<std::uint64_t>(4'500'000));
            reported.push_back(event->downloaded);
        }
    }
    // The last chunk brings 4,500,000, only 1,500,000 past the previous report, so completion
    // raises no event.
    EXPECT_EQ(reported, (std::vector<std::uint64_t>{1'000'000, 3'000'000}));
    EXPECT_EQ(progress.downloaded, 4'500'000u);
}

TEST(DownloadProgress, small_chunks_and_no_declared_total)
{
    DownloadProgress progress;
    std::vector<std::uint64_t> reported;
    for (int i = 0; i < 5000; ++i)
        if (auto event = progress.add(1000)) {
            EXPECT_EQ(event->total, std::nullopt);
            reported.push_back(event->downloaded);
        }
    // Spacing counts from the last reported value, not from multiples of 2,000,000.
    EXPECT_EQ(reported, (std::vector<std::uint64_t>{1000, 2'001'000, 4'001'000}));
}

} // namespace
