// Failures around the data files: passing ones (no free descriptors), link
// chains the kernel refuses, nodes that are no regular files, files over the
// size bound, folders that cannot be made, and saves of one file from many
// processes through different data folders.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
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

// Every name under `dir` with its kind and what it holds or points to, so a
// test can see that nothing was renamed, replaced or added.
std::vector<std::string> snapshot(const fs::path& dir)
{
    // Entries are described through lstat, so a link is recorded as a link and what it points to
    // is never opened in its place.
    std::vector<std::string> out;
    // The iterator does not descend into linked folders by default. A linked data folder therefore
    // gives one line for the link, and its files are listed under the folder they really lie in.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // The inode number tells a file that was replaced by one with the same bytes from a file
        // that was left alone. The octal mode carries the node's type as well as its permissions.
        std::string line = it->path().lexically_relative(dir).string() + fmt::format(" {:o} ino {}", st.st_mode, st.st_ino);
        // Only links and regular files add their contents. Other nodes are never opened, because
        // reading a FIFO here could block the test.
        if (S_ISLNK(st.st_mode))
            line += " -> " + fs::read_symlink(it->path()).string();
        else if (S_ISREG(st.st_mode))
            line += " " + read_bytes(it->path());
        out.push_back(line);
    }
    // Directory iteration has no fixed order, so two snapshots compare equal only once sorted.
    std::sort(out.begin(), out.end());
    return out;
}

// Leaves exactly `free` descriptors below the limit for the rest of this
// (child) process.
void leave_free_descriptors(int free)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Lowering the soft limit to at most 256 keeps the filling loop below short, whatever limit
    // the machine sets. The change holds for the whole process, so this must run in a child.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> held;
    // Opening until the first failure uses up every descriptor still below the limit, including
    // gaps between those already open.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        held.push_back(fd);
    // Closing the last `free` of them gives the wanted room: with `free` at 3, three later opens
    // succeed and the fourth fails.
    for (int i = 0; i < free && !held.empty(); ++i) {
        ::close(held.back());
        held.pop_back();
    }
}

// Whatever step runs out of descriptors, the file at the name stays: the good
// one whole, a damaged one in place or kept aside.
TEST(StoreFailures, a_save_without_free_descriptors_never_loses_the_file)
{
    const std::string good = ok(write_problem_list_pretty({problem_with_id("GOOD")}));
    const std::string damaged = "[ {\"id\": \"P1\", oops";
    const std::string fresh = ok(write_problem_list_pretty({problem_with_id("NEW")}));
    for (const std::string& before : {good, damaged}) {
        // Each count lets the save get a little further before an open fails, so the failure moves
        // through its steps. The test does not fix how many descriptors a save needs; it accepts
        // either outcome and checks what belongs to it.
        for (int free = 0; free <= 8; ++free) {
            SCOPED_TRACE(fmt::format("{} descriptors free, {} file", free, before == good ? "good" : "damaged"));
            TempHome home;
            write_bytes(home.file("problems.json"), before);
            // The child alone runs short of descriptors. The parent keeps its own and can inspect
            // the folder afterwards.
            const std::string answer = run_in_child([&] {
                leave_free_descriptors(free);
                auto saved = save_problems(home.path(), {problem_with_id("NEW")});
                return saved ? std::string("saved") : saved.error();
            });
            const std::string now = read_bytes(home.file("problems.json"));
            auto aside = names_with(home.data(), "problems.json.unreadable-");
            // This holds for both outcomes: a save that fails half way must also remove its
            // temporary file.
            EXPECT_TRUE(names_with(home.data(), ".tmp-").empty());
            if (answer == "saved") {
                EXPECT_EQ(now, fresh);
                // A readable file is simply replaced, while a damaged one must leave exactly one
                // copy beside the new file.
                ASSERT_EQ(aside.size(), before == good ? 0u : 1u);
                if (before == damaged) {
                    EXPECT_EQ(read_bytes(home.data() / aside.front()), damaged);
                }
                continue;
            }
            EXPECT_TRUE(answer.starts_with("Failed to write problems.json: ")) << answer;
            EXPECT_TRUE(answer.ends_with("Too many open files (os error 24)")) << answer;
            // After a failure the old bytes are still at the name, and the next check shows that a
            // damaged file was not moved aside for a save that then did not happen.
            EXPECT_EQ(now, before);
            EXPECT_TRUE(aside.empty());
        }
    }
}

