#include "process/process.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "process/launcher_protocol.h"
#include "process/proc_stat.h"
#include "process/start_guard.hpp"
#include "process/os_error.hpp"
#include "process/start_bounds.h"

extern char** environ;

void Fd::reset()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

Result<Pipe> Pipe::make()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(os_error_text(errno));
    return Pipe{Fd(fds[0]), Fd(fds[1])};
}

bool ExitStatus::exited() const { return WIFEXITED(raw); }
int ExitStatus::code() const { return WEXITSTATUS(raw); }
int ExitStatus::signal() const { return WIFSIGNALED(raw) ? WTERMSIG(raw) : 0; }
bool ExitStatus::core_dumped() const { return WIFSIGNALED(raw) && WCOREDUMP(raw); }

std::string exit_status_text(ExitStatus status)
{
    if (status.exited())
        return fmt::format("exit code: {}", status.code());
    const int sig = status.signal();
    const char* abbrev = sigabbrev_np(sig);
    std::string text = abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig);
    if (status.core_dumped())
        text += " (core dumped)";
    return text;
}

namespace {

// Moves a child's end above the numbers it is dup'ed onto, so that no dup2 in
// the child overwrites another source descriptor.
Result<Fd> raised(Fd fd)
{
    const int high = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 10);
    if (high < 0)
        return fail(os_error_text(errno));
    return Fd(high);
}

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnActions()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnActions()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// The pid of a pidfd's process in our namespace, -1 once it has ended.
pid_t pid_of(int pidfd)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", pidfd);
    char text[512];
    if (!proc_read_text(path, text, sizeof text))
        return -1;
    const char* at = std::strstr(text, "\nPid:");
    const long pid = at ? std::strtol(at + 5, nullptr, 10) : -1;
    return pid > 0 ? static_cast<pid_t>(pid) : -1;
}

Result<Fd> open_pidfd(pid_t pid)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return fail(os_error_text(errno));
    return Fd(fd);
}

// How long the launcher may keep silent when it owes an answer: its start
// reports come at once, and ending a run takes it well under a minute however
// loaded the machine (its own bounds are shorter).
constexpr std::chrono::milliseconds k_launcher_patience{60000};

enum class Heard { Report, Ended, Silent };

// A report is one whole message, with the program's pidfd beside a start
// report when the kernel has them.
Heard read_report(int socket, launcher_report& report, Fd& rights, std::chrono::milliseconds patience)
{
    iovec iov{&report, sizeof report};
    union {
        char bytes[CMSG_SPACE(sizeof(int))];
        cmsghdr align;
    } control{};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.bytes;
    msg.msg_controllen = sizeof control.bytes;
    // Most reports are there already when they are asked for: the wait comes
    // only when one is not.
    const auto until = std::chrono::steady_clock::now() + patience;
    ssize_t n;
    for (;;) {
        n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n >= 0 || errno != EAGAIN)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready{socket, POLLIN, 0};
        const int r = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (r == 0)
            return Heard::Silent;
        if (r < 0 && errno != EINTR)
            return Heard::Ended;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); n > 0 && c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
            rights = Fd(fd);
        }
    }
    return n == static_cast<ssize_t>(sizeof report) ? Heard::Report : Heard::Ended;
}

long monotonic_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// Whether a process of the session still runs (its zombies do not count).
bool session_runs(pid_t session)
{
    bool runs = false;
    each_process([&](pid_t pid) {
        proc_stat s{};
        runs = proc_stat_read(pid, &s) && s.session == session && s.state != 'Z';
        return !runs;
    });
    return runs;
}

// How long the end of what a lost launcher left may take before what is still
// there is reported instead (a process stuck in the kernel cannot be ended).
constexpr long k_session_end_ms = 3000;

