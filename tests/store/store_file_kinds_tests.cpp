// Data files that are not plain files of the user: FIFOs, symbolic links,
// files of another user and temporary files left by a killed save.
#include <chrono>
#include <ctime>
#include <future>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "records/file_reader.hpp"
#include "records/json_writer.hpp"
#include "store/store.hpp"
#include "store_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr auto k_answer_bound = std::chrono::seconds(20);

// Runs a store command on a thread of its own; when it has not answered in
// time, `unblock` is called so the test can end and report the hang.
Result<std::string> call_in_time(std::string_view command, const json& args, const TempHome& home,
                                 const std::function<void()>& unblock)
{
    auto answer = std::async(std::launch::async, [&] { return call_command(command, args, home.path()); });
    if (answer.wait_for(k_answer_bound) == std::future_status::ready)
        return answer.get();
    unblock();
    (void)answer.get();
    return fail(std::string(command) + " did not answer in its own time");
}

// A getter and the fallback it answers while its file is not a regular file.
struct FifoCase {
    const char* file;
    const char* getter;
    json fallback;
};

class FifoDataFile : public testing::TestWithParam<FifoCase> {};

TEST_P(FifoDataFile, loads_the_fallback_at_once_and_leaves_the_fifo)
{
    TempHome home;
    const auto& c = GetParam();
    fs::create_directories(home.data());
    ASSERT_EQ(::mkfifo(home.file(c.file).c_str(), 0644), 0);
    // A writer that opens the FIFO lets a reader stuck in open() go on.
    auto unblock = [&] { ::close(::open(home.file(c.file).c_str(), O_WRONLY | O_NONBLOCK)); };

    auto first = call_in_time(c.getter, json::object(), home, unblock);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(json::parse(*first), c.fallback);
    // The store is not held: the next command on the same file answers too.
    EXPECT_TRUE(call_in_time(c.getter, json::object(), home, unblock));
    struct stat st {};
    ASSERT_EQ(::lstat(home.file(c.file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(StoreFileKinds, FifoDataFile,
    testing::Values(FifoCase{"settings.json", "get_settings", json::parse(ok(encode_settings_response(default_settings())))},
        FifoCase{"problems.json", "get_problems", json::parse(ok(encode_problem_list_response(seed_problems())))},
        FifoCase{"solves.json", "get_solves", json::array()},
        FifoCase{"sessions.json", "get_sessions", json::array()}),
    [](const auto& info) { return fs::path(info.param.file).stem().string(); });

TEST(StoreFileKinds, a_fifo_is_refused_by_changes_and_moved_aside_by_a_whole_save)
{
    TempHome home;
    fs::create_directories(home.data());
    ASSERT_EQ(::mkfifo(home.file("solves.json").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(home.file("sessions.json").c_str(), 0644), 0);
    auto unblock = [&] {
        ::close(::open(home.file("solves.json").c_str(), O_WRONLY | O_NONBLOCK));
        ::close(::open(home.file("sessions.json").c_str(), O_WRONLY | O_NONBLOCK));
    };
    json solve = {{"id", "a"}, {"problemId", "P1001"}, {"oj", "Luogu"}, {"title", "A+B Problem"}, {"difficulty", "入门"},
        {"solvedAt", "2026-12-16T08:00:00Z"}, {"timeMs", 1}, {"memoryKb", 1}, {"verdict", "AC"}};
    auto recorded = call_in_time("record_solve_entry", {{"solve", solve}}, home, unblock);
    ASSERT_FALSE(recorded);
    EXPECT_NE(recorded.error().find("left unchanged"), std::string::npos) << recorded.error();

    auto saved = call_in_time("save_sessions_list", {{"sessions", json::array()}}, home, unblock);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_bytes(home.file("sessions.json")), "[]");
    auto aside = names_with(home.data(), "sessions.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::lstat((home.data() / aside.front()).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Where the data file's link points, relative to the data directory.
struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links; // link (in the data dir) -> its text
};

class LinkedDataFile : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkedDataFile, saves_write_through_the_link_to_its_target)
{
    TempHome home;
    const fs::path dotfiles = home.path() / "dotfiles";
    fs::create_directories(dotfiles);
    fs::create_directories(home.data());
    write_bytes(dotfiles / "settings.json", ok(write_app_settings_pretty(default_settings())));
    write_bytes(dotfiles / "problems.json", "[]");
    for (const auto& [link, text] : GetParam().links)
        fs::create_symlink(text, home.data() / link);

    auto settings = json::parse(ok(encode_settings_response(default_settings())));
    settings["theme"] = "GitHubLight";
    ASSERT_EQ(ok(call_command("update_settings", {{"settings", settings}}, home.path())), "null");
    auto toggled = call_command("save_problems_list",
        {{"problems", json::parse(ok(encode_problem_list_response(seed_problems())))}}, home.path());
    ASSERT_TRUE(toggled) << toggled.error();
    ASSERT_TRUE(call_command("toggle_favorite_problem", {{"problemId", "P1001"}}, home.path()));

    for (const auto& [link, text] : GetParam().links)
        EXPECT_TRUE(fs::is_symlink(home.data() / link)) << link;
    EXPECT_EQ(ok(parse_app_settings_text(read_bytes(dotfiles / "settings.json"))).theme, "GitHubLight");
    auto problems = ok(parse_problem_text(read_bytes(dotfiles / "problems.json")));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(problems[0].isFavorite);
    EXPECT_EQ(json::parse(ok(call_command("get_settings", json::object(), home.path())))["theme"], "GitHubLight");
    EXPECT_TRUE(names_with(home.data(), ".tmp-").empty());
    EXPECT_TRUE(names_with(dotfiles, ".tmp-").empty());
}

INSTANTIATE_TEST_SUITE_P(StoreFileKinds, LinkedDataFile,
    testing::Values(LinkCase{"relative", {{"settings.json", "../dotfiles/settings.json"}, {"problems.json", "../dotfiles/problems.json"}}},
        LinkCase{"chain", {{"settings.json", "settings-link"}, {"settings-link", "../dotfiles/settings.json"},
                              {"problems.json", "../dotfiles/problems.json"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// An absolute link needs the folder's own path, so it is made here.
TEST(StoreFileKinds, an_absolute_link_and_a_dangling_link_are_written_through)
{
    TempHome home;
    const fs::path dotfiles = home.path() / "dotfiles";
    fs::create_directories(dotfiles);
    fs::create_directories(home.data());
    write_bytes(dotfiles / "sessions.json", "[]");
    fs::create_symlink(dotfiles / "sessions.json", home.file("sessions.json"));
    // A link to a file not made yet: the first save makes it.
    fs::create_symlink(dotfiles / "solves.json", home.file("solves.json"));

    json sessions = json::array({json::array({"s1", "周赛", "2026-12-16", json::array(), false})});
    ASSERT_EQ(ok(call_command("save_sessions_list", {{"sessions", sessions}}, home.path())), "null");
    json solve = {{"id", "a"}, {"problemId", "P1001"}, {"oj", "Luogu"}, {"title", "A+B Problem"}, {"difficulty", "入门"},
        {"solvedAt", "2026-12-16T08:00:00Z"}, {"timeMs", 1}, {"memoryKb", 1}, {"verdict", "AC"}};
    ASSERT_TRUE(call_command("record_solve_entry", {{"solve", solve}}, home.path()));

    EXPECT_TRUE(fs::is_symlink(home.file("sessions.json")));
    EXPECT_TRUE(fs::is_symlink(home.file("solves.json")));
    EXPECT_EQ(ok(parse_training_session_text(read_bytes(dotfiles / "sessions.json"))).size(), 1u);
    EXPECT_EQ(ok(parse_solve_record_text(read_bytes(dotfiles / "solves.json"))).size(), 1u);
}

TEST(StoreFileKinds, an_unreadable_link_target_is_moved_aside_beside_the_target)
{
    TempHome home;
    const fs::path dotfiles = home.path() / "dotfiles";
    write_bytes(dotfiles / "problems.json", "[ damaged");
    fs::create_directories(home.data());
    fs::create_symlink("../dotfiles/problems.json", home.file("problems.json"));
    ASSERT_TRUE(save_problems(home.path(), {}));
    EXPECT_TRUE(fs::is_symlink(home.file("problems.json")));
    EXPECT_EQ(read_bytes(dotfiles / "problems.json"), "[]");
    auto aside = names_with(dotfiles, "problems.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_bytes(dotfiles / aside.front()), "[ damaged");
}

// Sets a file's modification time an hour back, as a save killed that long ago left it.
void age(const fs::path& path)
{
    struct timespec times[2] = {{.tv_sec = ::time(nullptr) - 3600, .tv_nsec = 0}, {.tv_sec = ::time(nullptr) - 3600, .tv_nsec = 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(StoreFileKinds, stale_temporary_files_are_cleared_by_the_next_save_and_nothing_else)
{
    TempHome home;
    ASSERT_TRUE(save_settings(home.path(), default_settings()));
    const std::vector<std::string> stale = {"settings.json.tmp-0123456789abcdef"};
    // However old: only exactly the store's 16 digits are the store's.
    const std::vector<std::string> others = {"settings.json.tmp-notours", "settings.json.tmp-ABCDEF", "settings.json.tmp-",
        "problems.json.tmp-0123456789abcdef", "settings.json.bak", "xsettings.json.tmp-0123456789abcdef",
        "settings.json.tmp-1", "settings.json.tmp-5f3a", "settings.json.tmp-cafe", "settings.json.tmp-0123456789abcdef0",
        "settings.json.tmp-0123456789abcde"};
    for (const auto& name : stale) {
        write_bytes(home.data() / name, "{\n  \"isFirstRun\": tr");
        age(home.data() / name);
    }
    for (const auto& name : others) {
        write_bytes(home.data() / name, "keep");
        age(home.data() / name);
    }
    // A fresh one may be another save's, about to be renamed in; an old one
    // with a second name is somebody's file.
    write_bytes(home.data() / "settings.json.tmp-fedcba9876543210", "keep");
    write_bytes(home.data() / "settings.json.tmp-00112233445566aa", "keep");
    fs::create_hard_link(home.data() / "settings.json.tmp-00112233445566aa", home.path() / "second-name");
    age(home.data() / "settings.json.tmp-00112233445566aa");
    // A folder and a link of our pattern are not temporary files of ours either.
    fs::create_directories(home.data() / "settings.json.tmp-00aa");
    fs::create_symlink(home.data() / "settings.json.bak", home.data() / "settings.json.tmp-00bb");

    auto settings = default_settings();
    settings.fontSize = 20;
    ASSERT_TRUE(save_settings(home.path(), settings));

    for (const auto& name : stale)
        EXPECT_FALSE(fs::exists(home.data() / name)) << name;
    for (const auto& name : others)
        EXPECT_EQ(read_bytes(home.data() / name), "keep") << name;
    EXPECT_EQ(read_bytes(home.data() / "settings.json.tmp-fedcba9876543210"), "keep");
    EXPECT_EQ(read_bytes(home.data() / "settings.json.tmp-00112233445566aa"), "keep");
    EXPECT_TRUE(fs::is_directory(home.data() / "settings.json.tmp-00aa"));
    EXPECT_TRUE(fs::is_symlink(home.data() / "settings.json.tmp-00bb"));
    EXPECT_EQ(load_settings(home.path()).fontSize, 20u);
}

// A child process that holds the lock of a temporary file as a save does while
// it writes; it ends when dropped.
class TempWriter {
public:
    explicit TempWriter(const fs::path& path)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            char ok = fd >= 0 && ::write(fd, "{", 1) == 1 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
            (void)::write(ready[1], &ok, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char ok = '0';
        holding_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
        ::close(ready[0]);
    }
    TempWriter(const TempWriter&) = delete;
    TempWriter& operator=(const TempWriter&) = delete;
    ~TempWriter()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

TEST(StoreFileKinds, a_temporary_file_another_process_is_writing_stays)
{
    TempHome home;
    ASSERT_TRUE(save_problems(home.path(), {}));
    const fs::path busy = home.data() / "problems.json.tmp-00112233aabbccdd";
    TempWriter writer(busy);
    ASSERT_TRUE(writer.holding());
    ASSERT_TRUE(save_problems(home.path(), seed_problems()));
    EXPECT_TRUE(fs::exists(busy));
    EXPECT_EQ(load_problems(home.path()).value, seed_problems());
}

TEST(StoreFileKinds, the_temporary_file_of_a_save_killed_mid_write_goes_with_the_next_save)
{
    TempHome home;
    // Written by hand: the keyring is not touched before the fork, so the child
    // starts its own connection (to no bus) instead of inheriting a broken one.
    write_bytes(home.file("settings.json"), ok(write_app_settings_pretty(default_settings())));
    auto big = default_settings();
    big.codeTemplate.assign(8'000'000, 'x');

    // Saves over and over in a child until one is caught mid-write and killed.
    std::vector<std::string> left;
    for (int attempt = 0; attempt < 20 && left.empty(); ++attempt) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
            // Without a keyring only a change that leaves the key alone is saved.
            for (;;)
                (void)modify_settings(home.path(), [&](AppSettings& s) { s.codeTemplate = big.codeTemplate; });
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (names_with(home.data(), ".tmp-").empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        left = names_with(home.data(), "settings.json.tmp-");
    }
    ASSERT_FALSE(left.empty()) << "no save was caught mid-write";
    // Until it is old, it could as well be a save still running elsewhere.
    for (const auto& name : left)
        age(home.data() / name);

    ASSERT_TRUE(save_settings(home.path(), default_settings()));
    EXPECT_TRUE(names_with(home.data(), ".tmp-").empty());
    EXPECT_EQ(load_settings(home.path()).codeTemplate, "");
}

// A file of another user with mode 000 in a folder the saving user may write:
// a plain folder lets it be moved aside; a sticky one (as /tmp is) lets it be
// neither moved nor replaced. The saves run in a child that has become an
// unprivileged user.
struct OtherUserCase {
    const char* name;
    uid_t folder_owner;
    mode_t folder_mode;
    std::string report;
    bool moved_aside;
};

class OtherUsersFile : public testing::TestWithParam<OtherUserCase> {};

TEST_P(OtherUsersFile, whole_saves_over_a_file_the_user_cannot_read)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a file of another user needs root; this run is unprivileged";
    const auto& c = GetParam();
    TempHome home;
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    fs::create_directories(home.data());
    ASSERT_EQ(::chown(home.data().c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(home.data().c_str(), c.folder_mode), 0);
    const std::vector<std::string> files = {"settings.json", "problems.json", "sessions.json"};
    for (const auto& name : files) {
        write_bytes(home.file(name), "secret of another user");
        ASSERT_EQ(::chown(home.file(name).c_str(), k_other, k_other), 0);
        ASSERT_EQ(::chmod(home.file(name).c_str(), 0), 0);
    }

    // No keyring for this user: the settings go through a change that leaves
    // the key alone, which needs none.
    const std::string got = run_in_child(
        [&] {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
            std::string out;
            auto line = [&](const Result<void>& r) { out += (r ? std::string("saved") : r.error()) + "\n"; };
            line(modify_settings(home.path(), [](AppSettings& settings) {
                settings.theme = "GitHubLight";
                settings.isFirstRun = false;
            }));
            line(save_problems(home.path(), seed_problems()));
            line(save_sessions(home.path(), {}));
            auto back = load_settings(home.path());
            out += back.theme + (back.isFirstRun == std::optional<bool>(false) ? ", wizard done\n" : ", wizard again\n");
            return out;
        },
        k_user);

    EXPECT_EQ(got, c.report);
    for (const auto& name : files) {
        auto aside = names_with(home.data(), name + ".unreadable-");
        struct stat st {};
        ASSERT_EQ(::stat(home.file(name).c_str(), &st), 0);
        if (c.moved_aside) {
            ASSERT_EQ(aside.size(), 1u) << name;
            EXPECT_EQ(read_bytes(home.data() / aside.front()), "secret of another user");
            EXPECT_EQ(st.st_uid, k_user) << name;
        } else {
            EXPECT_TRUE(aside.empty()) << name;
            EXPECT_EQ(read_bytes(home.file(name)), "secret of another user");
            EXPECT_EQ(st.st_uid, k_other) << name;
        }
    }
    EXPECT_TRUE(names_with(home.data(), ".tmp-").empty());
}

std::string neither_kept_nor_replaced(std::string_view file)
{
    return fmt::format("Failed to write {}: the present file cannot be read and keeping a copy of it failed: "
                       "Operation not permitted (os error 1)\n", file);
}

INSTANTIATE_TEST_SUITE_P(StoreFileKinds, OtherUsersFile,
    testing::Values(OtherUserCase{"own_folder", k_user, 0755, "saved\nsaved\nsaved\nGitHubLight, wizard done\n", true},
        OtherUserCase{"sticky_shared_folder", 0, 01777,
            neither_kept_nor_replaced("settings.json") + neither_kept_nor_replaced("problems.json")
                + neither_kept_nor_replaced("sessions.json") + "OneDarkPro, wizard again\n",
            false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoreFileKinds, a_folder_in_place_of_a_file_is_left_where_it_is_and_fails_the_save)
{
    TempHome home;
    fs::create_directories(home.file("sessions.json") / "inside");
    auto saved = save_sessions(home.path(), {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Failed to write sessions.json: the present file cannot be read and keeping a copy of it "
                             "failed: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(home.file("sessions.json") / "inside"));
    EXPECT_EQ(folder_names(home.data()), (std::vector<std::string>{"sessions.json", "store.lock"}));
}

TEST(StoreFileKinds, unicode_white_space_in_a_date_time_is_refused)
{
    TempHome home;
    const std::string nbsp_time = "2024-05-01T08:00:00\u00a0Z";
    json solve = {{"id", "a"}, {"problemId", "P1001"}, {"oj", "Luogu"}, {"title", "A+B Problem"}, {"difficulty", "入门"},
        {"solvedAt", nbsp_time}, {"timeMs", 1}, {"memoryKb", 1}, {"verdict", "AC"}};
    EXPECT_FALSE(call_command("record_solve_entry", {{"solve", solve}}, home.path()));
    EXPECT_FALSE(fs::exists(home.file("solves.json")));

    write_bytes(home.file("solves.json"), json::array({solve}).dump(2));
    EXPECT_EQ(load_solves(home.path()).status, FileStatus::Unreadable);
    solve["solvedAt"] = "2024-05-01T08:00:00\tZ";
    write_bytes(home.file("solves.json"), json::array({solve}).dump(2));
    EXPECT_EQ(load_solves(home.path()).status, FileStatus::Read);
}

} // namespace
