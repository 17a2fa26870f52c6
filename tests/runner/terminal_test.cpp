/*
 * Runs shell commands through the launcher and checks exit code, both output streams and working
 * folder, then checks how source text is put into temporary files. run_terminal_command() returns
 * an error only when the command could not be started; whatever the command does afterwards is
 * part of a successful result. The write_temp_code() tests start no process and work inside a
 * TempDir.
 */
#include <gtest/gtest.h>

#include "runner/temp_code.hpp"
#include "test_support.hpp"

namespace {

TEST(TerminalCommand, AFailingCommandIsANormalResult)
{
    auto r = run_terminal_command("echo out; echo err >&2; exit 3", std::nullopt, k_launcher);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->exitCode, 3);
    EXPECT_EQ(r->stdout_text, "out\n");
    EXPECT_EQ(r->stderr_text, "err\n");
}

TEST(TerminalCommand, WorkingFolderRules)
{
    TempDir temp;
    const auto own = std::filesystem::current_path().string() + "\n";
    // No folder and an empty string mean the same: the command runs where the test process itself
    // runs.
    for (const std::optional<std::string>& cwd : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto r = run_terminal_command("pwd -P", cwd, k_launcher);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->stdout_text, own);
    }
    auto there = run_terminal_command("pwd -P", temp.path.string(), k_launcher);
    ASSERT_TRUE(there) << there.error();
    // pwd -P prints the path with symbolic links resolved, so the expected path has to be resolved
    // as well.
    EXPECT_EQ(there->stdout_text, std::filesystem::canonical(temp.path).string() + "\n");

    auto missing = run_terminal_command("pwd", (temp.path / "missing").string(), k_launcher);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to execute command: No such file or directory (os error 2)");
}

// As in the judge: the command is stopped at 64 MiB of one stream, its start
// is shown and the error stream ends with the reason.
TEST(TerminalCommand, OutputPastTheLimitStopsTheCommand)
{
    // The pipeline would never end by itself, so the test finishes only because the limit stops
    // it.
    auto r = run_terminal_command("echo before >&2; yes | cat", std::nullopt, k_launcher);
    ASSERT_TRUE(r) << r.error();
    // The shell's way to report a death by signal: 128 plus 9 for SIGKILL, 137.
    EXPECT_EQ(r->exitCode, 128 + 9);
    // Of the 64 MiB that were allowed, only the first 64 KiB are handed back.
    ASSERT_EQ(r->stdout_text.size(), 64u * 1024);
    EXPECT_EQ(r->stdout_text.substr(0, 4), "y\ny\n");
    EXPECT_EQ(r->stderr_text, "before\nOutput Limit Exceeded (more than 64 MiB)");
}

TEST(TerminalCommand, InvalidUtf8BecomesReplacementCharacters)
{
    auto r = run_terminal_command("printf 'a\\377b'; printf '\\300' >&2", std::nullopt, k_launcher);
    ASSERT_TRUE(r) << r.error();
    // The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD, which is EF BF BD. The literal is
    // split because the b would otherwise be read as another digit of the hex escape.
    EXPECT_EQ(r->stdout_text, "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(r->stderr_text, "\xEF\xBF\xBD");
    EXPECT_EQ(r->exitCode, 0);
}

// A command as long as the system lets one argument be (128 KiB) still runs.
TEST(TerminalCommand, ALongCommandRuns)
{
    std::string command = "echo " + std::string(120 * 1024, 'x') + " | wc -c";
    auto r = run_terminal_command(command, std::nullopt, k_launcher);
    ASSERT_TRUE(r) << r.error();
    // echo adds a newline, so wc counts 122880 + 1 bytes.
    EXPECT_EQ(r->stdout_text, std::to_string(120 * 1024 + 1) + "\n");
}

TEST(TerminalCommand, TheCommandTextIsOneShellArgument)
{
    // $0 shows which shell runs the text. The two blanks in 'a  b' and the inner quotes survive
    // only if the text is passed on whole, without being split or quoted again.
    auto r = run_terminal_command("set -- $0; printf '%s|' \"$@\" 'a  b' \"$(echo c)\"", std::nullopt, k_launcher);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->stdout_text, "/bin/sh|a  b|c|");
}

TEST(TempCode, WritesTheSourceAndNamesTheProgram)
{
    TempDir temp;
    auto a = write_temp_code("", temp.path);
    auto b = write_temp_code("", temp.path);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    // The same text written twice must still give two files, or one run could overwrite the source
    // of another.
    EXPECT_NE(a->first, b->first);
    const auto dir = (temp.path / "mird_ide_runner").string();
    EXPECT_TRUE(a->first.starts_with(dir + "/"));
    EXPECT_TRUE(a->first.ends_with(".cpp"));
    // Cutting three characters leaves the dot, so x.cpp is paired with x.exe. The second path is
    // only a name at this point; no such file is created.
    EXPECT_EQ(a->first.substr(0, a->first.size() - 3) + "exe", a->second);
    EXPECT_EQ(read_text(a->first), "");
    EXPECT_FALSE(std::filesystem::exists(a->second));

    auto c = write_temp_code("int main() {}\r\n", temp.path);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(read_text(c->first), "int main() {}\r\n");
}

TEST(TempCode, RefusesAFolderThatIsNotItsOwn)
{
    TempDir temp;
    // The link leads to a folder that exists, so a plain test for a directory would accept it and
    // the source would be written outside the temporary folder.
    std::filesystem::create_directory_symlink("/", temp.path / "mird_ide_runner");
    auto r = write_temp_code("x", temp.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to create temp dir: '" + (temp.path / "mird_ide_runner").string() +
                             "' is a symbolic link, not a folder of this user's own");
}

} // namespace