// What a launcher that was lost left running: every process of its session
// (it led one of its own, and is still unreaped, so the id is nobody else's).
// Those that came to us as orphans are reaped here, and only those: nobody
// else waits for them. Answers how many could not be ended in time.
int end_session_left(pid_t session)
{
    // A keeper of a case ends everything below it once it hears of the
    // launcher's end, a process in another session too. Killed from here
    // first, it would leave that one to us as an orphan, so the session gets
    // a while to end by itself.
    for (const long until = monotonic_ms() + 2000; session_runs(session) && monotonic_ms() < until;) {
        const timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
    const pid_t self = ::getpid();
    const pid_t own_group = ::getpgrp();
    const long until = monotonic_ms() + k_session_end_ms;
    for (;;) {
        std::vector<Fd> ours;
        int found = 0;
        const bool read = each_process([&](pid_t pid) {
            proc_stat seen{}, again{};
            // The leader is the caller's to reap, once this is done.
            if (pid == session || !proc_stat_read(pid, &seen) || seen.session != session)
                return true;
            Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
            // Read again through the pidfd's process: a pid reused meanwhile is not signalled.
            if (!pidfd.valid() || !proc_stat_read(pid, &again) || again.session != session ||
                again.start_time != seen.start_time || (again.state == 'Z' && again.parent != self))
                return true;
            ++found;
            if (again.group > 0 && again.group != own_group)
                ::kill(-again.group, SIGKILL);
            ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0);
            if (again.parent == self)
                ours.push_back(std::move(pidfd));
            return true;
        });
        if (!read)
            return 0;
        for (auto& pidfd : ours) {
            pollfd ended{pidfd.get(), POLLIN, 0};
            if (::poll(&ended, 1, static_cast<int>(std::max(until - monotonic_ms(), 0L))) > 0) {
                siginfo_t info{};
                ::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG);
            }
        }
        if (found == 0 || monotonic_ms() >= until)
            return found;
        const timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

// How long a killed child, or a launcher whose service was ended, may take to
// end before it is left to the orphan reaper and reported: one stuck in the
// kernel must not hold its waiter for ever.
constexpr std::chrono::milliseconds k_end_bound{5000};

// Whether the process of `pidfd` ends within `bound`; it stays unreaped.
bool ends_within(const Fd& pidfd, std::chrono::milliseconds bound)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ended{pidfd.get(), POLLIN, 0};
        const int r = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (r != 0 && !(r < 0 && errno == EINTR))
            return r > 0;
        if (r == 0)
            return false;
    }
}

// The child starts with no blocked and no ignored signals, whatever this
// thread or process has set (a writer may block SIGPIPE, say).
short default_signals(posix_spawnattr_t& attr)
{
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    return POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
}

enum class End { ProgramReads, ProgramWrites };

// A new pipe with one end for this side and one for the program.
Result<void> pipe_between(Fd& ours, Fd& theirs, End end)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(os_error_text(errno));
    const bool reads = end == End::ProgramReads;
    ours = Fd(fds[reads ? 1 : 0]);
    theirs = Fd(fds[reads ? 0 : 1]);
    return {};
}

Result<Fd> open_null(int flags)
{
    const int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0)
        return fail(os_error_text(errno));
    return Fd(fd);
}

// A copy of one of our own standard streams for a child, or /dev/null when
// that stream is closed here (or none is given, fd -1).
Result<Fd> own_stream_copy(int fd, int null_flags)
{
    const int copy = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        return open_null(null_flags);
    if (copy < 0 && errno == EBADF)
        return open_null(null_flags);
    if (copy < 0)
        return fail(os_error_text(errno));
    return Fd(copy);
}

constexpr std::size_t k_read_chunk = 64 * 1024;

