/*
 * Checks how detect_toolchain picks a compiler: the bundled one beside the program, then the
 * installed one under the home folder, then the saved path, then g++ on PATH. Each DetectTest has
 * its own home, program and search folders and fills them with shell scripts that answer --version
 * like a compiler. The tests of the choice compare variant, path and version together. Those that
 * go through the launcher use scripts that never answer and search /proc for what is left of them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "fixtures.hpp"
#include "records/json_writer.hpp"
#include "store/store.hpp"
#include "toolchain/toolchain.hpp"

namespace fs = std::filesystem;

namespace {

// Each test runs in a process of its own, so PATH can be pointed at a folder
// the test controls.
class DetectTest : public ::testing::Test {
protected:
    // PATH becomes the search folder alone, so a g++ installed on the machine cannot be found.
    // Scripts run from here must therefore name their programs in full, as they do with
    // /bin/sleep.
    void SetUp() override
    {
        if (const char* path = std::getenv("PATH"))
            saved_path_ = path;
        fs::create_directories(home());
        fs::create_directories(exe_dir());
        fs::create_directories(search_dir());
        ::setenv("PATH", search_dir().c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

    fs::path home() const { return dir.path() / "home"; }
    fs::path exe_dir() const { return dir.path() / "exe"; }
    fs::path search_dir() const { return dir.path() / "search"; }
    fs::path bundled() const { return exe_dir() / "mingw64" / "bin" / "g++.exe"; }
    fs::path installed() const { return home() / ".vizidiz" / "mingw64" / "bin" / "g++.exe"; }

    void save_compiler_path(const std::string& compiler)
    {
        // Starts from the defaults, so a second call replaces all the settings, not just the path.
        // A failing ASSERT ends only this method; the calling test goes on.
        AppSettings settings = default_settings();
        settings.compilerPath = compiler;
        auto saved = save_settings(home(), settings);
        ASSERT_TRUE(saved) << saved.error();
    }
    ToolchainInfo detect() const { return detect_toolchain({.home = home(), .exe_dir = exe_dir()}); }
    // With the probe as the program makes it: through the launcher beside
    // this test's program, with a bound of a second unless told.
    ToolchainInfo detect_through_launcher(std::chrono::milliseconds bound = std::chrono::seconds(1)) const
    {
        // The link resolves to this test's program, so the launcher has to lie in the same folder.
        const auto launcher = fs::read_symlink("/proc/self/exe").parent_path() / "veltrin_launcher";
        return detect_toolchain(
            {.home = home(), .exe_dir = exe_dir(), .probe = {.launcher = launcher, .bound = bound}});
    }
    // A "compiler" that never answers: it waits in a program that names this
    // test process, so that no other test's is taken for it.
    void write_silent_compiler(const fs::path& path) const
    {
        // exec turns the shell into sleep itself, leaving one process whose command line is
        // exactly the one silent_left looks for.
        write_file(path, "#!/bin/sh\nexec /bin/sleep " + silent_seconds() + "\n");
        fs::permissions(path, fs::perms::owner_all);
    }
    // Process 4321 gives 14321 seconds, close to four hours: the number is both the waiting time
    // and the mark of this test's processes.
    std::string silent_seconds() const { return "1" + std::to_string(::getpid()); }
    // The pids of the silent compilers' waits still there.
    std::vector<pid_t> silent_left() const
    {
        std::vector<pid_t> left;
        // Linux ends each argument in cmdline with a zero byte, the last one too. They are added
        // as single characters, because a string built from a literal would stop at the first. A
        // process that has ended but is not yet waited for has an empty cmdline and is not
        // counted.
        const std::string cmdline = std::string("/bin/sleep") + '\0' + silent_seconds() + '\0';
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") == std::string::npos && read_file(e.path() / "cmdline") == cmdline)
                left.push_back(std::stoi(name));
        }
        return left;
    }

    TempDir dir;

private:
    std::string saved_path_;
};

TEST_F(DetectTest, the_compiler_beside_the_program_comes_first)
{
    write_fake_compiler(bundled(), "g++ (bundled) 13.1.0");
    write_fake_compiler(installed(), "g++ (installed) 13.1.0");
    write_fake_compiler(dir.path() / "chosen-g++", "g++ (chosen) 1");
    save_compiler_path((dir.path() / "chosen-g++").string());

    EXPECT_EQ(detect(), (ToolchainInfo{"bundled", bundled().string(), "g++ (bundled) 13.1.0"}));
}

TEST_F(DetectTest, a_failing_probe_keeps_the_variant_and_nulls_the_version)
{
    write_fake_compiler(bundled(), "broken", 1);
    write_fake_compiler(installed(), "g++ (installed) 13.1.0");
    // The installed compiler would answer, but the bundled file being there settles the choice;
    // its failed probe costs only the version.
    EXPECT_EQ(detect(), (ToolchainInfo{"bundled", bundled().string(), std::nullopt}));
}

TEST_F(DetectTest, a_probe_that_writes_without_end_is_stopped_and_nulls_the_version)
{
    // Called for the execute permission: write_file then replaces the text but keeps the mode of
    // the existing file.
    write_fake_compiler(bundled(), "unused");
    write_file(bundled(), "#!/bin/sh\nexec /usr/bin/yes 'g++ (runaway) 1'\n");
    EXPECT_EQ(detect(), (ToolchainInfo{"bundled", bundled().string(), std::nullopt}));
}

TEST_F(DetectTest, a_folder_named_like_the_compiler_counts_as_absent)
{
    fs::create_directories(bundled());
    write_fake_compiler(installed(), "  g++ (installed) 13.1.0\t");
    // The blanks and the tab around the script's first line are cut from the version.
    EXPECT_EQ(detect(), (ToolchainInfo{"appdata", installed().string(), "g++ (installed) 13.1.0"}));

    fs::remove(installed());
    fs::create_directories(installed());
    write_fake_compiler(search_dir() / "g++", "g++ (path) 12.2.0");
    EXPECT_EQ(detect(), (ToolchainInfo{"system", "g++", "g++ (path) 12.2.0"}));
}

TEST_F(DetectTest, a_link_to_a_compiler_counts_as_present)
{
    write_fake_compiler(dir.path() / "real-g++", "g++ (linked) 1");
    fs::create_directories(bundled().parent_path());
    fs::create_symlink(dir.path() / "real-g++", bundled());
    // The path reported is the link, not what it points to.
    EXPECT_EQ(detect(), (ToolchainInfo{"bundled", bundled().string(), "g++ (linked) 1"}));
}

TEST_F(DetectTest, no_compiler_anywhere_gives_none)
{
    save_compiler_path("g++");
    auto info = detect();
    EXPECT_EQ(info, (ToolchainInfo{"none", std::nullopt, std::nullopt}));
    EXPECT_EQ(toolchain_info_to_json(info), R"({"variant":"none","gppPath":null,"version":null})");
}

TEST_F(DetectTest, the_saved_path_is_probed_when_it_names_a_file)
{
    write_fake_compiler(search_dir() / "g++", "g++ (path) 12.2.0");
    // The script's first line is a lone carriage return, which trims to nothing. The probe itself
    // succeeded, so the version is an empty text and not null.
    write_fake_compiler(dir.path() / "chosen-g++", "\r\n");
    save_compiler_path((dir.path() / "chosen-g++").string());
    EXPECT_EQ(detect(), (ToolchainInfo{"system", (dir.path() / "chosen-g++").string(), ""}));

    // Being a file is enough to be chosen: one that cannot be run gets no version, and g++ on PATH
    // is not tried instead.
    write_file(dir.path() / "not-a-compiler.txt", "just text");
    save_compiler_path((dir.path() / "not-a-compiler.txt").string());
    EXPECT_EQ(detect(), (ToolchainInfo{"system", (dir.path() / "not-a-compiler.txt").string(), std::nullopt}));
}

TEST_F(DetectTest, a_saved_value_that_is_no_file_falls_back_to_the_search_path)
{
    write_fake_compiler(search_dir() / "g++", "g++ (path) 12.2.0");
    write_fake_compiler(search_dir() / "my-gcc", "my-gcc 99");
    // my-gcc is there on PATH and is still not used: a saved value counts only as the path of a
    // file, and otherwise plain g++ is looked up.
    for (const std::string& saved : {(dir.path() / "missing-g++").string(), std::string("my-gcc"), std::string("G++"),
                                    std::string(" g++")}) {
        save_compiler_path(saved);
        EXPECT_EQ(detect(), (ToolchainInfo{"system", "g++", "g++ (path) 12.2.0"})) << saved;
    }
}

// A compiler that never answers "--version" is stopped at the probe's bound
// and counts as none that could be probed: the saved one keeps no version,
// an installed one is passed over; nothing of either is left.
TEST_F(DetectTest, a_probe_that_never_answers_is_bounded)
{
    write_fake_compiler(search_dir() / "g++", "g++ (path) 12.2.0");
    const fs::path saved = dir.path() / "silent-g++";
    write_silent_compiler(saved);
    save_compiler_path(saved.string());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(detect_through_launcher(), (ToolchainInfo{"system", saved.string(), std::nullopt}));
    EXPECT_EQ(silent_left(), std::vector<pid_t>{});

    // Unlike a bundled compiler that fails, an installed one that gives no answer is passed over
    // and the saved path is probed next. This call therefore makes two probes, where the one
    // before made one.
    write_silent_compiler(installed());
    EXPECT_EQ(detect_through_launcher(), (ToolchainInfo{"system", saved.string(), std::nullopt}));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(silent_left(), std::vector<pid_t>{});
    // Three probes of a second, with room for a busy machine; the default
    // bound is a few seconds.
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(k_version_probe_bound, std::chrono::seconds(10));
}

// The probe ends with the program however that ends, SIGKILL too.
TEST_F(DetectTest, a_probe_ends_when_the_program_is_killed)
{
    write_silent_compiler(installed());
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // The bound of 60 seconds is longer than the sleeps of the two loops below, 10 and 5
        // seconds at most, so the probe should not end by its own limit while the test watches.
        // _exit skips destructors, so the child does not remove the folder it shares with the
        // parent.
        detect_through_launcher(std::chrono::seconds(60));
        ::_exit(0);
    }
    for (int tries = 0; tries < 1000 && silent_left().empty(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Noted now but checked after the kill and the wait, since a failing ASSERT returns at once
    // and would leave the child running.
    const bool probing = !silent_left().empty();
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    ASSERT_TRUE(probing) << "the probe never started";
    for (int tries = 0; tries < 500 && !silent_left().empty(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto left = silent_left();
    // Killed before the check, so that a failure does not leave programs sleeping for hours.
    for (const pid_t pid : left)
        ::kill(pid, SIGKILL);
    EXPECT_EQ(left, std::vector<pid_t>{});
}

TEST_F(DetectTest, detection_leaves_the_settings_alone)
{
    write_fake_compiler(search_dir() / "g++", "g++ (path) 12.2.0");
    // my-gcc names no file here, so detection falls back to g++; that choice must not be written
    // to the settings.
    save_compiler_path("my-gcc");
    const std::string before = read_file(home() / ".vizidiz" / "settings.json");
    const auto files = tree(home() / ".vizidiz");
    detect();
    EXPECT_EQ(read_file(home() / ".vizidiz" / "settings.json"), before);
    EXPECT_EQ(tree(home() / ".vizidiz"), files);
}

} // namespace
