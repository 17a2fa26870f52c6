/*
 * Checks how compiler output becomes a list of diagnostics, first on fixed text and then with g++
 * itself. The parser tests hand lines to parse_diagnostics() and need no process or file. The
 * check_syntax() tests write the source under a temporary folder, start the compiler through the
 * launcher and look at both the diagnostics and the files left behind.
 */
#include <gtest/gtest.h>

#include "lib/check_syntax.hpp"
#include "test_support.hpp"

namespace {

struct Line {
    std::string text;
    // Empty when the line must yield no diagnostic at all.
    std::optional<Diagnostic> diagnostic;
};

const std::string F = "/tmp/mird_ide_syntax/0b9c1f0e-5a6d-4c1e-9f55-2f6a3e7c8d90.cpp";

TEST(SyntaxParser, ReadsTheGnuMessageLines)
{
    // A line counts when ".cpp:" is followed by two more fields that end in a colon, so the "In
    // function" and "from" lines drop out. The severity is "error" if the next field contains that
    // word in lower case, else "warning". A line or column that is no number, is negative or
    // exceeds 4294967295 becomes 1, while 0 and a single plus sign are accepted: "x" gives 1 and
    // "+5" gives 5. Blanks around the message are cut, wide ones included, but colons inside it
    // stay.
    const Line table[] = {
        {F + ":12:5: error: expected ';' before '}' token", Diagnostic{12, 5, "expected ';' before '}' token", "error"}},
        {F + ":3:10: fatal error: nosuch.h: No such file or directory",
         Diagnostic{3, 10, "nosuch.h: No such file or directory", "error"}},
        {F + ":4:9: warning: unused variable 'x' [-Wunused-variable]",
         Diagnostic{4, 9, "unused variable 'x' [-Wunused-variable]", "warning"}},
        {F + ":2:1: note: declared here", Diagnostic{2, 1, "declared here", "warning"}},
        {F + ":2:3: Error: case counts", Diagnostic{2, 3, "case counts", "warning"}},
        {F + ": In function 'int main()':", std::nullopt},
        {"In file included from /usr/include/c++/12/iostream:39,", std::nullopt},
        {"                 from " + F + ":1:", std::nullopt},
        {"/usr/include/c++/12/bits/stl_vector.h:10:5: error: in a header", std::nullopt},
        {"    5 |     int x", std::nullopt},
        {"", std::nullopt},
        {F + ":7:3:", Diagnostic{7, 3, "", "warning"}},
        {F + ":7:3: an error here:", Diagnostic{7, 3, "", "error"}},
        {F + ":x:+5: error: m", Diagnostic{1, 5, "m", "error"}},
        {F + ":-3:4294967296: error: m", Diagnostic{1, 1, "m", "error"}},
        {F + ":4294967295:0: error: m", Diagnostic{4294967295u, 0, "m", "error"}},
        {F + ": 12:++5: error: m", Diagnostic{1, 1, "m", "error"}},
        {F + "::: error: m", Diagnostic{1, 1, "m", "error"}},
        {"/tmp/a.cpp.cpp:1:2: error: first .cpp before a colon", Diagnostic{1, 2, "first .cpp before a colon", "error"}},
        {F + ":1:2: error: \xE3\x80\x80 wide blanks \xC2\xA0", Diagnostic{1, 2, "wide blanks", "error"}},
        {F + ":1:2: error:  a : b ", Diagnostic{1, 2, "a : b", "error"}},
    };
    for (const auto& line : table) {
        auto got = parse_diagnostics(line.text);
        if (line.diagnostic) {
            ASSERT_EQ(got.size(), 1u) << line.text;
            EXPECT_EQ(got[0], *line.diagnostic) << line.text;
        } else {
            EXPECT_TRUE(got.empty()) << line.text;
        }
    }
}

TEST(SyntaxParser, KeepsOrderAndTreatsCrLfLikeLf)
{
    // The last line has no line end, so the parser must also take a final line that is cut off by
    // the end of the text.
    const std::string lf = F + ":1:1: error: a\n" + F + ": In function 'f':\n" + F + ":2:2: warning: b\n" + F + ":3:3: note: c";
    std::string crlf;
    for (char c : lf) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    const std::vector<Diagnostic> want = {{1, 1, "a", "error"}, {2, 2, "b", "warning"}, {3, 3, "c", "warning"}};
    EXPECT_EQ(parse_diagnostics(lf), want);
    EXPECT_EQ(parse_diagnostics(lf + "\n"), want);
    EXPECT_EQ(parse_diagnostics(crlf), want);
}

TEST(SyntaxCheck, RunsTheRealCompiler)
{
    TempDir temp;
    const std::string source = "#include <cstdio>\nint main() {\n    int unused;\n    return missing;\n}\n";
    auto r = check_syntax(source, "g++", {"-Wall"}, temp.path, k_launcher);
    ASSERT_TRUE(r) << r.error();
    // g++ reports the unused variable when the function ends, after the error.
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].line, 4u);
    // Four blanks and "return " fill columns 1 to 11, so the unknown name begins at 12.
    EXPECT_EQ((*r)[0].column, 12u);
    EXPECT_EQ((*r)[0].severity, "error");
    EXPECT_NE((*r)[0].message.find("was not declared in this scope"), std::string::npos);
    EXPECT_EQ((*r)[1].line, 3u);
    EXPECT_EQ((*r)[1].severity, "warning");
    EXPECT_NE((*r)[1].message.find("unused"), std::string::npos);

    // Source without faults gives a successful result with an empty list, which callers can tell
    // apart from a compiler that did not start.
    auto clean = check_syntax("int main() {}\n", "g++", {}, temp.path, k_launcher);
    ASSERT_TRUE(clean) << clean.error();
    EXPECT_TRUE(clean->empty());

    // Every check leaves its own file, holding the source exactly.
    const auto dir = temp.path / "mird_ide_syntax";
    std::vector<std::string> texts;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        // 36 characters of a UUID and the four of ".cpp".
        EXPECT_EQ(e.path().filename().string().size(), 40u);
        texts.push_back(read_text(e.path()));
    }
    // A directory is listed in no fixed order. After sorting, the source that begins with '#'
    // comes before the one that begins with 'i'.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{source, "int main() {}\n"}));
    // Only the owner may enter the folder (mode 0700).
    EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST(SyntaxCheck, ACompilerThatCannotStartGivesTheSystemText)
{
    TempDir temp;
    auto r = check_syntax("int main() {}", "no-such-compiler-veltrin", {}, temp.path, k_launcher);
    ASSERT_FALSE(r);
    // The text comes without a prefix here, while the run_code command puts the compiler's name
    // before it.
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

} // namespace