// Appends what one read gives; false at the end of the stream.
Result<bool> read_some(int fd, std::string& into)
{
    const std::size_t old = into.size();
    ssize_t n = 0;
    int error = 0;
    // The room is not filled first: most outputs are a few bytes, and
    // zeroing a whole chunk for each read cost more than the read.
    into.resize_and_overwrite(old + k_read_chunk, [&](char* text, std::size_t) {
        do
            n = ::read(fd, text + old, k_read_chunk);
        while (n < 0 && errno == EINTR);
        error = n < 0 ? errno : 0;
        return old + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0)
        return fail(os_error_text(error));
    return n > 0;
}

// What a direct child does between its start and its exec, all prepared
// beforehand: it runs in our memory, on a stack of its own, while this thread
// waits for its exec (CLONE_VFORK), so it makes plain system calls only.
struct DirectStart {
    int streams[3] = {-1, -1, -1}; // moved onto 0, 1 and 2; -1 keeps ours
    const char* cwd = nullptr;
    bool own_group = false;
    std::uint64_t address_space_max = 0;
    std::int32_t priority = start_priority_normal;
    char* const* argv = nullptr;
    // Where the program is looked for, in order: the name itself when it
    // holds a slash, else each folder of the path joined with it.
    const char* const* candidates = nullptr;
    int error = 0; // the errno of the step that failed
};

// The places a name is looked for, as execvp has them, made before the
// child exists; an empty name is found nowhere.
std::vector<std::string> program_candidates(const std::string& program)
{
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return {program};
    const char* path = ::getenv("PATH");
    std::string_view folders = path ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    for (;;) {
        const auto colon = folders.find(':');
        const auto folder = folders.substr(0, colon);
        candidates.push_back(fmt::format("{}/{}", folder.empty() ? "." : folder, program));
        if (colon == std::string_view::npos)
            break;
        folders.remove_prefix(colon + 1);
    }
    return candidates;
}

// 0, or the errno of the step that failed.
int prepare_direct_child(DirectStart& start)
{
    // Every signal at its default and none blocked, whatever this program set
    // (a writer may block SIGPIPE, say). Those that cannot be set stay as they are.
    struct sigaction by_default{};
    by_default.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &by_default, nullptr);
    if (start.own_group && ::setpgid(0, 0) != 0)
        return errno;
    for (int target = 0; target < 3; ++target)
        if (start.streams[target] >= 0 && ::dup2(start.streams[target], target) < 0)
            return errno;
    ::syscall(SYS_close_range, 3, ~0U, 0);
    if (start.cwd && ::chdir(start.cwd) != 0)
        return errno;
    if (const int error = apply_start_bounds(start.address_space_max, start.priority); error != 0)
        return error;
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    return 0;
}

int direct_child(void* arg)
{
    auto& start = *static_cast<DirectStart*>(arg);
    start.error = prepare_direct_child(start);
    if (start.error != 0)
        ::_exit(127);
    // execv, not execvp: a file that is no program (a Windows build, say) is
    // an error of its own, never handed to the shell as a script. A folder
    // that refuses the program is told only when no later one has it.
    // The error is set only once no exec took: this memory is the parent's.
    bool refused = false;
    for (auto candidate = start.candidates; *candidate; ++candidate) {
        ::execv(*candidate, start.argv);
        const int error = errno;
        if (error == EACCES)
            refused = true;
        else if (error != ENOENT && error != ENOTDIR && error != ELOOP && error != ESTALE && error != ENAMETOOLONG) {
            start.error = error;
            ::_exit(127);
        }
    }
    start.error = refused ? EACCES : ENOENT;
    ::_exit(127);
}

// Starts the child and answers its pid once its exec is done; a failed step
// before the exec, the exec's own included, is the start's error.
Result<pid_t> start_direct(DirectStart& start)
{
    // Each step of the path search takes a few pages.
    constexpr std::size_t k_stack = 256 * 1024;
    void* stack = ::mmap(nullptr, k_stack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return fail(os_error_text(errno));
    // No handler of ours may run in the child before it has reset them.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t pid = ::clone(direct_child, static_cast<char*>(stack) + k_stack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              &start);
    const int clone_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::munmap(stack, k_stack);
    if (pid < 0)
        return fail(os_error_text(clone_error));
    if (start.error != 0) {
        // It has failed and ends at once.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return fail(os_error_text(start.error));
    }
    return pid;
}

} // namespace

