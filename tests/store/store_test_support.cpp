/*
 * Gives store tests real folders, processes and file locks to work against. Some helpers build a
 * temporary home and read or write raw files; others run programs through posix_spawn, or
 * functions and lock holders through fork, and talk to them over pipes. The process helpers rely
 * on closing unused pipe ends, because a reader sees the end of the data only once the last write
 * end is closed. Commands can be called in this process through invoke_handler, or over HTTP
 * through a spawned front end.
 */
#include "store_test_support.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <httplib.h>

#include "lib/invoke_handler.hpp"
#include "store/data_file.hpp"
#include "store/store.hpp"

extern char** environ;

TempHome::TempHome()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "store-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and pattern
    // holds the real folder name only after the call.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempHome::~TempHome()
{
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

Problem problem_with_id(std::string id)
{
    auto problem = seed_problems().front();
    problem.id = std::move(id);
    // Built from problem.id because the parameter has been moved from by now; id "P9" gives the
    // title "Problem P9".
    problem.title = "Problem " + problem.id;
    return problem;
}

SolveRecord solve_with_id(std::string id)
{
    return {.id = std::move(id), .problemId = "P1001", .oj = "Luogu", .title = "A+B Problem", .difficulty = "入门",
        .solvedAt = {.seconds = 1'800'000'000, .nanos = 0}, .timeMs = 1, .memoryKb = 1, .verdict = "AC"};
}

std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers both the
    // open and the write.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> folder_names(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    // A folder that cannot be opened sets ec and ends the loop before its first step, giving an
    // empty list. Directory order is unspecified, hence the sort below.
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator(); ++it)
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> names_with(const std::filesystem::path& dir, std::string_view part)
{
    std::vector<std::string> found;
    for (auto& name : folder_names(dir))
        if (name.find(part) != std::string::npos)
            found.push_back(name);
    return found;
}

ChildProgram ChildProgram::start(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        // Names are compared up to and including the equals sign, so "HOME=/tmp/x" displaces the
        // inherited HOME entry but leaves HOMEPAGE alone. Dropping the old entry avoids two values
        // for one name.
        bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& mine) {
            return entry.substr(0, entry.find('=') + 1) == std::string_view(mine).substr(0, mine.find('=') + 1);
        });
        if (!replaced)
            environment.emplace_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn takes pointers to mutable characters, so they point into local copies that must
    // stay alive and unchanged until the spawn.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    ChildProgram child;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends close on exec, but the copies made by dup2 do not, so the program keeps the
    // pipe only as its stdout and stderr.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = -1;
    // argp[0] is used as a path with no PATH search, and argv must not be empty.
    int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end is closed by now; had it stayed open, reads would never reach the end
    // of output.
    if (rc != 0) {
        ::close(fds[0]);
        return child;
    }
    child.pid_ = pid;
    child.out_ = fds[0];
    return child;
}

