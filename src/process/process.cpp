#include "process/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "process/launcher_protocol.h"
#include "process/os_error.hpp"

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

Result<Fd> open_pidfd(pid_t pid)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return fail(os_error_text(errno));
    return Fd(fd);
}

bool read_report(int fd, launcher_report& report)
{
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(&report);
    while (got < sizeof report) {
        const ssize_t n = ::read(fd, bytes + got, sizeof report - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

pid_t wait_child(pid_t pid, int& status, rusage* usage)
{
    pid_t r;
    do
        r = ::wait4(pid, &status, 0, usage);
    while (r < 0 && errno == EINTR);
    return r;
}

constexpr std::size_t k_read_chunk = 64 * 1024;

// Appends what one read gives; false at the end of the stream.
Result<bool> read_some(int fd, std::string& into)
{
    const std::size_t old = into.size();
    into.resize(old + k_read_chunk);
    ssize_t n;
    do
        n = ::read(fd, into.data() + old, k_read_chunk);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        into.resize(old);
        return fail(os_error_text(errno));
    }
    into.resize(old + static_cast<std::size_t>(n));
    return n > 0;
}

} // namespace

Result<Process> Process::spawn(const SpawnOptions& options)
{
    Process p;
    p.launched_ = options.launcher.has_value();
    p.own_group_ = !p.launched_ && options.group == Group::Own;
    SpawnActions sa;
    std::vector<Fd> child_ends; // closed here once the child has them

    auto give = [&](Fd end, int target) -> Result<void> {
        auto high = raised(std::move(end));
        if (!high)
            return fail(high.error());
        posix_spawn_file_actions_adddup2(&sa.actions, high->get(), target);
        child_ends.push_back(std::move(*high));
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
        posix_spawn_file_actions_addopen(&sa.actions, 0, "/dev/null", O_RDONLY, 0);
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
    if (p.launched_) {
        auto report = Pipe::make();
        auto control = Pipe::make();
        if (!report)
            return fail(report.error());
        if (!control)
            return fail(control.error());
        p.report_ = std::move(report->read);
        p.control_ = std::move(control->write);
        if (auto r = give(std::move(report->write), launcher_report_fd); !r)
            return fail(r.error());
        if (auto r = give(std::move(control->read), launcher_control_fd); !r)
            return fail(r.error());
    }
    posix_spawn_file_actions_addclosefrom_np(&sa.actions, p.launched_ ? launcher_control_fd + 1 : 3);
    if (options.cwd)
        posix_spawn_file_actions_addchdir_np(&sa.actions, options.cwd->c_str());

    // The child starts with no blocked and no ignored signals, whatever this
    // thread or process has set (a writer may block SIGPIPE, say).
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&sa.attr, &none);
    posix_spawnattr_setsigdefault(&sa.attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (p.own_group_) {
        posix_spawnattr_setpgroup(&sa.attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&sa.attr, flags);

    std::vector<std::string> words;
    if (p.launched_)
        words.push_back("veltrin_launcher");
    words.push_back(options.program);
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = p.launched_
        ? ::posix_spawn(&pid, options.launcher->c_str(), &sa.actions, &sa.attr, argv.data(), environ)
        : ::posix_spawnp(&pid, options.program.c_str(), &sa.actions, &sa.attr, argv.data(), environ);
    child_ends.clear();
    if (rc != 0)
        return fail(os_error_text(rc));
    p.child_pid_ = pid;

    auto pidfd = open_pidfd(pid);
    if (!pidfd) {
        ::kill(pid, SIGKILL);
        int status;
        wait_child(pid, status, nullptr);
        p.child_pid_ = -1;
        return fail(pidfd.error());
    }
    p.pidfd_ = std::move(*pidfd);

    if (!p.launched_) {
        p.program_pid_ = pid;
        return p;
    }
    return p;
}

Result<void> Process::read_start()
{
    if (start_known_)
        return {};
    start_known_ = true;
    launcher_report report{};
    if (read_report(report_.get(), report) && report.kind == launcher_started) {
        program_pid_ = report.value;
        return {};
    }
    int status = 0;
    wait_child(child_pid_, status, nullptr);
    reaped_ = true;
    control_.reset();
    report_.reset();
    if (report.kind == launcher_exec_failed)
        start_error_ = os_error_text(report.value);
    else
        start_error_ = fmt::format("the launcher ended without starting the program ({})",
                                   exit_status_text(ExitStatus{status}));
    return fail(start_error_);
}

pid_t Process::pid()
{
    if (launched_ && !start_known_)
        (void)read_start();
    return program_pid_;
}

Process::Process(Process&& o) noexcept
    : child_pid_(std::exchange(o.child_pid_, -1)),
      program_pid_(std::exchange(o.program_pid_, -1)),
      launched_(o.launched_),
      own_group_(o.own_group_),
      reaped_(o.reaped_),
      start_known_(o.start_known_),
      start_error_(std::move(o.start_error_)),
      reaped_result_(std::move(o.reaped_result_)),
      pidfd_(std::move(o.pidfd_)),
      stdin_(std::move(o.stdin_)),
      stdout_(std::move(o.stdout_)),
      stderr_(std::move(o.stderr_)),
      report_(std::move(o.report_)),
      control_(std::move(o.control_))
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
    if (child_pid_ > 0 && !reaped_)
        (void)kill_and_reap();
}

Result<Reaped> Process::reap_direct(bool kill_first)
{
    // Until the child is reaped its pid, and so its group id, is nobody else's.
    if (own_group_)
        ::kill(-child_pid_, SIGKILL);
    else if (kill_first)
        ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    int status = 0;
    rusage usage{};
    if (wait_child(child_pid_, status, &usage) < 0)
        return fail(os_error_text(errno));
    reaped_ = true;
    reaped_result_ = Reaped{ExitStatus{status}, static_cast<std::uint64_t>(usage.ru_maxrss)};
    return *reaped_result_;
}

Result<Reaped> Process::reap_launched(bool kill_first)
{
    if (auto started = read_start(); !started)
        return fail(started.error());
    if (kill_first)
        control_.reset();
    launcher_report report{};
    const bool got = read_report(report_.get(), report) && report.kind == launcher_exited;
    int launcher_status = 0;
    const pid_t waited = wait_child(child_pid_, launcher_status, nullptr);
    const int wait_errno = errno;
    reaped_ = true;
    control_.reset();
    report_.reset();
    if (!got) {
        if (waited < 0)
            return fail(os_error_text(wait_errno));
        return fail(fmt::format("the launcher ended without a report ({})",
                                exit_status_text(ExitStatus{launcher_status})));
    }
    reaped_result_ = Reaped{ExitStatus{report.status}, static_cast<std::uint64_t>(report.max_rss_kb)};
    return *reaped_result_;
}

Result<Reaped> Process::kill_and_reap()
{
    if (reaped_) {
        if (reaped_result_)
            return *reaped_result_;
        return fail("the process was already reaped");
    }
    if (child_pid_ <= 0)
        return fail("no process");
    return launched_ ? reap_launched(true) : reap_direct(true);
}

Result<WaitOutcome> Process::wait(const WaitOptions& options)
{
    WaitOutcome outcome;
    if (!start_error_.empty()) {
        outcome.end = WaitEnd::StartFailed;
        outcome.start_error = start_error_;
        return outcome;
    }
    // Nobody feeds an input that was not taken: the program reads its end at once.
    stdin_.reset();

    Fd timer;
    if (options.deadline) {
        timer = Fd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
        if (!timer.valid())
            return fail(os_error_text(errno));
        // steady_clock is CLOCK_MONOTONIC; a zero time would disarm the timer.
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(options.deadline->time_since_epoch()).count();
        if (ns <= 0)
            ns = 1;
        itimerspec spec{};
        spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        if (::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &spec, nullptr) != 0)
            return fail(os_error_text(errno));
    }

    bool ended = reaped_;
    for (;;) {
        if (ended && !stdout_.valid() && !stderr_.valid())
            break;
        pollfd fds[4];
        int n = 0;
        int i_out = -1, i_err = -1, i_exit = -1, i_timer = -1;
        if (stdout_.valid()) {
            i_out = n;
            fds[n++] = {stdout_.get(), POLLIN, 0};
        }
        if (stderr_.valid()) {
            i_err = n;
            fds[n++] = {stderr_.get(), POLLIN, 0};
        }
        // The launcher's reports come when the program has ended, which also
        // closes its streams (the launcher ends its group with it); looking
        // only then spares a wake-up for the start report.
        if (!ended && (!launched_ || (!stdout_.valid() && !stderr_.valid()))) {
            i_exit = n;
            fds[n++] = {launched_ ? report_.get() : pidfd_.get(), POLLIN, 0};
        }
        if (timer.valid()) {
            i_timer = n;
            fds[n++] = {timer.get(), POLLIN, 0};
        }
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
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
            if (launched_ && !start_known_) {
                if (!read_start()) {
                    outcome.end = WaitEnd::StartFailed;
                    outcome.start_error = start_error_;
                    return outcome;
                }
                continue;
            }
            auto reaped = launched_ ? reap_launched(false) : reap_direct(false);
            if (!reaped)
                return fail(reaped.error());
            ended = true;
        }
        if (i_timer >= 0 && (fds[i_timer].revents & POLLIN)) {
            if (ended && !stdout_.valid() && !stderr_.valid())
                break;
            outcome.end = WaitEnd::DeadlinePassed;
            return outcome;
        }
    }
    if (!reaped_result_)
        return fail("the process was already reaped");
    outcome.end = WaitEnd::Finished;
    outcome.status = reaped_result_->status;
    outcome.max_rss_kb = reaped_result_->max_rss_kb;
    return outcome;
}

Result<Captured> run_captured(SpawnOptions options)
{
    options.capture = Capture::Yes;
    auto process = Process::spawn(options);
    if (!process)
        return fail(process.error());
    auto outcome = process->wait();
    if (!outcome)
        return fail(outcome.error());
    return Captured{outcome->status, std::move(outcome->out), std::move(outcome->err)};
}