Result<Process> Process::spawn(const SpawnOptions& options)
{
    if (options.launcher)
        return spawn_served(options);
    Process p;
    p.own_group_ = options.group == Group::Own;
    DirectStart start;
    start.own_group = p.own_group_;
    start.address_space_max = options.address_space_limit;
    start.priority = options.priority == Priority::Background ? start_priority_background : start_priority_normal;
    Fd child_ends[3]; // closed here once the child has them

    // Raised above the numbers they are moved onto, so that no move in the
    // child overwrites another.
    auto give = [&](Fd end, int target) -> Result<void> {
        auto high = raised(std::move(end));
        if (!high)
            return fail(high.error());
        start.streams[target] = high->get();
        child_ends[target] = std::move(*high);
        return {};
    };

    if (options.stdin_mode == Stdin::Pipe) {
        auto pipe = Pipe::make();
        if (!pipe)
            return fail(pipe.error());
        p.stdin_ = std::move(pipe->write);
        if (auto r = give(std::move(pipe->read), 0); !r)
            return fail(r.error());
    } else if (options.stdin_mode == Stdin::Null) {
        auto null = open_null(O_RDONLY);
        if (!null)
            return fail(null.error());
        if (auto r = give(std::move(*null), 0); !r)
            return fail(r.error());
    }
    if (options.capture == Capture::Yes) {
        for (int target : {1, 2}) {
            auto pipe = Pipe::make();
            if (!pipe)
                return fail(pipe.error());
            (target == 1 ? p.stdout_ : p.stderr_) = std::move(pipe->read);
            if (auto r = give(std::move(pipe->write), target); !r)
                return fail(r.error());
        }
    }
    const std::string cwd = options.cwd ? options.cwd->string() : std::string();
    start.cwd = options.cwd ? cwd.c_str() : nullptr;

    std::vector<std::string> words;
    words.push_back(options.program);
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    start.argv = argv.data();
    const auto candidates = program_candidates(options.program);
    std::vector<const char*> candidate_texts;
    for (const auto& c : candidates)
        candidate_texts.push_back(c.c_str());
    candidate_texts.push_back(nullptr);
    start.candidates = candidate_texts.data();

    const StartGuard starting;
    auto started = start_direct(start);
    for (auto& end : child_ends)
        end.reset();
    if (!started)
        return fail(started.error());
    const pid_t pid = *started;
    auto owned = own_child(pid, p.own_group_ ? Ending::Group : Ending::Alone);
    auto pidfd = owned ? open_pidfd(pid) : Result<Fd>(fail(owned.error()));
    if (!pidfd) {
        ::kill(pid, SIGKILL);
        int status;
        // The child was never able to run long: killed, it ends at once.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        release_child(pid);
        return fail(pidfd.error());
    }
    p.child_pid_ = pid;
    p.pidfd_ = std::move(*pidfd);
    p.program_pid_ = pid;
    return p;
}

Result<Process> Process::spawn_served(const SpawnOptions& options)
{
    Launcher& launcher = *options.launcher;
    if (!launcher.running())
        return fail(launcher.lost_);
    if (launcher.busy_)
        return fail("the launcher is already running a program");

    std::string words = options.cwd ? options.cwd->string() : std::string();
    words += '\0';
    words += options.program;
    words += '\0';
    for (const auto& arg : options.args) {
        words += arg;
        words += '\0';
    }
    if (words.size() > launcher_words_max || options.args.size() + 2 > launcher_argv_max)
        return fail(os_error_text(E2BIG));

    Process p;
    Fd streams[3]; // the program's ends, closed here once the launcher has them
    if (options.stdin_mode == Stdin::Pipe) {
        if (auto made = pipe_between(p.stdin_, streams[0], End::ProgramReads); !made)
            return fail(made.error());
    } else {
        const bool null = options.stdin_mode == Stdin::Null;
        auto in = own_stream_copy(null ? -1 : 0, O_RDONLY);
        if (!in)
            return fail(in.error());
        streams[0] = std::move(*in);
    }
    for (int target : {1, 2}) {
        if (options.capture == Capture::Yes) {
            if (auto made = pipe_between(target == 1 ? p.stdout_ : p.stderr_, streams[target], End::ProgramWrites); !made)
                return fail(made.error());
        } else {
            auto out = own_stream_copy(target, O_WRONLY);
            if (!out)
                return fail(out.error());
            streams[target] = std::move(*out);
        }
    }

    launcher_request request{
        .kind = launcher_start,
        .priority = options.priority == Priority::Background ? start_priority_background : start_priority_normal,
        .address_space_max = options.address_space_limit};
    iovec iov[2] = {{&request, sizeof request}, {words.data(), words.size()}};
    union {
        char bytes[CMSG_SPACE(sizeof(int) * 3)];
        cmsghdr align;
    } control{};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    msg.msg_control = control.bytes;
    msg.msg_controllen = sizeof control.bytes;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * 3);
    const int fds[3] = {streams[0].get(), streams[1].get(), streams[2].get()};
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    ssize_t sent;
    do
        sent = ::sendmsg(launcher.socket_.get(), &msg, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (errno == EPIPE || errno == ECONNRESET)
            return fail(launcher.lost());
        return fail(os_error_text(errno));
    }
    launcher.busy_ = true;
    p.launcher_ = &launcher;
    return p;
}