// A chain of `links` symbolic links from the data file to the real one, and
// whether ".vizidiz" is itself a link (one more for the kernel to count).
struct ChainCase {
    const char* name;
    // Counts the data file's own link: with 3, solves.json leads to l1, l1 to l2, and l2 to the
    // real file.
    int links;
    bool linked_folder;
    bool refused;
};

class LinkChain : public testing::TestWithParam<ChainCase> {};

TEST_P(LinkChain, a_chain_the_kernel_refuses_fails_the_save_and_renames_nothing)
{
    const auto& c = GetParam();
    TempHome home;
    const fs::path real_dir = home.path() / "real";
    const fs::path links = home.path() / "links";
    fs::create_directories(real_dir);
    fs::create_directories(links);
    // The folder is made under its real name first; in the linked case ".vizidiz" then becomes a
    // relative link to it, resolved against the home.
    fs::create_directories(home.path() / (c.linked_folder ? "data-elsewhere" : ".vizidiz"));
    if (c.linked_folder)
        fs::create_symlink("data-elsewhere", home.data());
    const std::vector<SolveRecord> kept{solve_with_id("kept")};
    write_bytes(real_dir / "solves.json", ok(write_solve_list_pretty(kept)));
    fs::path next = real_dir / "solves.json";
    // The chain is built from its far end, so each new link points to something that exists. With
    // 41 links the loop makes l40 down to l1, and the link at the data file is the forty-first.
    for (int i = c.links - 1; i >= 1; --i) {
        fs::create_symlink(next, links / fmt::format("l{}", i));
        next = links / fmt::format("l{}", i);
    }
    fs::create_symlink(next, home.file("solves.json"));
    // Taken after all the setup, so any later difference comes from the two store calls.
    const auto before = snapshot(home.path());

    auto saved = save_solves(home.path(), {});
    // Both ways of writing are tried, the whole save and the change of one entry. Where the chain
    // is accepted their order matters: the save empties the list, so only "new" is left and "kept"
    // is gone.
    auto recorded = record_solve_entry(home.path(), solve_with_id("new"));
    if (!c.refused) {
        ASSERT_TRUE(saved) << saved.error();
        ASSERT_TRUE(recorded) << recorded.error();
        EXPECT_EQ(ok(parse_solve_record_text(read_bytes(real_dir / "solves.json"))), std::vector{solve_with_id("new")});
        // Writing must go through the chain to the real file; a rename onto the data file's name
        // would have put a plain file in place of the link.
        EXPECT_TRUE(fs::is_symlink(home.file("solves.json")));
        return;
    }
    const std::string loop = fmt::format("Failed to write solves.json: cannot follow the links of {}: "
                                         "Too many levels of symbolic links (os error 40)",
        home.file("solves.json").string());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), loop);
    EXPECT_FALSE(recorded);
    EXPECT_EQ(snapshot(home.path()), before);
}

