#include <gtest/gtest.h>

#include "child.hpp"

// A description that fails to build: message, exit code 101, nothing after it ran.
TEST(startup, failing_description_ends_with_101)
{
    auto home = fresh_folder("veltrin-startup-home");
    auto logs = fresh_folder("veltrin-startup-logs");
    Child app = Child::start({VELTRIN_APP_FAILING_CONTEXT, "--ignored", "argument"}, home, logs);
    EXPECT_EQ(app.wait(), 101);
    std::string err = read_text(app.err);
    EXPECT_NE(err.find("the generated application context failed during its creation\n"), std::string::npos) << err;
    EXPECT_NE(err.find("invalid semantic version `0.1`"), std::string::npos) << err;
    // No window was built: the logging plugin, set up when the application is built, left no log file.
    EXPECT_FALSE(std::filesystem::exists(home / ".local/share/dev.mird.ide/logs"));
    EXPECT_EQ(read_text(app.out), "");
}