// Reads the next report, within the launcher's patience, and takes it in.
Result<void> Process::next_report()
{
    launcher_report report{};
    Fd rights;
    const Heard heard = read_report(launcher_->socket_.get(), report, rights, k_launcher_patience);
    if (heard == Heard::Silent)
        launcher_->silenced();
    if (heard != Heard::Report)
        return launcher_lost();
    switch (report.kind) {
    case launcher_started:
        if (start_known_)
            break;
        start_known_ = true;
        exec_known_ = report.status == 1;
        pidfd_ = std::move(rights);
        // 0: read from the pidfd when asked (pid()).
        program_pid_ = report.value > 0 || (report.value == 0 && pidfd_.valid()) ? report.value : -1;
        return {};
    case launcher_running:
        if (!start_known_ || exec_known_)
            break;
        exec_known_ = true;
        return {};
    case launcher_exec_failed:
        if (exec_known_)
            break;
        start_known_ = exec_known_ = true;
        program_pid_ = -1;
        pidfd_.reset();
        reaped_ = true;
        cleared_ = !end_asked_;
        if (cleared_)
            launcher_->busy_ = false;
        start_error_ = os_error_text(report.value);
        return {};
    case launcher_exited:
        if (!exec_known_ || reaped_)
            break;
        reaped_ = true;
        cleared_ = report.value == 1 && !end_asked_;
        if (cleared_)
            launcher_->busy_ = false;
        reaped_result_ = Reaped{ExitStatus{report.status}, static_cast<std::uint64_t>(report.max_rss_kb)};
        return {};
    case launcher_ended:
        if (!end_asked_ || !reaped_)
            break;
        end_asked_ = false;
        cleared_ = true;
        launcher_->busy_ = false;
        return {};
    default:
        break;
    }
    return launcher_lost();
}

// Reads reports until `known` holds: the start report comes before any of the
// program's code runs, the exec's once that is done.
Result<void> Process::read_until(const bool& known)
{
    while (!known)
        if (auto heard = next_report(); !heard)
            return heard;
    if (!start_error_.empty())
        return fail(start_error_);
    return {};
}

Result<void> Process::read_start() { return read_until(start_known_); }
Result<void> Process::read_exec() { return read_until(exec_known_); }

// The launcher ended (or broke its protocol) before it reported the end of
// the program. In a namespace the program went with it; otherwise the
// program, held by its pidfd, is ended with its group from here, and what
// else its run left is ended once the launcher is reaped.
Result<void> Process::launcher_lost()
{
    const bool started = start_known_;
    start_known_ = exec_known_ = true;
    reaped_ = true;
    cleared_ = true;
    launcher_->busy_ = false;
    if (pidfd_.valid()) {
        pollfd alive{pidfd_.get(), POLLIN, 0};
        // While the leader lives its group id is nobody else's.
        if (::poll(&alive, 1, 0) == 0 && program_pid_ > 0)
            ::kill(-program_pid_, SIGKILL);
        ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    }
    auto text = launcher_->lost();
    // Before any report the program never ran: that is a failed start.
    if (!started)
        start_error_ = text;
    return fail(std::move(text));
}

pid_t Process::pid()
{
    if (launcher_ && !start_known_)
        (void)read_start();
    if (program_pid_ == 0)
        program_pid_ = pid_of(pidfd_.get());
    return program_pid_;
}

Process::Process(Process&& o) noexcept
    : child_pid_(std::exchange(o.child_pid_, -1)),
      program_pid_(std::exchange(o.program_pid_, -1)),
      launcher_(std::exchange(o.launcher_, nullptr)),
      own_group_(o.own_group_),
      reaped_(o.reaped_),
      cleared_(o.cleared_),
      start_known_(o.start_known_),
      exec_known_(o.exec_known_),
      end_asked_(o.end_asked_),
      start_error_(std::move(o.start_error_)),
      reaped_result_(std::move(o.reaped_result_)),
      pidfd_(std::move(o.pidfd_)),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_))
{
}