// Linux follows at most 40 links in one path lookup. 41 links are over that, 40 links plus the
// linked folder make 41 again, and 40 in a plain folder just fit.
INSTANTIATE_TEST_SUITE_P(StoreFailures, LinkChain,
    testing::Values(ChainCase{"forty_one_links", 41, false, true}, ChainCase{"forty_links_in_a_linked_folder", 40, true, true},
        ChainCase{"forty_links", 40, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A node that is no regular file, made at `path`.
struct NodeCase {
    const char* name;
    // Returns false when the node could not be made, for example for lack of privilege, and the
    // test is then skipped instead of failed.
    bool (*make)(const fs::path& path);
};

class LinkToNode : public testing::TestWithParam<NodeCase> {};

TEST_P(LinkToNode, is_left_untouched_by_every_command)
{
    TempHome home;
    const fs::path elsewhere = home.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(home.data());
    const fs::path node = elsewhere / "node";
    if (!GetParam().make(node))
        GTEST_SKIP() << "this run may not make such a node";
    // Two data files lead to the same node, so one snapshot covers the solves and the settings
    // commands alike.
    fs::create_symlink(node, home.file("solves.json"));
    fs::create_symlink(node, home.file("settings.json"));
    const auto before = snapshot(home.path());

    auto saved = save_solves(home.path(), {solve_with_id("a")});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), fmt::format("Failed to write solves.json: {} is not a regular file, so it was left as it is", node.string()));
    EXPECT_FALSE(record_solve_entry(home.path(), solve_with_id("a")));
    EXPECT_EQ(load_solves(home.path()).status, FileStatus::Unreadable);
    auto settings = default_settings();
    // The size differs from the default, so the 14 expected below shows that the refused save had
    // no effect and that loading falls back to the defaults.
    settings.fontSize = 20;
    auto saved_settings = save_settings(home.path(), settings);
    ASSERT_FALSE(saved_settings);
    EXPECT_EQ(load_settings(home.path()).fontSize, 14u);
    // Compares type, mode and inode of the node and both links, after loads as well as saves.
    EXPECT_EQ(snapshot(home.path()), before);
}

INSTANTIATE_TEST_SUITE_P(StoreFailures, LinkToNode,
    testing::Values(NodeCase{"fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
        NodeCase{"character_device", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0; }},
        NodeCase{"socket",
            [](const fs::path& p) {
                // The bound socket stays as a node after its descriptor closes.
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                // The path must leave room for a closing zero byte, which the zeroed `addr`
                // supplies. A path that fills `sun_path` is therefore turned down too, and the
                // test skips.
                if (p.native().size() >= sizeof addr.sun_path)
                    return false;
                std::copy(p.native().begin(), p.native().end(), addr.sun_path);
                int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
                ::close(fd);
                return bound;
            }}),
    [](const auto& info) { return std::string(info.param.name); });

// Peak memory of this process in KiB.
long peak_rss_kib()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // On Linux this is a high-water mark in KiB that never falls. The difference of two calls is
    // how far the peak rose between them, even if the memory has been given back since.
    return usage.ru_maxrss;
}

