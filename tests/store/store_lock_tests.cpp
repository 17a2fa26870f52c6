/*
 * Exercises the store's locking and its refusals against real folders, lock files and user
 * accounts. Each test builds a temporary home, puts its data folder into a given state, runs saves
 * or commands, and then compares both the returned text and the files on disk with what was
 * expected. The first test holds the lock through a LockHolder and calls commands from several
 * threads. The two parameterised tests need root to set owners, then do the saving in a child
 * process under an unprivileged uid, because root would pass the permission checks that matter
 * here.
 */
#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../common/own_user.hpp"
#include "records/file_reader.hpp"
#include "records/json_writer.hpp"
#include "store/data_file.hpp"
#include "store/store.hpp"
#include "store_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(StoreLock, a_lock_held_elsewhere_lets_getters_read_and_turns_changes_away_in_time)
{
    TempHome home;
    const std::vector<Problem> problems{problem_with_id("P1"), problem_with_id("P2")};
    ASSERT_TRUE(save_problems(home.path(), problems));
    const auto names_before = folder_names(home.data());
    const auto problems_before = read_bytes(home.file("problems.json"));
    // The seeding save and both snapshots have to come first: once the lock is held, a save would
    // be turned away like the changes below.
    LockHolder holder(home.file("store.lock"));
    ASSERT_TRUE(holder.holding());

    // The getters answer with the data while the lock is still held; a
    // missing settings.json gives the defaults and is not written meanwhile.
    EXPECT_EQ(ok(parse_problem_text(ok(call_command("get_problems", json::object(), home.path())))), problems);
    EXPECT_EQ(json::parse(ok(call_command("get_settings", json::object(), home.path())))["theme"], "OneDarkPro");
    EXPECT_EQ(ok(call_command("get_solves", json::object(), home.path())), "[]");
    EXPECT_TRUE(holder.alive());

    struct Change {
        const char* command;
        json args;
        // The data file that the busy message must name, which is not the lock file itself.
        const char* file;
    };
    const std::vector<Change> changes{
        {"toggle_favorite_problem", {{"problemId", "P1"}}, "problems.json"},
        {"save_problems_list", {{"problems", json::array()}}, "problems.json"},
        {"record_solve_entry", {{"solve", json::parse(ok(encode_solve_list_response({solve_with_id("s1")})))[0]}}, "solves.json"},
        {"update_settings", {{"settings", json::parse(ok(encode_settings_response(default_settings())))}}, "settings.json"},
        {"save_sessions_list", {{"sessions", json::array()}}, "sessions.json"},
    };
    // All at once, each on a thread of its own, as the window and the workers would.
    std::vector<std::future<std::pair<Result<std::string>, std::chrono::steady_clock::duration>>> answers;
    // The async policy forces real threads; a deferred call would run only inside get(), one after
    // another. The lambdas keep references to home and changes, which is sound even if an
    // assertion returns early: answers is declared last, so its futures are destroyed first, and
    // each waits for its thread.
    for (const auto& change : changes)
        answers.push_back(std::async(std::launch::async, [&home, &change] {
            const auto start = std::chrono::steady_clock::now();
            auto answer = call_command(change.command, change.args, home.path());
            return std::make_pair(std::move(answer), std::chrono::steady_clock::now() - start);
        }));
    for (std::size_t i = 0; i < changes.size(); ++i) {
        auto [answer, took] = answers[i].get();
        ASSERT_FALSE(answer) << changes[i].command;
        EXPECT_EQ(answer.error(), busy_text(changes[i].file, home.file("store.lock"))) << changes[i].command;
        // The time is taken inside each thread, so the order of the get() calls adds nothing to
        // it. The lower bound shows that the change waited for the lock instead of failing at
        // once, with 50 ms of slack; the upper one shows that it gave up.
        EXPECT_GE(took, k_change_lock_wait - std::chrono::milliseconds(50)) << changes[i].command;
        EXPECT_LT(took, k_change_lock_wait + std::chrono::seconds(10)) << changes[i].command;
    }
    // A holder that had died early would have released the lock, so this is checked again after
    // the last refusal. The unchanged folder listing also rules out leftover temporary files.
    EXPECT_TRUE(holder.alive());
    EXPECT_EQ(folder_names(home.data()), names_before);
    EXPECT_EQ(read_bytes(home.file("problems.json")), problems_before);

    // The same toggle that was refused above now succeeds, which ties the refusal to the lock and
    // not to the arguments.
    holder.let_go();
    ASSERT_TRUE(call_command("toggle_favorite_problem", {{"problemId", "P1"}}, home.path()));
    EXPECT_TRUE(ok(parse_problem_text(read_bytes(home.file("problems.json"))))[0].isFavorite);
}

// A data folder of the user's own whose store.lock is someone else's.
struct ForeignLockCase {
    const char* name;
    uid_t owner; // 0: root; else an account other than the saving user
    mode_t mode;
    bool held_by_its_owner;
};

