/*
 * Checks the line format of the platform logger and how it treats its file on disk. The format
 * test passes fixed times to the formatter, while the file tests open a real logger in a temporary
 * folder, write through it and read the result back. Each file test begins with a folder path that
 * does not exist yet and removes the folder at its end.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "platform/log.hpp"

namespace {

std::filesystem::path fresh_dir(const char* name)
{
    // The process id keeps test processes running at the same time out of each other's folders.
    auto dir = std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    return dir;
}

} // namespace

TEST(log_line, format)
{
    using namespace std::chrono;
    sys_days day = 2026y / December / 6;
    // The 999 ms must be cut off, not rounded: 07:05:09.999 is still shown as 07:05:09.
    auto when = day + hours(7) + minutes(5) + seconds(9) + milliseconds(999);
    EXPECT_EQ(format_log_line(when, LogLevel::Debug, "veltrin_platform::protocol", "hello"),
        "[2026-12-06][07:05:09][veltrin_platform::protocol][DEBUG] hello");
    EXPECT_EQ(format_log_line(when, LogLevel::Error, "t", "x"), "[2026-12-06][07:05:09][t][ERROR] x");
    EXPECT_EQ(format_log_line(when, LogLevel::Warn, "t", "x"), "[2026-12-06][07:05:09][t][WARN] x");
    EXPECT_EQ(format_log_line(when, LogLevel::Trace, "t", "x"), "[2026-12-06][07:05:09][t][TRACE] x");
    EXPECT_EQ(format_log_line(when, LogLevel::Info, "t", "x"), "[2026-12-06][07:05:09][t][INFO] x");
}

TEST(log_file, stays_within_the_limit_with_one_file)
{
    auto dir = fresh_dir("veltrin-log");
    {
        auto log = Logger::open({.folder = dir / "logs", .file_name = "Veltrin IDE.log", .max_file_size = 40000,
            .to_stdout = LogToStdout::No});
        ASSERT_TRUE(log) << log.error();
        std::string message(90, 'm');
        std::uintmax_t biggest = 0;
        bool shrank = false;
        // Each line takes 124 to 126 bytes (32 of prefix, 90 of m, the number, a newline), so 1000
        // lines come to 125890 bytes and must pass the 40000 limit.
        for (int i = 0; i < 1000; ++i) {
            (*log)->log(LogLevel::Info, "t", message + std::to_string(i));
            auto size = std::filesystem::file_size(dir / "logs" / "Veltrin IDE.log");
            if (size < biggest)
                shrank = true;
            biggest = std::max(biggest, size);
        }
        EXPECT_LE(biggest, 40000u);
        EXPECT_GT(biggest, 39000u);
        EXPECT_TRUE(shrank);
        // The fresh file starts with a whole line; the last one written is there.
        std::ifstream in(dir / "logs" / "Veltrin IDE.log");
        std::string first;
        std::getline(in, first);
        EXPECT_TRUE(first.starts_with("[")) << first;
        // Holds only what follows the first line, which getline has already consumed.
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(message + "999\n"), std::string::npos);
    }
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir / "logs")) {
        (void)e;
        ++files;
    }
    // A second file here would mean that old text was moved aside instead of dropped.
    EXPECT_EQ(files, 1);
    std::filesystem::remove_all(dir);
}

TEST(log_file, appends_across_runs)
{
    auto dir = fresh_dir("veltrin-log-append");
    // The logger is destroyed at the end of each pass, so the second open meets an existing file.
    for (int run = 0; run < 2; ++run) {
        auto log = Logger::open({.folder = dir, .file_name = "a.log", .max_file_size = 40000, .to_stdout = LogToStdout::No});
        ASSERT_TRUE(log);
        (*log)->log(LogLevel::Info, "t", "run");
    }
    std::ifstream in(dir / "a.log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    std::filesystem::remove_all(dir);
}

TEST(log_file, folder_that_cannot_be_made_fails)
{
    auto dir = fresh_dir("veltrin-log-blocked");
    std::filesystem::create_directories(dir);
    // A regular file stands where a parent folder is needed, so creating the folder below it must
    // fail.
    std::ofstream(dir / "file") << "x";
    auto log = Logger::open({.folder = dir / "file" / "logs", .file_name = "a.log", .max_file_size = 40000, .to_stdout = LogToStdout::No});
    EXPECT_FALSE(log);
    std::filesystem::remove_all(dir);
}
