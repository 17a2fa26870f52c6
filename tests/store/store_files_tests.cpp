/*
 * Checks how the store keeps problems, sessions and settings as JSON files in a data folder under
 * a home, and what it gives back when such a file is missing, damaged or blocked. Disk tests start
 * from a fresh TempHome, put raw bytes in place or save through the store, then compare both the
 * loaded value and the bytes left on disk, since a load may fall back to a value that the file
 * does not hold. Two tables of cases run one test body over many inputs. The last tests run
 * changes from several threads on one home and count that none is lost.
 */
#include <atomic>
#include <thread>

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/invoke_handler.hpp"
#include "records/file_reader.hpp"
#include "records/json_writer.hpp"
#include "store/store.hpp"
#include "store_test_support.hpp"

namespace {

namespace fs = std::filesystem;

// Builds the expected bytes of problems.json with the record writer, so a comparison covers the
// exact text and not just the parsed list.
std::string pretty(const std::vector<Problem>& problems) { return ok(write_problem_list_pretty(problems)); }

std::vector<std::string> unreadable_copies(const TempHome& home, std::string_view name)
{
    // A kept copy is named after its file with ".unreadable-" and a further part, so the prefix
    // matches "problems.json.unreadable-..." but not problems.json itself.
    std::vector<std::string> copies;
    for (auto& entry : folder_names(home.data()))
        if (entry.starts_with(std::string(name) + ".unreadable-"))
            copies.push_back(entry);
    return copies;
}

TEST(StoreFiles, data_dir_is_vizidiz_under_home_and_is_created)
{
    TempHome home;
    // Neither "nested" nor "user" exists yet, so the missing parents have to be created as well.
    auto dir = data_dir(home.path() / "nested" / "user");
    EXPECT_EQ(dir, home.path() / "nested" / "user" / ".vizidiz");
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST(StoreFiles, data_dir_without_a_home_is_under_the_current_directory)
{
    TempHome home;
    // The working directory belongs to the whole process, so it is put back before the checks and
    // later tests see the one they expect.
    auto previous = fs::current_path();
    fs::current_path(home.path());
    auto dir = data_dir({});
    fs::current_path(previous);
    EXPECT_EQ(dir, fs::path(".") / ".vizidiz");
    // The returned path is relative and the working directory has moved back, so the folder is
    // looked for through the temporary home instead.
    EXPECT_TRUE(fs::is_directory(home.data()));
}

// The home the commands are given: HOME, or the password database's home when
// HOME is unset or empty (never "", which would put the data under ".").
TEST(StoreFiles, an_empty_home_is_no_home)
{
    const struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    const std::string database_home = entry->pw_dir;
    ASSERT_FALSE(database_home.empty());
    struct Case {
        const char* home; // nullptr: unset
        std::string expected;
    };
    for (const auto& c : {Case{"", database_home}, Case{nullptr, database_home}, Case{"/srv/elsewhere", "/srv/elsewhere"}}) {
        // HOME is process-wide too: each case changes it in a child and passes the resulting path
        // back as text, which leaves this process's environment alone.
        const std::string got = run_in_child([&] {
            // "" is not a null pointer, so the first case really sets HOME to an empty string and
            // only the nullptr case unsets it.
            if (c.home)
                ::setenv("HOME", c.home, 1);
            else
                ::unsetenv("HOME");
            return product_command_env().home.string();
        });
        EXPECT_EQ(got, c.expected) << (c.home ? c.home : "(unset)");
    }
}

TEST(StoreFiles, default_settings_are_the_documented_values)
{
    auto s = default_settings();
    EXPECT_EQ(s.isFirstRun, std::optional<bool>(true));
    EXPECT_EQ(s.theme, "OneDarkPro");
    EXPECT_EQ(s.compilerPath, "g++");
    EXPECT_EQ(s.compilerFlags, (std::vector<std::string>{"-O2", "-std=c++17", "-Wall", "-Wextra"}));
    EXPECT_FALSE(s.enableCodeTemplate);
    EXPECT_EQ(s.codeTemplate, "");
    EXPECT_EQ(s.aiBaseUrl, "https://api.openai.com/v1");
    EXPECT_EQ(s.aiApiKey, "");
    EXPECT_EQ(s.aiModel, "gpt-4o-mini");
    EXPECT_FALSE(s.preferTerminalRun);
    EXPECT_EQ(s.dailyGoal, 5u);
    EXPECT_TRUE(s.autoSave);
    EXPECT_EQ(s.fontSize, 14u);
    EXPECT_EQ(s.fontFamily, "Cascadia Mono");
}

TEST(StoreFiles, seed_is_the_one_a_plus_b_problem)
{
    auto seed = seed_problems();
    ASSERT_EQ(seed.size(), 1u);
    const auto& p = seed.front();
    EXPECT_EQ(p.id, "P1001");
    EXPECT_EQ(p.title, "A+B Problem");
    EXPECT_EQ(p.oj, "Luogu");
    EXPECT_FALSE(p.difficulty.empty());
    EXPECT_EQ(p.tags.size(), 1u);
    EXPECT_EQ(p.timeLimitMs, 1000u);
    EXPECT_EQ(p.memoryLimitKb, 128000u);
    EXPECT_TRUE(p.descriptionMd.starts_with("## "));
    EXPECT_NE(p.descriptionMd.find("10^9"), std::string::npos);
    EXPECT_EQ(p.samples, (std::vector<Sample>{{"20 30", "50"}}));
    EXPECT_EQ(p.hint, "");
    EXPECT_EQ(p.sourceUrl, "https://www.luogu.com.cn/problem/P1001");
    EXPECT_FALSE(p.isFavorite);
    EXPECT_FALSE(p.lastPracticed.has_value());
}

TEST(StoreFiles, missing_problems_file_gets_the_seed_written)
{
    TempHome home;
    auto loaded = load_problems(home.path());
    // The status tells what the load found, so it is Missing even though the file exists by the
    // time the call returns.
    EXPECT_EQ(loaded.status, FileStatus::Missing);
    EXPECT_EQ(loaded.value, seed_problems());
    EXPECT_EQ(read_bytes(home.file("problems.json")), pretty(seed_problems()));
}

TEST(StoreFiles, missing_solves_and_sessions_load_empty_and_stay_missing)
{
    TempHome home;
    auto solves = load_solves(home.path());
    EXPECT_EQ(solves.status, FileStatus::Missing);
    EXPECT_TRUE(solves.value.empty());
    EXPECT_TRUE(load_sessions(home.path()).empty());
    // Unlike problems.json these files have no seed, so a load must not create them.
    EXPECT_FALSE(fs::exists(home.file("solves.json")));
    EXPECT_FALSE(fs::exists(home.file("sessions.json")));
}

// What problems.json holds, and whether the load may read it.
struct ProblemsCase {
    // Used as the suffix of the generated test's name, where gtest takes only letters, digits and
    // underscores.
    const char* name;
    std::string text;
    FileStatus status;
};

std::string one_bad_record()
{
    auto list = nlohmann::json::parse(pretty({problem_with_id("P1"), problem_with_id("P2")}));
    // P1 stays whole and only P2 loses its title: one bad record makes the whole list Unreadable,
    // and the load gives the seed, not P1 alone.
    list[1].erase("title");
    return list.dump(2);
}

class ProblemsFileCases : public testing::TestWithParam<ProblemsCase> {};

TEST_P(ProblemsFileCases, load_reads_or_falls_back_and_never_writes_over_the_file)
{
    TempHome home;
    const auto& c = GetParam();
    write_bytes(home.file("problems.json"), c.text);
    auto loaded = load_problems(home.path());
    EXPECT_EQ(loaded.status, c.status);
    if (c.status == FileStatus::Unreadable) {
        EXPECT_EQ(loaded.value, seed_problems());
    }
    // Compared in every case: after a fallback this shows that the seed was returned but not
    // written over content that someone may still want to rescue.
    EXPECT_EQ(read_bytes(home.file("problems.json")), c.text);
}

// White space around the list is plain JSON and is read, while a byte order mark or anything else
// after the list is refused. In the not_utf8 case C3 opens a two-byte sequence, but 28 is no
// continuation byte.
INSTANTIATE_TEST_SUITE_P(StoreFiles, ProblemsFileCases,
    testing::Values(ProblemsCase{"empty_list", "[]", FileStatus::Read},
        ProblemsCase{"white_space_around", " \t\r\n[]\r\n\t ", FileStatus::Read},
        ProblemsCase{"empty_file", "", FileStatus::Unreadable},
        ProblemsCase{"byte_order_mark", "\xEF\xBB\xBF[]", FileStatus::Unreadable},
        ProblemsCase{"text_after_the_list", "[] x", FileStatus::Unreadable},
        ProblemsCase{"second_list_after_the_list", "[][]", FileStatus::Unreadable},
        ProblemsCase{"one_bad_record", one_bad_record(), FileStatus::Unreadable},
        ProblemsCase{"not_utf8", "[\"\xC3\x28\"]", FileStatus::Unreadable},
        ProblemsCase{"an_object", "{}", FileStatus::Unreadable}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty list is content, not absence: a user who removed every problem must not get the seed
// back.
TEST(StoreFiles, empty_problem_list_loads_empty_and_writes_no_seed)
{
    TempHome home;
    write_bytes(home.file("problems.json"), "[]");
    EXPECT_TRUE(load_problems(home.path()).value.empty());
    EXPECT_EQ(read_bytes(home.file("problems.json")), "[]");
}

TEST(StoreFiles, folder_in_place_of_a_file_is_unreadable)
{
    TempHome home;
    // This also creates the data folder above it, which the later steps rely on.
    fs::create_directories(home.file("solves.json"));
    EXPECT_EQ(load_solves(home.path()).status, FileStatus::Unreadable);
    fs::create_directories(home.file("problems.json"));
    auto problems = load_problems(home.path());
    EXPECT_EQ(problems.status, FileStatus::Unreadable);
    EXPECT_TRUE(fs::is_directory(home.file("problems.json")));
}

TEST(StoreFiles, file_named_vizidiz_gives_missing_fallbacks_and_write_errors)
{
    TempHome home;
    write_bytes(home.data(), "not a folder");
    auto problems = load_problems(home.path());
    // A path that runs through a regular file fails with ENOTDIR, not ENOENT, and the load counts
    // that as Missing too.
    EXPECT_EQ(problems.status, FileStatus::Missing);
    EXPECT_EQ(problems.value, seed_problems());
    auto saved = save_sessions(home.path(), {});
    ASSERT_FALSE(saved);
    // Error 20 is ENOTDIR on Linux; the message joins the file's name, the system's text and the
    // number.
    EXPECT_EQ(saved.error(), "Failed to write sessions.json: Not a directory (os error 20)");
    EXPECT_EQ(read_bytes(home.data()), "not a folder");
}

TEST(StoreFiles, settings_without_first_run_load_it_as_null)
{
    TempHome home;
    auto settings = default_settings();
    auto text = nlohmann::json::parse(ok(write_app_settings_pretty(settings)));
    text.erase("isFirstRun");
    // A theme other than the default proves that the file was read, since a fallback to the
    // defaults would bring back OneDarkPro.
    text["theme"] = "GitHubLight";
    write_bytes(home.file("settings.json"), text.dump(2));
    auto loaded = load_settings(home.path());
    EXPECT_FALSE(loaded.isFirstRun.has_value());
    EXPECT_EQ(loaded.theme, "GitHubLight");
}

TEST(StoreFiles, settings_without_theme_give_defaults_and_stay_on_disk)
{
    TempHome home;
    auto text = nlohmann::json::parse(ok(write_app_settings_pretty(default_settings())));
    text.erase("theme");
    // Marks the file's own values: filling in just the missing theme would load 20, while 14 shows
    // that the whole file was set aside for the defaults.
    text["fontSize"] = 20;
    write_bytes(home.file("settings.json"), text.dump(2));
    auto loaded = load_settings(home.path());
    EXPECT_EQ(loaded.fontSize, 14u);
    EXPECT_EQ(loaded.theme, "OneDarkPro");
    EXPECT_EQ(read_bytes(home.file("settings.json")), text.dump(2));
}

TEST(StoreFiles, saves_write_the_pretty_form_and_loads_read_it_back)
{
    TempHome home;
    // P2 comes before P1 so that a save or load that sorted by id would fail the comparison.
    std::vector<Problem> problems{problem_with_id("P2"), problem_with_id("P1")};
    // One record carries a date, so the round trip covers an optional that holds a value.
    problems[1].lastPracticed = DateTime{.seconds = 1'700'000'000, .nanos = 0};
    ASSERT_TRUE(save_problems(home.path(), problems));
    EXPECT_EQ(read_bytes(home.file("problems.json")), pretty(problems));
    EXPECT_EQ(load_problems(home.path()).value, problems);

    // The title is not ASCII, so multi-byte UTF-8 has to survive the round trip as well.
    std::vector<TrainingSession> sessions{{.id = "s1", .title = "周赛", .date = "2026-12-16", .problemIds = {"P1001"}, .completed = true}};
    ASSERT_TRUE(save_sessions(home.path(), sessions));
    EXPECT_EQ(read_bytes(home.file("sessions.json")), ok(write_session_list_pretty(sessions)));
    EXPECT_EQ(load_sessions(home.path()), sessions);
}

// Lets writes to regular files fail once they pass `bytes`, as a full disk does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        // By default SIGXFSZ ends the process; once it is ignored, the write past the limit fails
        // with EFBIG, which the store can report.
        previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = previous_;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without privileges.
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    // A copy would restore the limit and the handler a second time, at the end of its own life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // The limit is lifted before the handler returns, so the signal stays ignored for as long as
    // the low limit is in force.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previous_handler_);
    }

private:
    rlimit previous_{};
    sighandler_t previous_handler_{};
};

TEST(StoreFiles, save_failing_part_way_leaves_the_old_content_whole)
{
    TempHome home;
    std::vector<Problem> old_list{problem_with_id("OLD")};
    ASSERT_TRUE(save_problems(home.path(), old_list));
    auto before = read_bytes(home.file("problems.json"));
    // Taken after the first save, so whatever that save leaves in the folder counts as already
    // there.
    auto names_before = folder_names(home.data());

    std::vector<Problem> big;
    // 200 records pass the 4096-byte limit as soon as each takes 21 bytes, since 200 * 21 = 4200.
    for (int i = 0; i < 200; ++i)
        big.push_back(problem_with_id("NEW" + std::to_string(i)));
    Result<void> saved;
    {
        // The limit covers the whole process, so it ends with this block, before the checks and
        // any report that gtest writes to a file.
        FileSizeLimit limit(4096);
        saved = save_problems(home.path(), big);
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Failed to write problems.json: File too large (os error 27)");
    EXPECT_EQ(read_bytes(home.file("problems.json")), before);
    EXPECT_EQ(folder_names(home.data()), names_before) << "no temporary file is left behind";
    EXPECT_EQ(load_problems(home.path()).value, old_list);
}

// A whole save over an unreadable file: each store file and its save.
struct WholeSaveCase {
    const char* name;
    const char* file;
    // A plain function pointer is enough, as the lambdas in the table capture nothing and convert
    // to it.
    Result<void> (*save)(const fs::path&);
};

class WholeSaveOverUnreadable : public testing::TestWithParam<WholeSaveCase> {};

TEST_P(WholeSaveOverUnreadable, keeps_the_unreadable_bytes_beside_the_new_file)
{
    TempHome home;
    const auto& c = GetParam();
    // Broken off inside a record, so it parses neither as a list nor as an object and suits all
    // three files.
    const std::string damaged = "[ {\"id\": \"P1\", oops";
    write_bytes(home.file(c.file), damaged);
    // Starts out readable by everyone, so a copy that merely kept the file's mode would fail the
    // 0600 check below.
    ASSERT_EQ(::chmod(home.file(c.file).c_str(), 0644), 0);
    auto saved = c.save(home.path());
    ASSERT_TRUE(saved) << saved.error();
    auto copies = unreadable_copies(home, c.file);
    // Must stop the test here, because front() on an empty vector is undefined.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_bytes(home.data() / copies.front()), damaged);
    // It may hold a key in clear: readable by its owner only, whatever the file was.
    struct stat kept {};
    ASSERT_EQ(::stat((home.data() / copies.front()).c_str(), &kept), 0);
    // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(kept.st_mode & 07777, 0600u);
    EXPECT_NE(read_bytes(home.file(c.file)), damaged);

    // The file is readable now: the next save keeps no further copy.
    auto saved_again = c.save(home.path());
    ASSERT_TRUE(saved_again) << saved_again.error();
    EXPECT_EQ(unreadable_copies(home, c.file).size(), 1u);
}

// The sessions case saves an empty list: the damaged bytes are kept even when there is nothing new
// to store.
INSTANTIATE_TEST_SUITE_P(StoreFiles, WholeSaveOverUnreadable,
    testing::Values(
        WholeSaveCase{"problems", "problems.json", [](const fs::path& h) { return save_problems(h, {problem_with_id("P9")}); }},
        WholeSaveCase{"sessions", "sessions.json", [](const fs::path& h) { return save_sessions(h, {}); }},
        WholeSaveCase{"settings", "settings.json", [](const fs::path& h) { return save_settings(h, default_settings()); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoreFiles, saves_over_readable_or_missing_files_keep_no_copy)
{
    TempHome home;
    // The first save finds no file and the second finds a readable one, so both situations are
    // covered.
    ASSERT_TRUE(save_problems(home.path(), {}));
    ASSERT_TRUE(save_problems(home.path(), {problem_with_id("P1")}));
    EXPECT_TRUE(unreadable_copies(home, "problems.json").empty());
}

TEST(StoreFiles, concurrent_changes_of_settings_are_never_lost)
{
    TempHome home;
    auto start = default_settings();
    // Starting from 0 makes the final value equal to the number of changes that took effect.
    start.dailyGoal = 0;
    ASSERT_TRUE(save_settings(home.path(), start));

    constexpr int k_threads = 4;
    constexpr int k_rounds = 15;
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
        // The captured references stay valid because every thread is joined before these locals go
        // out of scope.
        threads.emplace_back([&] {
            for (int i = 0; i < k_rounds; ++i)
                if (!modify_settings(home.path(), [](AppSettings& s) { ++s.dailyGoal; }))
                    ++failures;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Parsed straight from the bytes: load_settings would hide a damaged file behind the defaults.
    auto text = read_bytes(home.file("settings.json"));
    // 4 threads with 15 rounds give 60. If reading, changing and writing were not one locked step,
    // two threads could both read 7 and both write 8, and the total would fall short.
    EXPECT_EQ(ok(parse_app_settings_text(text)).dailyGoal, static_cast<std::uint32_t>(k_threads * k_rounds));
}

TEST(StoreFiles, concurrent_toggles_each_take_effect)
{
    TempHome home;
    std::vector<Problem> problems;
    for (int i = 0; i < 8; ++i)
        problems.push_back(problem_with_id("P" + std::to_string(i)));
    ASSERT_TRUE(save_problems(home.path(), problems));
    std::vector<std::thread> threads;
    // The index is copied into each thread, since the loop goes on changing it while earlier
    // threads run.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // Three toggles are an odd number, so each record ends up flipped. The threads touch
            // different records of one file, so a save built on an outdated list would undo
            // another thread's toggle.
            for (int round = 0; round < 3; ++round)
                (void)toggle_favorite_problem(home.path(), "P" + std::to_string(i));
        });
    for (auto& t : threads)
        t.join();
    // A fallback to the seed would fail here too, as its one problem is not a favorite.
    for (const auto& p : load_problems(home.path()).value)
        EXPECT_TRUE(p.isFavorite) << p.id << " was toggled three times";
}

} // namespace