class ForeignLock : public testing::TestWithParam<ForeignLockCase> {};

TEST_P(ForeignLock, is_replaced_unless_its_owner_is_at_work)
{
    const auto& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "a lock file of another user needs root to make; this run is unprivileged";
    TempHome home;
    // The child runs under another uid and must be able to pass through the home folder to reach
    // the data.
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    const uid_t user = unused_uid();
    fs::create_directories(home.data());
    // Owning the folder is what lets the user remove or rename a lock file owned by someone else;
    // the file's own mode does not decide that.
    ASSERT_EQ(::chown(home.data().c_str(), user, user), 0);
    const fs::path lock = home.file("store.lock");
    write_bytes(lock, "");
    ASSERT_EQ(::chown(lock.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(lock.c_str(), c.mode), 0);
    // Declared outside the if so that the lock stays held until the test ends, past the child's
    // run.
    std::optional<LockHolder> holder;
    if (c.held_by_its_owner) {
        holder.emplace(lock, c.owner);
        ASSERT_TRUE(holder->holding());
    }

    const std::string got = run_in_child(
        [&] {
            auto saved = save_problems(home.path(), {problem_with_id("P7")});
            if (!saved)
                return saved.error();
            auto solved = record_solve_entry(home.path(), solve_with_id("s1"));
            return solved ? std::string("saved") : solved.error();
        },
        user);
    // An unprivileged user cannot chown a file to itself, so a changed owner at this path means a
    // new file took the old one's place.
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    if (c.held_by_its_owner) {
        EXPECT_EQ(got, busy_text("problems.json", lock));
        EXPECT_FALSE(fs::exists(home.file("problems.json")));
        EXPECT_EQ(st.st_uid, c.owner) << "a lock file in use stays";
        return;
    }
    EXPECT_EQ(got, "saved");
    EXPECT_EQ(ok(parse_problem_text(read_bytes(home.file("problems.json")))), std::vector<Problem>{problem_with_id("P7")});
    EXPECT_EQ(ok(parse_solve_record_text(read_bytes(home.file("solves.json")))).size(), 1u);
    EXPECT_EQ(st.st_uid, user);
    EXPECT_TRUE(names_with(home.data(), ".tmp-").empty());
}

INSTANTIATE_TEST_SUITE_P(StoreLock, ForeignLock,
    testing::Values(ForeignLockCase{"left_by_root", 0, 0600, false}, ForeignLockCase{"of_another_user", k_other, 0644, false},
        ForeignLockCase{"of_another_user_in_use", k_other, 0644, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A data folder that may not be written, with a problems.json that may.
struct ReadOnlyFolderCase {
    const char* name;
    bool lock_file_there;
    const char* what; // what the save could not create
};

class ReadOnlyDataFolder : public testing::TestWithParam<ReadOnlyFolderCase> {};

TEST_P(ReadOnlyDataFolder, the_save_names_the_folder_and_getters_still_read)
{
    const auto& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "a refusal by permissions needs another user; this run is unprivileged";
    TempHome home;
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    const uid_t user = unused_uid();
    const std::vector<Problem> problems{problem_with_id("P1")};
    write_bytes(home.file("problems.json"), ok(write_problem_list_pretty(problems)));
    if (c.lock_file_there)
        write_bytes(home.file("store.lock"), "");
    for (const auto& entry : fs::directory_iterator(home.data()))
        ASSERT_EQ(::chown(entry.path().c_str(), user, user), 0);
    ASSERT_EQ(::chown(home.data().c_str(), user, user), 0);
    // Mode 0555 lets the owner list and enter the folder but not create or rename entries, while
    // problems.json itself stays writable.
    ASSERT_EQ(::chmod(home.data().c_str(), 0555), 0);
    const auto names_before = folder_names(home.data());

    const std::string got = run_in_child(
        [&] {
            // Saving an empty list makes a wrongly accepted write visible: the count on the second
            // line would be 0 instead of the seeded 1.
            auto saved = save_problems(home.path(), {});
            std::string out = saved ? std::string("saved") : saved.error();
            return out + "\n" + std::to_string(load_problems(home.path()).value.size());
        },
        user);
    EXPECT_EQ(got, fmt::format("Failed to write problems.json: cannot create {} in the folder {}: Permission denied (os error 13)\n1",
                       c.what, home.data().string()));
    EXPECT_EQ(folder_names(home.data()), names_before);
    EXPECT_EQ(ok(parse_problem_text(read_bytes(home.file("problems.json")))), problems);
}

// The two cases stop at different steps: with store.lock present the save gets as far as its
// temporary file, without it the lock file is already the first thing that cannot be created.
INSTANTIATE_TEST_SUITE_P(StoreLock, ReadOnlyDataFolder,
    testing::Values(ReadOnlyFolderCase{"with_its_lock_file", true, "a temporary file"},
        ReadOnlyFolderCase{"without_a_lock_file", false, "the lock file store.lock"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