// The source is left with -1 in both fields, so its destructor neither kills the program nor
// closes the pipe.
ChildProgram::ChildProgram(ChildProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_(std::exchange(other.out_, -1)), buffered_(std::move(other.buffered_))
{
}

ChildProgram::~ChildProgram()
{
    // The test for a positive pid matters: kill with -1 would signal every process this one may
    // signal. The kill comes first so that waitpid does not wait for a program that keeps running.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        ::close(out_);
}

std::string ChildProgram::read_line()
{
    // One read may bring several lines or part of one. With "a\nb" buffered, this call returns "a"
    // and keeps "b"; if output then ends, the next call returns "b" and later ones return "". An
    // empty line also gives "".
    for (;;) {
        if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
            std::string line = buffered_.substr(0, nl);
            buffered_.erase(0, nl + 1);
            return line;
        }
        char chunk[4096];
        ssize_t n = out_ >= 0 ? ::read(out_, chunk, sizeof chunk) : 0;
        if (n <= 0)
            return std::exchange(buffered_, std::string());
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string ChildProgram::read_rest()
{
    // Starts with what read_line had buffered but not returned, then blocks until every writer has
    // closed the pipe.
    std::string text = std::exchange(buffered_, std::string());
    char chunk[4096];
    ssize_t n;
    while (out_ >= 0 && (n = ::read(out_, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    return text;
}

int ChildProgram::wait()
{
    int status = 0;
    // Does not drain the pipe, so read large output first: a program blocked on a full pipe cannot
    // exit.
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_)
        return -1;
    // The pid is reaped and may be reused, so it is forgotten here; started() is false from now
    // on. A program ended by SIGKILL gives 128 + 9 = 137.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string run_in_child(const std::function<std::string()>& body, uid_t as_user)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return "no pipe to the child";
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return "no child";
    }
    if (pid == 0) {
        ::close(report[0]);
        std::string out;
        // Groups are changed before the user id, because a process that has given up root may no
        // longer change them.
        if (as_user != k_no_user_change
            && (::setgroups(0, nullptr) != 0 || ::setresgid(as_user, as_user, as_user) != 0
                || ::setresuid(as_user, as_user, as_user) != 0))
            out = "cannot become the other user";
        else
            out = body();
        // write may accept only part of the bytes, so the view advances by the count taken. The
        // child then leaves through _exit, which skips the exit handlers inherited from the test
        // program.
        for (std::string_view left = out; !left.empty();) {
            ssize_t n = ::write(report[1], left.data(), left.size());
            if (n <= 0)
                break;
            left.remove_prefix(static_cast<std::size_t>(n));
        }
        ::_exit(0);
    }
    ::close(report[1]);
    // Read to the end before waiting: a child with more output than the pipe holds would otherwise
    // block while the parent waited for it.
    std::string got;
    char chunk[4096];
    for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;)
        got.append(chunk, static_cast<std::size_t>(n));
    ::close(report[0]);
    ::waitpid(pid, nullptr, 0);
    return got;
}

std::string busy_text(std::string_view file, const std::filesystem::path& lock)
{
    // duration_cast drops fractions, so a wait of 2500 ms would read as 2 s.
    return fmt::format("Failed to write {}: another instance of Veltrin IDE is writing the data files ({} stayed locked for {} s), "
                       "so nothing was written",
        file, lock.string(), std::chrono::duration_cast<std::chrono::seconds>(k_change_lock_wait).count());
}

LockHolder::LockHolder(const std::filesystem::path& path, uid_t uid)
{
    // ready carries one byte from the child once it has the lock; release carries no data, and its
    // closing tells the child to leave.
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        if (uid != k_no_user_change && (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
            ::_exit(1);
        // The child takes the lock itself because POSIX record locks belong to a process and are
        // not inherited through fork. Zero start and length cover the whole file.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        struct flock all {};
        all.l_type = F_WRLCK;
        all.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_SETLKW, &all) != 0)
            ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        // Closing the parent's write end wakes this poll with a hang-up; exiting then drops the
        // lock.
        struct pollfd wait_for {release[0], POLLIN, 0};
        (void)::poll(&wait_for, 1, 60'000);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    // A child that exits before locking closes the pipe unwritten, so read returns 0 and holding_
    // stays false.
    holding_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
}

bool LockHolder::alive() const
{
    // WNOHANG gives 0 while the child runs; once it has exited, this call reaps it.
    return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

void LockHolder::let_go()
{
    // Closing comes before waiting, or the wait would last until the child's poll times out. The
    // exchanges make a second call, such as the destructor's, do nothing.
    if (release_ >= 0)
        ::close(std::exchange(release_, -1));
    if (pid_ > 0)
        ::waitpid(std::exchange(pid_, -1), nullptr, 0);
}

Result<std::string> call_command(std::string_view name, const nlohmann::json& args, const std::filesystem::path& home)
{
    // The calls of this test program come from one page, as the window's do.
    static const auto page = std::make_shared<PageKeyMark>();
    CommandEnv env{.home = home, .exe_dir = {}, .temp_dir = std::filesystem::temp_directory_path(), .endpoints = {}, .emit = {}};
    env.page_keys = page;
    // Declared outside the inner block so that it outlives the runtime, and read only after the
    // runtime is gone.
    std::optional<Result<std::string>> answer;
    bool handled = false;
    {
        // Stopping the runtime lets the call run to its answer.
        auto runtime = TaskRuntime::start(1);
        handled = invoke_handler(command_table(), CommandCall{.name = std::string(name), .args = args}, env,
            [&answer](Result<std::string> reply) { answer = std::move(reply); }, *runtime);
    }
    if (!handled)
        return fail("Command " + std::string(name) + " not found");
    if (!answer)
        return fail("no answer once the runtime had stopped");
    return std::move(*answer);
}

// Port 0 lets the system pick a free port, which is then read from the first output line. child_
// must be declared before first_line_, since members are initialised in declaration order.
TestFrontend::TestFrontend(const std::filesystem::path& home)
    : child_(ChildProgram::start({VELTRIN_TEST_FRONTEND, "--port", "0"},
          {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local/share").string(), "XDG_CACHE_HOME=" + (home / ".cache").string(),
              "XDG_CONFIG_HOME=" + (home / ".config").string()}))
    , first_line_(child_.read_line())
{
    std::smatch m;
    // The whole line must match; one ending in ":40123" sets port_ to 40123, and anything else
    // leaves 0.
    if (std::regex_match(first_line_, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))")))
        port_ = std::stoi(m[1]);
}

std::pair<int, std::string> TestFrontend::post(const std::string& command, const nlohmann::json& args)
{
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    auto res = client.Post("/ipc/" + command, args.dump(), "application/json");
    if (!res)
        return {0, ""};
    return {res->status, res->body};
}

std::string TestFrontend::invoke_key()
{
    httplib::Client client("127.0.0.1", port_);
    auto page = client.Get("/");
    std::smatch m;
    // The match refers into the searched text, so the body is kept in a named string until the key
    // is copied out.
    std::string body = page ? page->body : "";
    return std::regex_search(body, m, std::regex(R"RE(var KEY = "([0-9a-f]{32})")RE")) ? m[1].str() : "";
}

nlohmann::json TestFrontend::invoke(const std::string& key, std::uint64_t seq, const std::string& command, const nlohmann::json& args,
    const std::string& session)
{
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    nlohmann::json body = {{"cmd", command}, {"args", args}, {"key", key}, {"session", session}, {"seq", seq}};
    // Origin names the front end's own address, as a browser would send for a page loaded from it.
    auto res = client.Post("/__veltrin/invoke", {{"Origin", fmt::format("http://127.0.0.1:{}", port_)}}, body.dump(),
        "application/json");
    // No HTTP reply gives a null value, while a body that is not JSON makes parse throw.
    return res ? nlohmann::json::parse(res->body) : nlohmann::json();
}
