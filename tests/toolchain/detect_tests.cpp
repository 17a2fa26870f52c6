#include <gtest/gtest.h>

#include <cstdlib>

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
        AppSettings settings = default_settings();
        settings.compilerPath = compiler;
        auto saved = save_settings(home(), settings);
        ASSERT_TRUE(saved) << saved.error();
    }
    ToolchainInfo detect() const { return detect_toolchain({.home = home(), .exe_dir = exe_dir()}); }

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
    EXPECT_EQ(detect(), (ToolchainInfo{"bundled", bundled().string(), std::nullopt}));
}

TEST_F(DetectTest, a_probe_that_writes_without_end_is_stopped_and_nulls_the_version)
{
    write_fake_compiler(bundled(), "unused");
    write_file(bundled(), "#!/bin/sh\nexec /usr/bin/yes 'g++ (runaway) 1'\n");
    EXPECT_EQ(detect(), (ToolchainInfo{"bundled", bundled().string(), std::nullopt}));
}

TEST_F(DetectTest, a_folder_named_like_the_compiler_counts_as_absent)
{
    fs::create_directories(bundled());
    write_fake_compiler(installed(), "  g++ (installed) 13.1.0\t");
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
    write_fake_compiler(dir.path() / "chosen-g++", "\r\n");
    save_compiler_path((dir.path() / "chosen-g++").string());
    EXPECT_EQ(detect(), (ToolchainInfo{"system", (dir.path() / "chosen-g++").string(), ""}));

    write_file(dir.path() / "not-a-compiler.txt", "just text");
    save_compiler_path((dir.path() / "not-a-compiler.txt").string());
    EXPECT_EQ(detect(), (ToolchainInfo{"system", (dir.path() / "not-a-compiler.txt").string(), std::nullopt}));
}

TEST_F(DetectTest, a_saved_value_that_is_no_file_falls_back_to_the_search_path)
{
    write_fake_compiler(search_dir() / "g++", "g++ (path) 12.2.0");
    write_fake_compiler(search_dir() / "my-gcc", "my-gcc 99");
    for (const std::string& saved : {(dir.path() / "missing-g++").string(), std::string("my-gcc"), std::string("G++"),
                                    std::string(" g++")}) {
        save_compiler_path(saved);
        EXPECT_EQ(detect(), (ToolchainInfo{"system", "g++", "g++ (path) 12.2.0"})) << saved;
    }
}

TEST_F(DetectTest, detection_leaves_the_settings_alone)
{
    write_fake_compiler(search_dir() / "g++", "g++ (path) 12.2.0");
    save_compiler_path("my-gcc");
    const std::string before = read_file(home() / ".vizidiz" / "settings.json");
    const auto files = tree(home() / ".vizidiz");
    detect();
    EXPECT_EQ(read_file(home() / ".vizidiz" / "settings.json"), before);
    EXPECT_EQ(tree(home() / ".vizidiz"), files);
}

} // namespace
