#include "process/process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "process/child_io.hpp"
#include "process/os_error.hpp"
#include "process/proc_stat.h"
#include "process/start_bounds.h"
#include "process/start_guard.hpp"

extern char** environ;

namespace {

std::uint64_t cpu_ms_of(const rusage& usage)
{
    const auto us = [](const timeval& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(t.tv_usec);
    };
    return (us(usage.ru_utime) + us(usage.ru_stime)) / 1000;
}

// What a direct child does between its start and its exec, all prepared
// beforehand: it runs in our memory, on a stack of its own, while this thread
// waits for its exec (CLONE_VFORK), so it makes plain system calls only.
struct DirectStart {
    int streams[3] = {-1, -1, -1}; // moved onto 0, 1 and 2; -1 keeps ours
    const char* cwd = nullptr;
    bool own_group = false;
    std::uint64_t address_space_max = 0;
    std::uint32_t cpu_seconds_max = 0;
    std::int32_t priority = start_priority_normal;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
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

// Ours, with the given "NAME=value" entries in place of ours of those names.
std::vector<std::string> environment_with(const std::vector<std::string>& given)
{
    std::vector<std::string> env = given;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text = *entry;
        const auto name = text.substr(0, text.find('=') + 1);
        if (std::none_of(given.begin(), given.end(), [&](const std::string& g) { return g.starts_with(name); }))
            env.emplace_back(text);
    }
    return env;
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
    if (const int error = apply_start_bounds(start.address_space_max, start.cpu_seconds_max, start.priority);
        error != 0)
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
    // execve, not execvpe: a file that is no program (a Windows build, say) is
    // an error of its own, never handed to the shell as a script. A folder
    // that refuses the program is told only when no later one has it.
    // The error is set only once no exec took: this memory is the parent's.
    bool refused = false;
    for (auto candidate = start.candidates; *candidate; ++candidate) {
        ::execve(*candidate, start.argv, start.envp);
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
    const bool own_group = options.group == Group::Own;
    DirectStart start;
    start.own_group = own_group;
    start.address_space_max = options.address_space_limit;
    start.cpu_seconds_max = options.cpu_time_limit_s;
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
    // Only a start that changes the environment pays for a copy of it.
    std::vector<std::string> env;
    std::vector<char*> envp;
    if (!options.env.empty()) {
        env = environment_with(options.env);
        for (auto& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
    start.envp = envp.empty() ? environ : envp.data();

    const StartGuard starting;
    auto started = start_direct(start);
    for (auto& end : child_ends)
        end.reset();
    if (!started)
        return fail(started.error());
    const pid_t pid = *started;
    auto owned = own_child(pid, own_group ? Ending::Group : Ending::Alone);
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
    p.child_ = Direct{.pid = pid, .own_group = own_group};
    p.pidfd_ = std::move(*pidfd);
    return p;
}

Process::Process(Process&& o) noexcept
    : child_(std::exchange(o.child_, Direct{})),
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
    const auto* direct = std::get_if<Direct>(&child_);
    if (direct ? direct->pid > 0 && !direct->reaped : std::get<Served>(child_).stage != Stage::Cleared)
        (void)kill_and_reap();
}

bool Process::program_reaped() const
{
    if (const auto* direct = std::get_if<Direct>(&child_))
        return direct->reaped;
    return std::get<Served>(child_).stage >= Stage::Ended;
}

Result<Reaped> Process::reap_direct(Direct& child, bool kill_first)
{
    // Until the child is reaped its pid, and so its group id, is nobody else's.
    if (child.own_group)
        ::kill(-child.pid, SIGKILL);
    else if (kill_first)
        ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    if (!ends_within(pidfd_, k_end_bound)) {
        abandon_child(child.pid);
        child.reaped = true;
        return fail(fmt::format("the process {} did not end within {} s of its kill; it is left to end by itself",
                                child.pid, k_end_bound.count() / 1000));
    }
    reaping_child(child.pid);
    int status = 0;
    rusage usage{};
    pid_t r;
    do
        r = ::wait4(child.pid, &status, WNOHANG, &usage);
    while (r < 0 && errno == EINTR);
    if (r <= 0)
        return fail(os_error_text(r < 0 ? errno : ECHILD));
    release_child(child.pid);
    child.reaped = true;
    reaped_result_ = Reaped{ExitStatus{status}, static_cast<std::uint64_t>(usage.ru_maxrss), cpu_ms_of(usage)};
    return *reaped_result_;
}

Result<Reaped> Process::kill_and_reap()
{
    if (auto* served = std::get_if<Served>(&child_); served && served->stage != Stage::Cleared)
        return reap_served(*served, true);
    if (program_reaped()) {
        if (reaped_result_)
            return *reaped_result_;
        return fail("the process was already reaped");
    }
    auto& direct = std::get<Direct>(child_);
    if (direct.pid <= 0)
        return fail("no process");
    return reap_direct(direct, true);
}

Result<WaitOutcome> Process::wait(const WaitOptions& options)
{
    WaitOutcome outcome;
    auto* served = std::get_if<Served>(&child_);
    // What a read of the launcher's reports ends the wait with, if anything:
    // a failed start, or the wait's own error.
    auto stopped_by = [&](const Result<void>& heard) -> std::optional<Result<WaitOutcome>> {
        if (served && !served->start_error.empty()) {
            outcome.end = WaitEnd::StartFailed;
            outcome.start_error = served->start_error;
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

    bool ended = program_reaped();
    auto next_check = std::chrono::steady_clock::now() + options.check_every;
    for (;;) {
        if (ended && !stdout_.valid() && !stderr_.valid())
            break;
        // The deadline is the poll's own timeout, taken afresh each time from
        // the one fixed point; a check to come may wake it earlier.
        timespec left{};
        auto now = std::chrono::steady_clock::now();
        if (options.stop_when && now >= next_check) {
            const bool stop = options.stop_when();
            // The check may have taken a report of the launcher.
            if (auto stopped = stopped_by({}))
                return *stopped;
            ended = program_reaped();
            if (stop) {
                outcome.end = WaitEnd::Stopped;
                return outcome;
            }
            // The next check counts from the end of this one, and one that
            // took long (a walk of thousands of processes) waits a few times
            // as long: the wait keeps reading, and meets its deadline and
            // limit, and the checks take a share of a processor at most.
            const auto checked = std::chrono::steady_clock::now();
            next_check = checked + std::max<std::chrono::steady_clock::duration>(options.check_every,
                                                                                  3 * (checked - now));
            now = checked;
            if (ended && !stdout_.valid() && !stderr_.valid())
                break;
        }
        std::optional<std::chrono::steady_clock::time_point> wake = options.deadline;
        if (options.stop_when && (!wake || next_check < *wake))
            wake = next_check;
        if (options.deadline) {
            const auto rest = *options.deadline - now;
            if (rest <= rest.zero()) {
                // However short the limit, a program that never started did
                // not run past it. The launcher reports the exec as soon as it
                // is done or failed, so this read does not wait for the program.
                if (served)
                    if (auto stopped = stopped_by(read_until(*served, Stage::Started)))
                        return *stopped;
                outcome.end = WaitEnd::DeadlinePassed;
                return outcome;
            }
        }
        if (wake) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - now).count();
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
        if (!ended && served) {
            i_exit = n;
            const short events = !stdout_.valid() && !stderr_.valid() ? POLLIN : 0;
            fds[n++] = {served->launcher->socket_.get(), events, 0};
        } else if (!ended) {
            i_exit = n;
            fds[n++] = {pidfd_.get(), POLLIN, 0};
        }
        if (::ppoll(fds, static_cast<nfds_t>(n), wake ? &left : nullptr, nullptr) < 0) {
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
            if (served) {
                // One report at a time: the socket is readable, so this does not wait.
                if (auto stopped = stopped_by(next_report(*served)))
                    return *stopped;
                ended = program_reaped();
                continue;
            }
            auto reaped = reap_direct(std::get<Direct>(child_), false);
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

std::uint64_t Process::tree_cpu_ms()
{
    auto* served = std::get_if<Served>(&child_);
    if (served && served->stage == Stage::Asked && !read_until(*served, Stage::Asked))
        return 0;
    if (program_reaped())
        return 0;
    pid_t pid = -1;
    if (const auto* direct = std::get_if<Direct>(&child_)) {
        pid = direct->pid;
    } else if (pidfd_.valid()) {
        // Through the launcher, perhaps from a namespace of its own: the
        // pidfd tells the pid as this process sees it.
        char path[64];
        proc_path(path, static_cast<int>(::getpid()), "fdinfo/");
        *proc_put_decimal(path + std::strlen(path), static_cast<unsigned>(pidfd_.get())) = '\0';
        char text[1024];
        if (proc_read_text(path, text, sizeof text) > 0)
            if (const char* at = std::strstr(text, "\nPid:\t"))
                pid = static_cast<pid_t>(std::atoi(at + 6));
    }
    if (pid <= 0)
        return 0;
    static const long ticks = std::max(::sysconf(_SC_CLK_TCK), 1L);
    // Room for far more processes than any compile makes; one that makes
    // more is still held by each process's own limit.
    constexpr int k_room = 2 * k_tree_watched_most;
    const auto room = std::make_unique_for_overwrite<int[]>(k_room);
    return proc_tree_cpu_ticks(static_cast<int>(pid), room.get(), k_room) * 1000 / static_cast<std::uint64_t>(ticks);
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
