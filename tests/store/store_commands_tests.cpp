/*
 * Drives the store's commands with JSON arguments against a fresh home folder and checks both the
 * reply and the bytes left on disk. Most tests go through reply(), which parses a successful
 * answer; those that expect a refusal use call_command() directly. The data lives in four files,
 * for settings, problems, solves and sessions, and each test has its own TempHome, so state passes
 * only between the calls within one test. The parameterised suite covers malformed arguments, and
 * the last test checks how the commands are scheduled.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "records/arg_reader.hpp"
#include "records/file_reader.hpp"
#include "records/json_writer.hpp"
#include "store/store.hpp"
#include "store_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Starts from the first seed problem and goes through the response encoder, so the object has the
// keys and types the commands use and a test needs to choose only the id and the mark.
json problem_json(std::string id, bool favorite = false)
{
    auto p = seed_problems().front();
    p.id = std::move(id);
    p.isFavorite = favorite;
    return json::parse(ok(encode_problem_response(p)));
}

// Everything but the id is fixed, so two solves with the same id are equal in full; the test for
// duplicates relies on that. The Chinese difficulty also sends text beyond ASCII through the
// store.
json solve_json(std::string id)
{
    return {{"id", std::move(id)}, {"problemId", "P1001"}, {"oj", "Luogu"}, {"title", "A+B Problem"}, {"difficulty", "入门"},
        {"solvedAt", "2026-12-16T08:00:00.123Z"}, {"timeMs", 12}, {"memoryKb", 3400}, {"verdict", "AC"}};
}

json reply(std::string_view command, const json& args, const TempHome& home)
{
    return json::parse(ok(call_command(command, args, home.path())));
}

TEST(StoreCommands, first_start_writes_defaults_and_seed_only)
{
    // Nothing is prepared in the folder: the getters themselves create the settings and problem
    // files. The other two getters answer with an empty list and create nothing.
    TempHome home;
    auto settings = reply("get_settings", json::object(), home);
    auto problems = reply("get_problems", json::object(), home);
    auto solves = reply("get_solves", json::object(), home);
    auto sessions = reply("get_sessions", json::object(), home);

    auto defaults = default_settings();
    // Compared byte for byte with the pretty writer's output, so a change of layout shows up here
    // as well as a change of values.
    EXPECT_EQ(read_bytes(home.file("settings.json")), ok(write_app_settings_pretty(defaults)));
    EXPECT_EQ(read_bytes(home.file("problems.json")), ok(write_problem_list_pretty(seed_problems())));
    EXPECT_EQ(settings["isFirstRun"], true);
    EXPECT_EQ(settings["theme"], "OneDarkPro");
    EXPECT_EQ(problems, json::parse(ok(encode_problem_list_response(seed_problems()))));
    EXPECT_EQ(solves, json::array());
    EXPECT_EQ(sessions, json::array());
    EXPECT_FALSE(fs::exists(home.file("solves.json")));
    EXPECT_FALSE(fs::exists(home.file("sessions.json")));
}

TEST(StoreCommands, getters_ignore_unknown_keys)
{
    TempHome home;
    auto plain = ok(call_command("get_problems", json::object(), home.path()));
    // The extra keys have the name of another command's argument and values of odd types; neither
    // may cause an argument error. The first call has already stored the seed, so this one reads
    // the file.
    auto noisy = ok(call_command("get_problems", {{"problemId", 5}, {"x", {1, 2}}}, home.path()));
    EXPECT_EQ(noisy, plain);
}

TEST(StoreCommands, toggle_on_a_missing_file_favours_the_seed_problem)
{
    TempHome home;
    auto list = reply("toggle_favorite_problem", {{"problemId", "P1001"}}, home);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["isFavorite"], true);
    // The file is read separately from the reply, since a toggle that only answered correctly
    // without saving would pass the checks above.
    auto stored = ok(parse_problem_text(read_bytes(home.file("problems.json"))));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].isFavorite);
}

TEST(StoreCommands, toggle_flips_only_the_first_exact_match)
{
    TempHome home;
    ASSERT_EQ(reply("save_problems_list",
                  {{"problems", {problem_json("P1"), problem_json("p2"), problem_json("P2"), problem_json("P2")}}}, home),
        json(nullptr));
    // "p2" is passed over because case counts, the first "P2" is flipped and the second keeps its
    // mark, which gives false, false, true, false.
    auto list = reply("toggle_favorite_problem", {{"problemId", "P2"}}, home);
    std::vector<bool> marks;
    for (auto& p : list)
        marks.push_back(p["isFavorite"]);
    EXPECT_EQ(marks, (std::vector<bool>{false, false, true, false}));
    // The list that toggle returns has to be what a later read finds in the file.
    EXPECT_EQ(list, reply("get_problems", json::object(), home));
}

TEST(StoreCommands, toggle_twice_or_with_an_unknown_id_keeps_the_content)
{
    TempHome home;
    ASSERT_TRUE(call_command("save_problems_list", {{"problems", {problem_json("P1"), problem_json("P2", true)}}}, home.path()));
    auto before = read_bytes(home.file("problems.json"));
    // An unknown id, one with a blank at its end, one in the wrong case and an empty one: none
    // matches, none is an error, and the stored bytes stay the same.
    for (const char* id : {"P3", "P1 ", "p1", ""}) {
        auto list = reply("toggle_favorite_problem", {{"problemId", id}}, home);
        EXPECT_EQ(list, json::parse(ok(call_command("get_problems", json::object(), home.path())))) << id;
        EXPECT_EQ(read_bytes(home.file("problems.json")), before) << id;
    }
    (void)reply("toggle_favorite_problem", {{"problemId", "P2"}}, home);
    // P2 was saved with its mark set, so the first toggle clears it and the second sets it again.
    // Equal bytes at the end show that rewriting the file loses nothing.
    EXPECT_NE(read_bytes(home.file("problems.json")), before);
    (void)reply("toggle_favorite_problem", {{"problemId", "P2"}}, home);
    EXPECT_EQ(read_bytes(home.file("problems.json")), before);
}

TEST(StoreCommands, toggle_answers_and_stores_the_same_whatever_layout_the_file_has)
{
    TempHome home;
    ASSERT_TRUE(call_command("save_problems_list", {{"problems", {problem_json("P1"), problem_json("P2")}}}, home.path()));
    // Taken before the toggle, because the handwritten variant below must start from the same
    // marks; otherwise its toggle would flip P2 back and the two results could not be equal.
    const auto own = read_bytes(home.file("problems.json"));
    const auto own_reply = ok(call_command("toggle_favorite_problem", {{"problemId", "P2"}}, home.path()));
    const auto own_after = read_bytes(home.file("problems.json"));
    // The same list written by hand: compact, with a key of its own.
    json by_hand = json::parse(own);
    // A key the store does not know. The final comparison shows that it is gone once a change has
    // rewritten the file, and that the compact layout is replaced by the store's own.
    by_hand[0]["note"] = "mine";
    write_bytes(home.file("problems.json"), by_hand.dump());
    EXPECT_EQ(ok(call_command("toggle_favorite_problem", {{"problemId", "P2"}}, home.path())), own_reply);
    EXPECT_EQ(read_bytes(home.file("problems.json")), own_after);
}

TEST(StoreCommands, record_solve_entry_puts_the_newest_first_and_keeps_duplicates)
{
    TempHome home;
    auto first = reply("record_solve_entry", {{"solve", solve_json("a")}}, home);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(fs::exists(home.file("solves.json")));
    (void)reply("record_solve_entry", {{"solve", solve_json("b")}}, home);
    // The same solve is recorded again on purpose: an equal id neither replaces the older entry
    // nor is refused, so the list becomes b, b, a.
    auto list = reply("record_solve_entry", {{"solve", solve_json("b")}}, home);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], "b");
    EXPECT_EQ(list[1], list[0]);
    EXPECT_EQ(list[2]["id"], "a");
    EXPECT_EQ(list, reply("get_solves", json::object(), home));
}

TEST(StoreCommands, changes_refuse_an_unreadable_file_and_leave_it_alone)
{
    TempHome home;
    // Two kinds of unreadable content: text that is not JSON, and an empty list behind a UTF-8
    // byte order mark. A change has to read the old list first, and if it took either of these as
    // empty, saving would wipe out what the user had.
    write_bytes(home.file("problems.json"), "[ oops");
    write_bytes(home.file("solves.json"), "\xEF\xBB\xBF[]");

    auto toggled = call_command("toggle_favorite_problem", {{"problemId", "P1001"}}, home.path());
    ASSERT_FALSE(toggled);
    // The message has to name the file and say that it was not changed, so that the user can mend
    // it by hand.
    EXPECT_NE(toggled.error().find("problems.json"), std::string::npos);
    EXPECT_NE(toggled.error().find("left unchanged"), std::string::npos);
    auto recorded = call_command("record_solve_entry", {{"solve", solve_json("a")}}, home.path());
    ASSERT_FALSE(recorded);
    EXPECT_NE(recorded.error().find("solves.json"), std::string::npos);
    EXPECT_NE(recorded.error().find("left unchanged"), std::string::npos);

    EXPECT_EQ(read_bytes(home.file("problems.json")), "[ oops");
    EXPECT_EQ(read_bytes(home.file("solves.json")), "\xEF\xBB\xBF[]");
    // A refused change also puts no file with "unreadable" in its name beside the original.
    for (auto& name : folder_names(home.data()))
        EXPECT_EQ(name.find("unreadable"), std::string::npos) << name;
}

TEST(StoreCommands, empty_problem_list_is_saved_as_brackets_and_no_seed_returns)
{
    TempHome home;
    // An empty list that was saved is not the same as a missing file: the seed problem appears
    // only when there is no file, so a user who deletes every problem does not get it back.
    EXPECT_EQ(ok(call_command("save_problems_list", {{"problems", json::array()}}, home.path())), "null");
    EXPECT_EQ(read_bytes(home.file("problems.json")), "[]");
    EXPECT_EQ(ok(call_command("get_problems", json::object(), home.path())), "[]");
    EXPECT_EQ(read_bytes(home.file("problems.json")), "[]");
}

TEST(StoreCommands, sessions_round_trip)
{
    TempHome home;
    // The first session is an object; the second gives its fields by position, with the title at
    // index 1 and the completed mark at index 4. Both forms are accepted as input.
    json sessions = {{{"id", "s1"}, {"title", "周赛"}, {"date", "2026-12-16"}, {"problemIds", {"P1001"}}, {"completed", false}},
        json::array({"s2", "练习", "2026-12-17", json::array(), true})};
    EXPECT_EQ(ok(call_command("save_sessions_list", {{"sessions", sessions}}, home.path())), "null");
    auto back = reply("get_sessions", json::object(), home);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], sessions[0]);
    // The second session comes back with named keys, so it is compared by field and not with the
    // array that was sent.
    EXPECT_EQ(back[1]["title"], "练习");
    EXPECT_EQ(back[1]["completed"], true);
}

TEST(StoreCommands, update_settings_without_first_run_stores_null)
{
    TempHome home;
    auto settings = json::parse(ok(encode_settings_response(default_settings())));
    // The key is left out, not set to false. The store keeps this as an absent value and does not
    // fall back to the true of the default settings.
    settings.erase("isFirstRun");
    settings["fontSize"] = 18;
    EXPECT_EQ(ok(call_command("update_settings", {{"settings", settings}}, home.path())), "null");
    auto stored = ok(parse_app_settings_text(read_bytes(home.file("settings.json"))));
    EXPECT_FALSE(stored.isFirstRun.has_value());
    EXPECT_EQ(stored.fontSize, 18u);
    EXPECT_EQ(reply("get_settings", json::object(), home)["isFirstRun"], nullptr);
}

// A malformed argument is refused before the data directory is even looked at.
struct BadArgument {
    const char* command;
    json args;
    // The argument the error must name; it need not be present in args.
    const char* key;
    std::string reason; // empty: the reader's own text for args[key]
};

class StoreArgumentErrors : public testing::TestWithParam<BadArgument> {};

// Calls the reader for the command's argument directly, so the test shows that its text is passed
// on unchanged without repeating it here. The key must be present, since at() throws otherwise;
// rows that leave it out therefore carry their own reason. The last return serves
// save_sessions_list, so another command needs a branch before it.
std::string reader_reason(const BadArgument& c)
{
    const json& value = c.args.at(c.key);
    std::string_view command = c.command;
    if (command == "update_settings")
        return parse_app_settings_value(value).error();
    if (command == "save_problems_list")
        return parse_problem_list_value(value).error();
    if (command == "toggle_favorite_problem")
        return read_string(value).error();
    if (command == "record_solve_entry")
        return parse_solve_record_value(value).error();
    return parse_training_session_list_value(value).error();
}

TEST_P(StoreArgumentErrors, answer_the_argument_error_and_touch_no_file)
{
    TempHome home;
    const auto& c = GetParam();
    auto answer = call_command(c.command, c.args, home.path());
    ASSERT_FALSE(answer);
    auto reason = c.reason.empty() ? reader_reason(c) : c.reason;
    EXPECT_EQ(answer.error(), fmt::format("invalid args `{}` for command `{}`: {}", c.key, c.command, reason));
    // An error found only after the data folder had been created would already fail here, even if
    // no file was written.
    EXPECT_TRUE(folder_names(home.path()).empty()) << "the home folder stays empty";
}

// Complete default settings with one key removed, so the missing key is the single cause of the
// refusal.
json settings_without(const char* key)
{
    auto s = json::parse(ok(encode_settings_response(default_settings())));
    s.erase(key);
    return s;
}

json solve_without(const char* key)
{
    auto s = solve_json("a");
    s.erase(key);
    return s;
}

// Rows with a text in the last field leave the argument out, or misspell it as "problem" for
// "problems". Rows with an empty one send it with a wrong type or an incomplete content. One
// broken element is enough to refuse a whole list, as with the second problem that has only an id.
// The index in the generated name keeps names apart where a command occurs several times, as in
// update_settings_0 and update_settings_1.
INSTANTIATE_TEST_SUITE_P(StoreCommands, StoreArgumentErrors,
    testing::Values(
        BadArgument{"update_settings", json::object(), "settings", "command update_settings missing required key settings"},
        BadArgument{"update_settings", {{"settings", settings_without("theme")}}, "settings", ""},
        BadArgument{"update_settings", {{"settings", "dark"}}, "settings", ""},
        BadArgument{"save_problems_list", {{"problem", json::array()}}, "problems", "command save_problems_list missing required key problems"},
        BadArgument{"save_problems_list", {{"problems", problem_json("P1")}}, "problems", ""},
        BadArgument{"save_problems_list", {{"problems", {problem_json("P1"), {{"id", "P2"}}}}}, "problems", ""},
        BadArgument{"toggle_favorite_problem", json::object(), "problemId", "command toggle_favorite_problem missing required key problemId"},
        BadArgument{"toggle_favorite_problem", {{"problemId", 1001}}, "problemId", ""},
        BadArgument{"toggle_favorite_problem", {{"problemId", nullptr}}, "problemId", ""},
        BadArgument{"record_solve_entry", json::object(), "solve", "command record_solve_entry missing required key solve"},
        BadArgument{"record_solve_entry", {{"solve", solve_without("verdict")}}, "solve", ""},
        BadArgument{"record_solve_entry", {{"solve", json::array({"a", "P1"})}}, "solve", ""},
        BadArgument{"save_sessions_list", json::object(), "sessions", "command save_sessions_list missing required key sessions"},
        BadArgument{"save_sessions_list", {{"sessions", json::object()}}, "sessions", ""}),
    [](const auto& info) { return std::string(info.param.command) + "_" + std::to_string(info.index); });

// Adds to the suite above the case where files already exist: the two getters create them first,
// and the refused calls must not rewrite them, not even with equal content in another layout.
TEST(StoreCommands, argument_errors_leave_existing_files_byte_for_byte)
{
    TempHome home;
    (void)reply("get_settings", json::object(), home);
    (void)reply("get_problems", json::object(), home);
    auto settings_before = read_bytes(home.file("settings.json"));
    auto problems_before = read_bytes(home.file("problems.json"));
    EXPECT_FALSE(call_command("update_settings", {{"settings", settings_without("compilerPath")}}, home.path()));
    EXPECT_FALSE(call_command("toggle_favorite_problem", {{"problemId", 1001}}, home.path()));
    EXPECT_EQ(read_bytes(home.file("settings.json")), settings_before);
    EXPECT_EQ(read_bytes(home.file("problems.json")), problems_before);
}

// A getter never waits behind a change; the changes of one file take turns.
TEST(StoreCommands, the_getters_run_at_once_and_the_changes_of_each_file_in_order)
{
    struct Row {
        std::string_view name;
        Runs runs;
        // The name of the file whose changes wait for each other; empty for a command that waits
        // for none.
        std::string_view queue;
    };
    // save_problems_list and toggle_favorite_problem share a queue. Toggle reads the list, changes
    // it and writes it back, so a save that ran in between would be lost.
    const Row rows[] = {
        {"get_settings", Runs::Task, ""},
        {"update_settings", Runs::InOrder, "settings.json"},
        {"get_problems", Runs::Task, ""},
        {"save_problems_list", Runs::InOrder, "problems.json"},
        {"toggle_favorite_problem", Runs::InOrder, "problems.json"},
        {"get_solves", Runs::Task, ""},
        {"record_solve_entry", Runs::InOrder, "solves.json"},
        {"get_sessions", Runs::Task, ""},
        {"save_sessions_list", Runs::InOrder, "sessions.json"},
    };
    for (const auto& [name, runs, queue] : rows) {
        auto row = std::find_if(command_table().begin(), command_table().end(), [&](const CommandRow& r) { return r.name == name; });
        // Stops before the row is used, as the end iterator must not be dereferenced.
        ASSERT_NE(row, command_table().end()) << name;
        EXPECT_EQ(row->runs, runs) << name;
        EXPECT_EQ(row->queue, queue) << name;
    }
}

} // namespace
