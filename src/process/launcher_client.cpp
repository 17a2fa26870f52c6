#include "process/launcher_client.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "process/child_io.hpp"
#include "process/launcher_protocol.h"
#include "process/os_error.hpp"
#include "process/process.hpp"
#include "process/run_guard.hpp"
#include "process/start_bounds.h"
#include "process/start_guard.hpp"

extern char** environ;

namespace {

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

} // namespace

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
    for (const auto* list : {&options.args, &options.env})
        for (const auto& word : *list) {
            words += word;
            words += '\0';
        }
    if (words.size() > launcher_words_max || options.args.size() + options.env.size() + 2 > launcher_argv_max)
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
        .address_space_max = options.address_space_limit,
        .cpu_seconds_max = options.cpu_time_limit_s,
        .env_count = static_cast<std::uint32_t>(options.env.size())};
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
    p.child_ = Served{.launcher = &launcher};
    return p;
}

// Reads the next report, within the launcher's patience, and takes it in.
// A report that does not fit the program's stage breaks the protocol.
Result<void> Process::next_report(Served& served)
{
    launcher_report report{};
    Fd rights;
    const Heard heard = read_report(served.launcher->socket_.get(), report, rights, k_launcher_patience);
    if (heard == Heard::Silent)
        served.launcher->silenced();
    if (heard != Heard::Report)
        return launcher_lost(served);
    // Once its end is told and nothing else is asked, nothing of the run is left.
    auto ended = [&](bool nothing_left) {
        served.stage = nothing_left && !served.end_asked ? Stage::Cleared : Stage::Ended;
        if (served.stage == Stage::Cleared)
            served.launcher->busy_ = false;
    };
    switch (report.kind) {
    case launcher_started:
        if (served.stage != Stage::Asked)
            break;
        served.stage = report.status == 1 ? Stage::Running : Stage::Started;
        pidfd_ = std::move(rights);
        served.group = report.value > 0 ? report.value : -1;
        return {};
    case launcher_running:
        if (served.stage != Stage::Started)
            break;
        served.stage = Stage::Running;
        return {};
    case launcher_exec_failed:
        if (served.stage != Stage::Asked && served.stage != Stage::Started)
            break;
        served.group = -1;
        pidfd_.reset();
        ended(true);
        served.start_error = os_error_text(report.value);
        return {};
    case launcher_exited:
        if (served.stage != Stage::Running)
            break;
        ended(report.value == 1);
        reaped_result_ = Reaped{ExitStatus{report.status}, static_cast<std::uint64_t>(report.max_rss_kb),
                                static_cast<std::uint64_t>(std::max(report.cpu_ms, 0))};
        return {};
    case launcher_ended:
        if (!served.end_asked || served.stage != Stage::Ended)
            break;
        served.end_asked = false;
        ended(true);
        return {};
    default:
        break;
    }
    return launcher_lost(served);
}

// Reads reports until the program is past `stage`: the start report comes
// before any of the program's code runs, the exec's once that is done.
Result<void> Process::read_until(Served& served, Stage stage)
{
    while (served.stage <= stage)
        if (auto heard = next_report(served); !heard)
            return heard;
    if (!served.start_error.empty())
        return fail(served.start_error);
    return {};
}

// The launcher ended (or broke its protocol) before it reported the end of
// the program. In a namespace the program went with it; otherwise the
// program, held by its pidfd, is ended with its group from here, and what
// else its run left is ended once the launcher is reaped.
Result<void> Process::launcher_lost(Served& served)
{
    const bool started = served.stage != Stage::Asked;
    served.stage = Stage::Cleared;
    served.end_asked = false;
    served.launcher->busy_ = false;
    if (pidfd_.valid()) {
        pollfd alive{pidfd_.get(), POLLIN, 0};
        // While the leader lives its group id is nobody else's.
        if (::poll(&alive, 1, 0) == 0 && served.group > 0)
            ::kill(-served.group, SIGKILL);
        ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    }
    auto text = served.launcher->lost();
    // Before any report the program never ran: that is a failed start.
    if (!started)
        served.start_error = text;
    return fail(std::move(text));
}

Result<Reaped> Process::reap_served(Served& served, bool end_all)
{
    if (auto started = read_until(served, Stage::Asked); !started)
        return fail(started.error());
    if (end_all && served.stage != Stage::Cleared && !served.end_asked) {
        // A launcher that is gone shows on the read below.
        const launcher_request request{
            .kind = launcher_end, .priority = 0, .address_space_max = 0, .cpu_seconds_max = 0, .env_count = 0};
        (void)::send(served.launcher->socket_.get(), &request, sizeof request, MSG_NOSIGNAL);
        served.end_asked = true;
    }
    while (served.stage != Stage::Cleared && (served.stage != Stage::Ended || served.end_asked))
        if (auto heard = next_report(served); !heard)
            return fail(heard.error());
    if (!served.start_error.empty())
        return fail(served.start_error);
    return *reaped_result_;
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
        const int left = lost || killed ? end_lost_session(pid_) : 0;
        if (left > 0)
            out.report = fmt::format("{} of the processes its runs left could not be ended within {} s; they are left "
                                     "to end by themselves",
                                     left, k_lost_session_bound.count() / 1000);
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