TEST(StoreFailures, a_file_over_the_size_bound_loads_its_fallback_unread_and_is_kept_aside)
{
    TempHome home;
    fs::create_directories(home.data());
    // The shift is done in a 64-bit type, since 6 << 30 is 6,442,450,944 and does not fit a 32-bit
    // int.
    const auto huge = std::uintmax_t{6} << 30;
    {
        // Sparse: it takes no room on the disk, only its size says 6 GiB.
        write_bytes(home.file("problems.json"), "[");
        fs::resize_file(home.file("problems.json"), huge);
    }
    struct stat st {};
    ASSERT_EQ(::stat(home.file("problems.json").c_str(), &st), 0);
    // The inode is remembered to show later that the file aside is this very file, renamed and not
    // copied.
    const ino_t original = st.st_ino;

    // A process of its own keeps the measured growth apart from what other tests in this run
    // allocate.
    const std::string report = run_in_child([&] {
        const long before = peak_rss_kib();
        auto loaded = load_problems(home.path());
        auto saved = save_problems(home.path(), {problem_with_id("NEW")});
        const long grown = peak_rss_kib() - before;
        // The three words stand for the load, the save and the memory. The bound of 64 * 1024 KiB
        // is 64 MiB, about a hundredth of the file, so reading even a small part of it into memory
        // would show.
        return fmt::format("{} {} {}", loaded.status == FileStatus::Unreadable && loaded.value == seed_problems() ? "fallback" : "read",
            saved ? "saved" : saved.error(), grown < 64 * 1024 ? "small" : fmt::format("grew by {} KiB", grown));
    });
    EXPECT_EQ(report, "fallback saved small");
    EXPECT_EQ(ok(parse_problem_text(read_bytes(home.file("problems.json")))), std::vector{problem_with_id("NEW")});
    auto aside = names_with(home.data(), "problems.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    ASSERT_EQ(::stat((home.data() / aside.front()).c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, original);
    // The size is compared in full width, so a file cut short while being moved aside would be
    // noticed.
    EXPECT_EQ(static_cast<std::uintmax_t>(st.st_size), huge);
}

// The counterpart to the size bound: files of 70 MB and 51 MB are still ordinary data, and must
// come back whole instead of as the fallback.
TEST(StoreFailures, a_large_template_and_statement_still_round_trip)
{
    TempHome home;
    auto settings = default_settings();
    settings.codeTemplate.assign(70'000'000, 'x');
    ASSERT_TRUE(save_settings(home.path(), settings));
    EXPECT_EQ(load_settings(home.path()).codeTemplate.size(), 70'000'000u);
    auto problem = problem_with_id("BIG");
    problem.descriptionMd.assign(51'000'000, 'y');
    ASSERT_TRUE(save_problems(home.path(), {problem}));
    auto loaded = load_problems(home.path());
    EXPECT_EQ(loaded.status, FileStatus::Read);
    EXPECT_EQ(loaded.value, std::vector{problem});
}

// Damaged texts saved over one after another, faster than the clock's second
// turns: every one is kept, also under a name too long for the full aside name.
struct KeepCase {
    const char* name;
    // With 230 characters, ".unreadable-" brings the name to 242, which leaves 13 for the rest
    // under the usual limit of 255 bytes. A temporary name with ".tmp-" and 16 digits takes 251
    // and still fits.
    std::size_t target_name_length; // 0: the data file itself, no link
};

class EveryDamagedText : public testing::TestWithParam<KeepCase> {};

TEST_P(EveryDamagedText, is_kept_aside)
{
    TempHome home;
    fs::create_directories(home.data());
    fs::path target = home.file("sessions.json");
    if (GetParam().target_name_length > 0) {
        fs::create_directories(home.path() / "dotfiles");
        target = home.path() / "dotfiles" / std::string(GetParam().target_name_length, 's');
        // The link is made before its target exists; the first write_bytes in the loop creates the
        // file.
        fs::create_symlink(target, home.file("sessions.json"));
    }
    // A multiset keeps repeats, so a text kept twice fails the final comparison just as a lost one
    // does.
    std::multiset<std::string> damaged;
    for (int i = 0; i < 150; ++i) {
        const std::string text = fmt::format("[ damaged {}", i);
        // Each round damages the file again, because the save before it left a valid "[]". Every
        // save thus finds a new text to keep, and none of the valid ones belongs among the kept.
        write_bytes(target, text);
        damaged.insert(text);
        auto saved = save_sessions(home.path(), {});
        ASSERT_TRUE(saved) << i << ": " << saved.error();
        ASSERT_EQ(read_bytes(target), "[]");
    }
    std::multiset<std::string> kept;
    // Kept files lie beside the target, which in the linked case is the dotfiles folder and not
    // the data folder.
    for (const auto& name : folder_names(target.parent_path()))
        if (name.find(".unreadable-") != std::string::npos)
            kept.insert(read_bytes(target.parent_path() / name));
    EXPECT_EQ(kept, damaged);
}

INSTANTIATE_TEST_SUITE_P(StoreFailures, EveryDamagedText,
    testing::Values(KeepCase{"in_the_data_folder", 0}, KeepCase{"under_a_long_name", 230}),
    [](const auto& info) { return std::string(info.param.name); });

// A home the data folder cannot be made in, and the save's text for it.
struct FolderCase {
    const char* name;
    std::string (*make)(const fs::path& home); // gives the cause the text names
    // Root passes over permission bits, so a refusal by permissions can only be seen from a child
    // that has become another user.
    bool as_other_user;
};

class DataFolderNotMade : public testing::TestWithParam<FolderCase> {};

TEST_P(DataFolderNotMade, the_save_names_the_folder_and_the_cause)
{
    const auto& c = GetParam();
    if (c.as_other_user && ::geteuid() != 0)
        GTEST_SKIP() << "a refusal by permissions needs another user; this run is unprivileged";
    TempHome home;
    // Others may enter and read the home but not write in it, so the refusal comes from making the
    // folder and not from reaching it.
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    const std::string cause = c.make(home.path());
    // In the "home_is_a_file" case the home handed to the store is the regular file itself, giving
    // "file/.vizidiz". In the other cases `user_home` below is again the temporary home.
    const fs::path folder = fs::path(home.path()) / (std::string(c.name) == "home_is_a_file" ? "file/.vizidiz" : ".vizidiz");
    const fs::path user_home = folder.parent_path();
    const auto before = snapshot(home.path());
    const std::string got = run_in_child(
        [&] {
            auto saved = save_problems(user_home, {});
            return saved ? std::string("saved") : saved.error();
        },
        c.as_other_user ? k_user : k_no_user_change);
    EXPECT_EQ(got, fmt::format("Failed to write problems.json: cannot create the data folder {}: {}", folder.string(), cause));
    // The failed save must leave no half-made folder behind and must not replace the link or file
    // in its way.
    EXPECT_EQ(snapshot(home.path()), before);
}

INSTANTIATE_TEST_SUITE_P(StoreFailures, DataFolderNotMade,
    testing::Values(FolderCase{"read_only_home", [](const fs::path&) { return std::string("Permission denied (os error 13)"); }, true},
        FolderCase{"home_is_a_file",
            [](const fs::path& h) {
                write_bytes(h / "file", "x");
                return std::string("Not a directory (os error 20)");
            },
            false},
        FolderCase{"dangling_link",
            [](const fs::path& h) {
                fs::create_symlink(h / "gone", h / ".vizidiz");
                return fmt::format("it is a symbolic link to {}, which does not exist", (h / "gone").string());
            },
            false},
        FolderCase{"link_loop",
            [](const fs::path& h) {
                // The link names itself, relative to its own folder, so following it never ends
                // and the kernel gives up.
                fs::create_symlink(".vizidiz", h / ".vizidiz");
                return std::string("Too many levels of symbolic links (os error 40)");
            },
            false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoreFailures, a_link_into_a_missing_folder_names_where_it_leads)
{
    TempHome home;
    fs::create_directories(home.data());
    const fs::path target = home.path() / "missing" / "solves.json";
    fs::create_symlink(target, home.file("solves.json"));
    auto saved = save_solves(home.path(), {});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), fmt::format("Failed to write solves.json: cannot write {}: No such file or directory (os error 2)", target.string()));
    // The store makes its own data folder when needed, but not a folder that a user's link points
    // into.
    EXPECT_FALSE(fs::exists(home.path() / "missing"));
}

// Two data folders whose solves.json link to one file, written by processes
// of their own at once. With `read_only_folder` the second data folder may not
// be written at all (its files are all elsewhere), as a user other than its
// owner.
struct SharedCase {
    const char* name;
    bool read_only_folder;
};

class SharedSolves : public testing::TestWithParam<SharedCase> {};

TEST_P(SharedSolves, keep_every_acknowledged_solve)
{
    const auto& c = GetParam();
    if (c.read_only_folder && ::geteuid() != 0)
        GTEST_SKIP() << "a folder the saving user may not write needs another user; this run is unprivileged";
    // Without the read-only case the clients stay the user who runs the test.
    const uid_t saver = c.read_only_folder ? k_user : k_no_user_change;
    TempHome root;
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    const fs::path shared = root.path() / "shared";
    const std::vector<fs::path> homes{root.path() / "a", root.path() / "b"};
    fs::create_directories(shared);
    for (const auto& home : homes) {
        fs::create_directories(home / ".vizidiz");
        fs::create_symlink(shared / "solves.json", home / ".vizidiz" / "solves.json");
    }
    if (c.read_only_folder) {
        // The first data folder and the shared one go to the saving user. The second home is left
        // out, so its owner stays the user running the test.
        for (const auto& dir : {shared, homes[0], homes[0] / ".vizidiz"})
            ASSERT_EQ(::chown(dir.c_str(), k_user, k_user), 0);
        // Clients of the second home can therefore put neither a lock nor a temporary file in
        // their data folder, yet must still exclude the clients of the first.
        ASSERT_EQ(::chmod((homes[1] / ".vizidiz").c_str(), 0555), 0);
    }

    constexpr int k_clients = 10;
    constexpr int k_solves = 100;
    // The clients record a solve a round, all at once: ten writers meet at the
    // lock each time, and none takes it turn after turn (a process that gives
    // a lock up and asks again at once gets it before the waiters it woke are
    // scheduled) while another waits out its bound on a busy machine.
    void* round_memory = ::mmap(nullptr, sizeof(pthread_barrier_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(round_memory, MAP_FAILED);
    auto* round = static_cast<pthread_barrier_t*>(round_memory);
    pthread_barrierattr_t across_processes;
    ASSERT_EQ(::pthread_barrierattr_init(&across_processes), 0);
    // A barrier serves only the threads of one process unless it is marked as shared.
    ASSERT_EQ(::pthread_barrierattr_setpshared(&across_processes, PTHREAD_PROCESS_SHARED), 0);
    ASSERT_EQ(::pthread_barrier_init(round, &across_processes, k_clients), 0);
    std::vector<pid_t> clients;
    std::vector<int> reports;
    for (int client = 0; client < k_clients; ++client) {
        int report[2];
        // Starting at -1 sends a failed pipe and a failed fork into the same clean-up below.
        pid_t pid = -1;
        int error = 0;
        if (::pipe2(report, O_CLOEXEC) != 0)
            error = errno;
        else if ((pid = ::fork()) < 0) {
            error = errno;
            ::close(report[0]);
            ::close(report[1]);
        }
        if (pid < 0) {
            // The clients started so far would wait at their first round for ever.
            for (std::size_t i = 0; i < clients.size(); ++i) {
                ::kill(clients[i], SIGKILL);
                ::waitpid(clients[i], nullptr, 0);
                ::close(reports[i]);
            }
            FAIL() << "cannot start client " << client << ": " << std::strerror(error);
        }
        // The child gives up its group before its user, since without root it could no longer
        // change the group. It leaves through _exit, so it never runs the parent's remaining test
        // code or clean-up.
        if (pid == 0) {
            ::close(report[0]);
            // A client that cannot become the saving user still keeps to the rounds, or the others would wait for it.
            const bool as_saver = saver == k_no_user_change
                || (::setresgid(saver, saver, saver) == 0 && ::setresuid(saver, saver, saver) == 0);
            // Answers are gathered and sent only after the last round. A client blocked on a full
            // pipe can then no longer hold up the others at the barrier.
            std::string out;
            for (int i = 0; i < k_solves; ++i) {
                ::pthread_barrier_wait(round);
                if (!as_saver) {
                    out += "failed: could not become the saving user\n";
                    continue;
                }
                // Client and round make each id unique, such as "c3-7", so a lost solve cannot be
                // hidden by another with the same id.
                const std::string id = fmt::format("c{}-{}", client, i);
                // Even clients use the first home and odd ones the second, five each, so both
                // paths to the shared file compete in each round.
                auto answer = record_solve_entry(homes[client % 2], solve_with_id(id));
                out += (answer ? id : "failed: " + answer.error()) + "\n";
            }
            (void)!::write(report[1], out.data(), out.size());
            ::_exit(0);
        }
        ::close(report[1]);
        clients.push_back(pid);
        reports.push_back(report[0]);
    }
    std::set<std::string> acknowledged;
    std::vector<std::string> failures;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        std::string got;
        char chunk[4096];
        // Reading ends when the client exits. The parent closed its write end before the next
        // fork, so no later client holds this pipe open.
        for (ssize_t n; (n = ::read(reports[i], chunk, sizeof chunk)) > 0;)
            got.append(chunk, static_cast<std::size_t>(n));
        ::close(reports[i]);
        ::waitpid(clients[i], nullptr, 0);
        std::istringstream lines(got);
        for (std::string line; std::getline(lines, line);)
            (line.starts_with("failed: ") ? failures.push_back(line) : (void)acknowledged.insert(line));
    }
    ::pthread_barrier_destroy(round);
    ::munmap(round_memory, sizeof(pthread_barrier_t));
    EXPECT_EQ(failures, std::vector<std::string>{});
    // 10 clients with 100 solves each must give 1000 different ids; failures alone would not show
    // a client that died before reporting.
    EXPECT_EQ(acknowledged.size(), std::size_t{k_clients * k_solves});
    std::set<std::string> stored;
    for (const auto& solve : ok(parse_solve_record_text(read_bytes(shared / "solves.json"))))
        stored.insert(solve.id);
    EXPECT_EQ(stored.size(), acknowledged.size());
    // Compared both ways: no acknowledged solve may be missing from the file, and none may be
    // stored without having been acknowledged.
    EXPECT_EQ(stored, acknowledged);
    for (const auto& home : homes)
        EXPECT_TRUE(fs::is_symlink(home / ".vizidiz" / "solves.json"));
}

INSTANTIATE_TEST_SUITE_P(StoreFailures, SharedSolves,
    testing::Values(SharedCase{"two_data_folders", false}, SharedCase{"one_data_folder_read_only", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