Process& Process::operator=(Process&& o) noexcept
{
    if (this != &o) {
        this->~Process();
        new (this) Process(std::move(o));
    }
    return *this;
}

Process::~Process()
{
    if ((child_pid_ > 0 && !reaped_) || (launcher_ && !cleared_))
        (void)kill_and_reap();
}

Result<Reaped> Process::reap_direct(bool kill_first)
{
    // Until the child is reaped its pid, and so its group id, is nobody else's.
    if (own_group_)
        ::kill(-child_pid_, SIGKILL);
    else if (kill_first)
        ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    if (!ends_within(pidfd_, k_end_bound)) {
        abandon_child(child_pid_);
        reaped_ = true;
        return fail(fmt::format("the process {} did not end within {} s of its kill; it is left to end by itself",
                                child_pid_, k_end_bound.count() / 1000));
    }
    reaping_child(child_pid_);
    int status = 0;
    rusage usage{};
    pid_t r;
    do
        r = ::wait4(child_pid_, &status, WNOHANG, &usage);
    while (r < 0 && errno == EINTR);
    if (r <= 0)
        return fail(os_error_text(r < 0 ? errno : ECHILD));
    release_child(child_pid_);
    reaped_ = true;
    reaped_result_ = Reaped{ExitStatus{status}, static_cast<std::uint64_t>(usage.ru_maxrss)};
    return *reaped_result_;
}

Result<Reaped> Process::reap_launched(bool end_all)
{
    if (auto started = read_start(); !started)
        return fail(started.error());
    if (end_all && !cleared_ && !end_asked_) {
        // A launcher that is gone shows on the read below.
        const launcher_request request{.kind = launcher_end, .priority = 0, .address_space_max = 0};
        (void)::send(launcher_->socket_.get(), &request, sizeof request, MSG_NOSIGNAL);
        end_asked_ = true;
    }
    while (!reaped_ || (end_asked_ && !cleared_))
        if (auto heard = next_report(); !heard)
            return fail(heard.error());
    if (!start_error_.empty())
        return fail(start_error_);
    return *reaped_result_;
}

Result<Reaped> Process::kill_and_reap()
{
    if (launcher_ && !cleared_)
        return reap_launched(true);
    if (reaped_) {
        if (reaped_result_)
            return *reaped_result_;
        return fail("the process was already reaped");
    }
    if (child_pid_ <= 0)
        return fail("no process");
    return reap_direct(true);
}

