/*
 * Checks how the run_stress_test route reads its JSON arguments and words its replies. Each test
 * passes arguments to call, which takes the single row from stress_rows and runs its body
 * directly, with a temporary folder as both home and scratch space. Successful calls compile and
 * run the fixture programs, while rejected ones are checked by their error text.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/routes.hpp"
#include "stress_support.hpp"

namespace {

using nlohmann::json;

Result<std::string> call(json args, const TempDir& temp)
{
    const auto rows = stress_rows();
    // These are EXPECT checks because the ASSERT forms return without a value, which a function
    // returning a Result cannot do.
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "run_stress_test");
    EXPECT_EQ(rows[0].runs, Runs::Task);
    const CommandEnv env{.home = temp.path, .exe_dir = k_launcher.parent_path(), .temp_dir = temp.path,
                         .endpoints = {}, .emit = {}};
    return rows[0].body(CommandCall{"run_stress_test", std::move(args)}, env);
}

TEST(StressRoutes, OptionalKeysAbsentOrNullTakeTheDefaults)
{
    TempDir temp;
    const json base = {{"solCode", fixture("sol_correct.cpp")}, {"bruteCode", fixture("brute_template.cpp")},
                       {"genCode", fixture("gen_template.cpp")}, {"maxRounds", 2}};
    json nulls = base;
    nulls["timeLimitMs"] = nullptr;
    nulls["compilerPath"] = nullptr;
    nulls["flags"] = nullptr;
    // Leaving a key out and sending null must give the same reply, down to the order of its
    // fields.
    for (const auto& args : {base, nulls}) {
        auto r = call(args, temp);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, R"({"totalRounds":2,"passedRounds":2,"success":true,"isCompilationError":false,"compilerOutput":"","failedRound":null})");
    }
    // The default options optimise and hold to standard C++17; given flags replace them.
    json probe = base;
    // The macros show which options reached the compiler: __OPTIMIZE__ needs an optimising level,
    // and __STRICT_ANSI__ needs a strict standard mode rather than a GNU one. The brute program
    // always prints "defaults", so success means that all three conditions held.
    probe["solCode"] = R"(#include <cstdio>
int main() {
#if defined(__OPTIMIZE__) && defined(__STRICT_ANSI__) && __cplusplus == 201703L
    std::puts("defaults");
#else
    std::puts("other");
#endif
})";
    probe["bruteCode"] = "#include <cstdio>\nint main() { std::puts(\"defaults\"); }";
    probe["maxRounds"] = 1;
    auto defaults = call(probe, temp);
    ASSERT_TRUE(defaults) << defaults.error();
    EXPECT_NE(defaults->find("\"success\":true"), std::string::npos) << *defaults;
    // An empty array counts as given, unlike null, so no default options remain. The solution
    // prints "other", differs from the brute program, and its output appears in the failed round.
    probe["flags"] = json::array();
    auto plain = call(probe, temp);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_NE(plain->find("\"solOutput\":\"other\\n\""), std::string::npos) << *plain;
}

TEST(StressRoutes, MaxRoundsIsAnUnsigned32BitInteger)
{
    TempDir temp;
    // 4294967295 is the largest 32-bit unsigned value. The run ends with no round passed, so the
    // limit can be tested without running that many rounds.
    json args = {{"solCode", fixture("sol_exit3.cpp")}, {"bruteCode", fixture("brute_template.cpp")},
                 {"genCode", fixture("gen_silent.cpp")}, {"maxRounds", 4294967295u}};
    auto most = call(args, temp);
    ASSERT_TRUE(most) << most.error();
    EXPECT_TRUE(most->starts_with(R"({"totalRounds":4294967295,"passedRounds":0,"success":false,)")) << *most;

    // The values are one below the range, one above it, a fraction, a whole number written as
    // floating point, a string and null. 50.0 is parsed from text to keep its floating-point type,
    // and null is refused because this key has no default.
    for (const json& bad : {json(-1), json(4294967296u), json(1.5), json::parse("50.0"), json("5"), json(nullptr)}) {
        args["maxRounds"] = bad;
        auto r = call(args, temp);
        ASSERT_FALSE(r) << bad.dump();
        EXPECT_TRUE(r.error().starts_with("invalid args `maxRounds` for command `run_stress_test`: ")) << r.error();
    }
    args.erase("maxRounds");
    auto missing = call(args, temp);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `maxRounds` for command `run_stress_test`: command run_stress_test missing required key maxRounds");
    // Covers the accepted run as well as the refused calls: none may leave a working folder in
    // temp.
    EXPECT_TRUE(holds_no_stress_folder(temp));
}

TEST(StressRoutes, KeysAreReadInOrder)
{
    TempDir temp;
    // Two keys are missing and two have the wrong type, yet only solCode is reported, so reading
    // stops at the first key that fails.
    auto r = call({{"maxRounds", "x"}, {"genCode", 1}}, temp);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `solCode` for command `run_stress_test`: command run_stress_test missing required key solCode");
    // With solCode and bruteCode present as strings, the error moves on to genCode, although
    // maxRounds is wrong too.
    auto g = call({{"solCode", ""}, {"bruteCode", ""}, {"genCode", 1}, {"maxRounds", "x"}}, temp);
    ASSERT_FALSE(g);
    EXPECT_TRUE(g.error().starts_with("invalid args `genCode` for command `run_stress_test`: invalid type: integer `1`"))
        << g.error();
}

} // namespace