Result<WaitOutcome> Process::wait(const WaitOptions& options)
{
    WaitOutcome outcome;
    // What a read of the launcher's reports ends the wait with, if anything:
    // a failed start, or the wait's own error.
    auto stopped_by = [&](const Result<void>& heard) -> std::optional<Result<WaitOutcome>> {
        if (!start_error_.empty()) {
            outcome.end = WaitEnd::StartFailed;
            outcome.start_error = start_error_;
            return outcome;
        }
        if (!heard)
            return fail(heard.error());
        return std::nullopt;
    };
    if (auto stopped = stopped_by({}))
        return *stopped;
    // Nobody feeds an input that was not taken: the program reads its end at once.
    stdin_.reset();

    bool ended = reaped_;
    for (;;) {
        if (ended && !stdout_.valid() && !stderr_.valid())
            break;
        // The deadline is the poll's own timeout, taken afresh each time from
        // the one fixed point.
        timespec left{};
        if (options.deadline) {
            const auto rest = *options.deadline - std::chrono::steady_clock::now();
            if (rest <= rest.zero()) {
                // However short the limit, a program that never started did
                // not run past it. The launcher reports the exec as soon as it
                // is done or failed, so this read does not wait for the program.
                if (launcher_)
                    if (auto stopped = stopped_by(read_exec()))
                        return *stopped;
                outcome.end = WaitEnd::DeadlinePassed;
                return outcome;
            }
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(rest).count();
            left.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            left.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        }
        pollfd fds[3];
        int n = 0;
        int i_out = -1, i_err = -1, i_exit = -1;
        if (stdout_.valid()) {
            i_out = n;
            fds[n++] = {stdout_.get(), POLLIN, 0};
        }
        if (stderr_.valid()) {
            i_err = n;
            fds[n++] = {stderr_.get(), POLLIN, 0};
        }
        // The launcher's end report matters only once both streams reached
        // their end (what the program started may hold them past its end);
        // reading it only then spares a wake-up for the start report. Its
        // socket is watched throughout all the same: a launcher that dies
        // shows at once.
        if (!ended && launcher_) {
            i_exit = n;
            const short events = !stdout_.valid() && !stderr_.valid() ? POLLIN : 0;
            fds[n++] = {launcher_->socket_.get(), events, 0};
        } else if (!ended) {
            i_exit = n;
            fds[n++] = {pidfd_.get(), POLLIN, 0};
        }
        if (::ppoll(fds, static_cast<nfds_t>(n), options.deadline ? &left : nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            return fail(os_error_text(errno));
        }
        auto drain = [&](int index, Fd& fd, std::string& into) -> Result<bool> {
            if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR)))
                return true;
            auto more = read_some(fd.get(), into);
            if (!more)
                return fail(more.error());
            if (!*more)
                fd.reset();
            return into.size() <= options.output_limit;
        };
        auto out_ok = drain(i_out, stdout_, outcome.out);
        if (!out_ok)
            return fail(out_ok.error());
        auto err_ok = drain(i_err, stderr_, outcome.err);
        if (!err_ok)
            return fail(err_ok.error());
        if (!*out_ok || !*err_ok) {
            outcome.end = WaitEnd::OutputLimit;
            return outcome;
        }
        if (i_exit >= 0 && (fds[i_exit].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (launcher_) {
                // One report at a time: the socket is readable, so this does not wait.
                if (auto stopped = stopped_by(next_report()))
                    return *stopped;
                ended = reaped_;
                continue;
            }
            auto reaped = reap_direct(false);
            if (!reaped)
                return fail(reaped.error());
            ended = true;
        }
    }
    if (!reaped_result_)
        return fail("the process was already reaped");
    outcome.end = WaitEnd::Finished;
    outcome.status = reaped_result_->status;
    outcome.max_rss_kb = reaped_result_->max_rss_kb;
    return outcome;
}

Result<Launcher> Launcher::start(const std::filesystem::path& program)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return fail(os_error_text(errno));
    Launcher launcher;
    launcher.socket_ = Fd(pair[0]);
    auto theirs = raised(Fd(pair[1]));
    if (!theirs)
        return fail(theirs.error());

    SpawnActions sa;
    posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&sa.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&sa.actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&sa.actions, theirs->get(), launcher_socket_fd);
    posix_spawn_file_actions_addclosefrom_np(&sa.actions, launcher_socket_fd + 1);
    // A session of its own from its first instruction: a Ctrl+C or a hang-up
    // meant for us reaches it only through us, once we can end its run.
    posix_spawnattr_setflags(&sa.attr, default_signals(sa.attr) | POSIX_SPAWN_SETSID);
    std::string name = "veltrin_launcher";
    std::string mode = run_isolation(program) == RunIsolation::PidNamespace ? launcher_mode_pid_namespace
                                                                             : launcher_mode_process_tree;
    char* argv[] = {name.data(), mode.data(), nullptr};
    const StartGuard starting;
    const int rc = ::posix_spawn(&launcher.pid_, program.c_str(), &sa.actions, &sa.attr, argv, environ);
    if (rc != 0) {
        launcher.pid_ = -1;
        return fail(os_error_text(rc));
    }
    auto owned = own_child(launcher.pid_, Ending::Launcher);
    auto pidfd = owned ? open_pidfd(launcher.pid_) : Result<Fd>(fail(owned.error()));
    if (!pidfd) {
        ::kill(launcher.pid_, SIGKILL);
        // Killed before it could serve: it ends at once.
        while (::waitpid(launcher.pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        release_child(launcher.pid_);
        launcher.pid_ = -1;
        return fail(pidfd.error());
    }
    launcher.pidfd_ = std::move(*pidfd);
    return launcher;
}

Launcher::Launcher(Launcher&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::move(o.pidfd_)),
      socket_(std::move(o.socket_)),
      busy_(std::exchange(o.busy_, false)),
      lost_(std::move(o.lost_))
{
}

Launcher& Launcher::operator=(Launcher&& o) noexcept
{
    if (this != &o) {
        this->~Launcher();
        new (this) Launcher(std::move(o));
    }
    return *this;
}

Launcher::~Launcher()
{
    if (pid_ <= 0)
        return;
    // The end of the socket ends the launcher, and with it any program it still runs.
    if (auto ended = end_service(false); !ended.report.empty())
        std::fprintf(stderr, "%s\n", ended.report.c_str());
}

Launcher::Ended Launcher::end_service(bool lost)
{
    Ended out;
    socket_.reset();
    if (pid_ <= 0)
        return out;
    // Until it is reaped, its pid and its session's id are its own: what is
    // left in the session is ended before the reap, never after.
    bool killed = false;
    bool ended = ends_within(pidfd_, k_end_bound);
    if (!ended) {
        ::kill(pid_, SIGKILL);
        killed = true;
        ended = ends_within(pidfd_, k_end_bound);
    }
    if (!ended) {
        abandon_child(pid_);
        out.report = fmt::format("the launcher {} did not end within {} s, nor once killed; it is left to end by itself",
                                 pid_, k_end_bound.count() / 1000);
    } else {
        const int left = lost || killed ? end_session_left(pid_) : 0;
        if (left > 0)
            out.report = fmt::format("{} of the processes its runs left could not be ended within {} s; they are left "
                                     "to end by themselves",
                                     left, k_session_end_ms / 1000);
        reaping_child(pid_);
        int status = 0;
        pid_t r;
        do
            r = ::wait4(pid_, &status, WNOHANG, nullptr);
        while (r < 0 && errno == EINTR);
        if (r == pid_)
            out.status = status;
        release_child(pid_);
    }
    pid_ = -1;
    pidfd_.reset();
    return out;
}

void Launcher::silenced()
{
    if (pid_ > 0)
        ::kill(pid_, SIGKILL);
}

bool Launcher::running()
{
    if (!lost_.empty())
        return false;
    pollfd end{socket_.get(), 0, 0};
    if (::poll(&end, 1, 0) > 0 && (end.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        (void)lost();
        return false;
    }
    return true;
}

std::string Launcher::lost()
{
    if (!lost_.empty())
        return lost_;
    // Closing our end first (in end_service) makes sure a launcher that only
    // broke the protocol ends too.
    const auto ended = end_service(true);
    lost_ = ended.status ? fmt::format("the launcher ended unexpectedly ({})", exit_status_text(ExitStatus{*ended.status}))
                         : std::string("the launcher ended unexpectedly");
    if (!ended.report.empty())
        lost_ += fmt::format("; {}", ended.report);
    return lost_;
}

RunIsolation run_isolation(const std::filesystem::path& launcher)
{
    static const RunIsolation found = [&] {
        const char* forced = std::getenv("VELTRIN_RUN_ISOLATION");
        if (forced && std::string_view(forced) == launcher_mode_process_tree)
            return RunIsolation::ProcessTree;
        auto probe = run_captured({.program = launcher.string(), .args = {launcher_mode_probe}, .stdin_mode = Stdin::Null});
        return probe && probe->status.success() ? RunIsolation::PidNamespace : RunIsolation::ProcessTree;
    }();
    return found;
}

std::string_view run_isolation_text(RunIsolation isolation)
{
    return isolation == RunIsolation::PidNamespace
               ? "runs end with a PID namespace of their own"
               : "PID namespaces refused here: runs end by a walk of the launcher's process tree";
}

Result<Captured> run_captured(SpawnOptions options, std::size_t output_limit)
{
    options.capture = Capture::Yes;
    auto process = Process::spawn(options);
    if (!process)
        return fail(process.error());
    auto outcome = process->wait({.output_limit = output_limit});
    if (!outcome)
        return fail(outcome.error());
    if (outcome->end == WaitEnd::StartFailed)
        return fail(std::move(outcome->start_error));
    // Whatever it left running ends here too.
    auto reaped = process->kill_and_reap();
    if (!reaped)
        return fail(reaped.error());
    return Captured{reaped->status, std::move(outcome->out), std::move(outcome->err),
                    outcome->end == WaitEnd::OutputLimit};
}
