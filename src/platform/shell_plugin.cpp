#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/app_protocol.hpp"
#include "process/proc_stat.h"
#include "process/process.hpp"
#include "process/start_guard.hpp"
#include "platform/shell_plugin.hpp"
#include "records/utf8.hpp"

extern char** environ;

namespace {

std::string os_error(int code)
{
    return fmt::format("{} (os error {})", std::strerror(code), code);
}

// Splits off a trailing incomplete UTF-8 sequence so that a read that ends
// inside a character does not turn it into replacement characters.
std::string take_complete_utf8(std::string& pending)
{
    std::size_t cut = pending.size();
    for (std::size_t back = 1; back <= 3 && back <= pending.size(); ++back) {
        unsigned char c = static_cast<unsigned char>(pending[pending.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (need > back)
            cut = pending.size() - back;
        break;
    }
    std::string out = decode_utf8_lossy(std::string_view(pending).substr(0, cut));
    pending.erase(0, cut);
    return out;
}

std::string channel_message(std::string_view event, const nlohmann::json& payload)
{
    return nlohmann::json{{"event", event}, {"payload", payload}}.dump(-1, ' ', false,
        nlohmann::json::error_handler_t::replace);
}

nlohmann::json exit_payload(int status)
{
    nlohmann::json p;
    p["code"] = WIFEXITED(status) ? nlohmann::json(WEXITSTATUS(status)) : nlohmann::json(nullptr);
    p["signal"] = WIFSIGNALED(status) ? nlohmann::json(WTERMSIG(status)) : nlohmann::json(nullptr);
    return p;
}

struct Argv {
    std::vector<std::string> strings;
    std::vector<char*> pointers;
    explicit Argv(std::vector<std::string> items) : strings(std::move(items))
    {
        for (auto& s : strings)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
};

Argv child_environment(bool terminal)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view item = *e;
        if (terminal && (item.starts_with("PS1=") || item.starts_with("TERM=")))
            continue;
        env.emplace_back(item);
    }
    if (terminal) {
        env.emplace_back("PS1=$ ");
        env.emplace_back("TERM=xterm-256color");
    }
    return Argv(std::move(env));
}

// A child starts as the process module starts programs: every signal at its
// default (this program ignores SIGPIPE) and none blocked, and nothing of ours
// open but the three standard streams. Only async-signal-safe calls: this runs
// between fork and exec. Descriptors from 3 up close at exec, so a pipe that
// reports an exec failure still works until then.
void reset_child_state()
{
    // The kernel's own call: the C library refuses the signals it keeps for
    // itself, and those may come ignored from whoever started us.
    struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        unsigned long mask;
    } dfl = {SIG_DFL, 0, nullptr, 0};
    for (int signal = 1; signal < NSIG; ++signal)
        syscall(SYS_rt_sigaction, signal, &dfl, nullptr, sizeof dfl.mask);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        long limit = sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

// Ends the child and its process group. The child may not lead its group yet
// (it sets it up itself, right after the fork), so it is also named alone.
void kill_group(std::int64_t pid)
{
    ::kill(-static_cast<pid_t>(pid), SIGKILL);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

struct Started {
    pid_t pid = -1;
    int input = -1;  // pty master or stdin write end
    int output = -1; // pty master (dup) or stdout read end
    int error = -1;  // stderr read end, -1 for a terminal
};

Result<Started> start(const Launch& launch)
{
    Argv argv(launch.argv);
    Argv envp = child_environment(launch.terminal);
    Started s;
    if (launch.terminal) {
        int master = -1;
        struct winsize size = {.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
        const StartGuard starting;
        pid_t pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid < 0)
            return fail(os_error(errno));
        if (pid == 0) {
            reset_child_state();
            execvpe(argv.pointers[0], argv.pointers.data(), envp.pointers.data());
            _exit(127);
        }
        if (auto owned = own_child(pid, Ending::Session); !owned) {
            kill_group(pid);
            waitpid(pid, nullptr, 0);
            close(master);
            return fail(owned.error());
        }
        fcntl(master, F_SETFD, FD_CLOEXEC);
        s.pid = pid;
        s.input = master;
        s.output = dup(master);
        fcntl(s.output, F_SETFD, FD_CLOEXEC);
        return s;
    }
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return fail(os_error(errno));
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        int e = errno;
        close(in[0]), close(in[1]);
        return fail(os_error(e));
    }
    // Reports an exec failure to the parent through a close-on-exec pipe.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        int e = errno;
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        return fail(os_error(e));
    }
    const StartGuard starting;
    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], report[0], report[1]})
            close(fd);
        return fail(os_error(e));
    }
    if (pid == 0) {
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        reset_child_state();
        execvpe(argv.pointers[0], argv.pointers.data(), envp.pointers.data());
        int e = errno;
        (void)!write(report[1], &e, sizeof e);
        _exit(127);
    }
    close(in[0]), close(out[1]), close(err[1]), close(report[1]);
    if (auto owned = own_child(pid, Ending::Group); !owned) {
        kill_group(pid);
        waitpid(pid, nullptr, 0);
        close(in[1]), close(out[0]), close(err[0]), close(report[0]);
        return fail(owned.error());
    }
    int child_errno = 0;
    ssize_t n = read(report[0], &child_errno, sizeof child_errno);
    close(report[0]);
    if (n == sizeof child_errno) {
        reaping_child(pid);
        waitpid(pid, nullptr, 0);
        release_child(pid);
        close(in[1]), close(out[0]), close(err[0]);
        return fail(os_error(child_errno));
    }
    s.pid = pid;
    s.input = in[1];
    s.output = out[0];
    s.error = err[0];
    return s;
}

// The input side of a pumped child: `wake` becomes readable when input is
// queued; `wants` says whether some waits, `write` sends what the child takes.
struct InputSide {
    int fd = -1;
    int wake = -1;
    std::function<bool()> wants;
    std::function<void()> write;
};

// Reads both streams until they close; `sink` gets (is_stderr, bytes). With an
// input side, queued input is written whenever the child can take it.
template <class Sink>
void pump(int out, int err, Sink&& sink, InputSide* input = nullptr)
{
    int open[2] = {out, err};
    char buffer[8192];
    while (open[0] >= 0 || open[1] >= 0) {
        std::vector<pollfd> fds;
        for (int fd : open)
            if (fd >= 0)
                fds.push_back({fd, POLLIN, 0});
        if (input) {
            fds.push_back({input->wake, POLLIN, 0});
            if (input->wants())
                fds.push_back({input->fd, POLLOUT, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (auto& p : fds) {
            if (p.revents == 0)
                continue;
            if (input && p.fd == input->wake && p.events == POLLIN) {
                std::uint64_t count;
                (void)!read(input->wake, &count, sizeof count);
            } else if (input && p.events == POLLOUT) {
                input->write();
            } else {
                ssize_t n = read(p.fd, buffer, sizeof buffer);
                if (n > 0)
                    sink(p.fd == err, std::string(buffer, static_cast<std::size_t>(n)));
                else if (!(n < 0 && (errno == EINTR || errno == EAGAIN)))
                    for (int& fd : open)
                        if (fd == p.fd)
                            fd = -1;
            }
        }
    }
}

// Sends `signal` to every process of the session that `done` does not hold
// yet; answers whether any was found.
bool signal_session(pid_t session, int signal, std::set<std::pair<pid_t, unsigned long long>>& done)
{
    bool found = false;
    const bool read = each_in_session(session, Zombies::Skip, [&](const proc_member& m) {
        if (done.insert({m.pid, m.stat.start_time}).second) {
            syscall(SYS_pidfd_send_signal, m.pidfd, signal, nullptr, 0);
            found = true;
        }
        return true;
    });
    return read && found;
}

// Ends a terminal's shell as closing its terminal would, and what it left
// behind too: the whole session is hung up first, so the shell hangs up its
// jobs, each in a group of its own, then everything still in the session is
// killed. A killed process forks no more, so the passes end once one finds
// nothing new.
void end_session(pid_t session)
{
    std::set<std::pair<pid_t, unsigned long long>> hung_up;
    signal_session(session, SIGHUP, hung_up);
    std::set<std::pair<pid_t, unsigned long long>> continued;
    signal_session(session, SIGCONT, continued); // a stopped job takes its hang-up only when it runs
    std::set<std::pair<pid_t, unsigned long long>> killed;
    while (signal_session(session, SIGKILL, killed)) {
    }
}

// Waits for the child to end without reaping it, so its id cannot go to a new
// child before it has left our table.
void wait_end(pid_t pid)
{
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

int wait_child(pid_t pid)
{
    reaping_child(pid);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    release_child(pid);
    return status;
}

} // namespace

std::string login_shell()
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_shell
        && *found->pw_shell)
        return found->pw_shell;
    return "/bin/bash";
}

Launch launch_for(const ScopedProgram& program, ShellMode mode)
{
    if (program.cmd == "cmd") {
        std::string shell = login_shell();
        if (mode == ShellMode::Spawn) {
            // The console switches ("/Q", "/K", "prompt  ") have no meaning here; the
            // prompt is set through the environment instead, so rc files stay out.
            std::vector<std::string> argv = {shell};
            if (shell.ends_with("/bash"))
                argv.insert(argv.end(), {"--noprofile", "--norc"});
            argv.push_back("-i");
            return {.argv = argv, .terminal = true};
        }
        std::vector<std::string> argv = {shell};
        for (std::size_t i = 0; i < program.args.size(); ++i) {
            auto& a = program.args[i];
            if ((a == "/C" || a == "/c" || a == "/K" || a == "/k") && i + 1 < program.args.size()) {
                argv.push_back("-c");
                argv.push_back(program.args[++i]);
            } else if (!a.starts_with("/")) {
                argv.push_back(a);
            }
        }
        return {.argv = argv, .terminal = false};
    }
    if (program.cmd == "powershell") {
        std::vector<std::string> argv = {"/bin/sh"};
        for (std::size_t i = 0; i < program.args.size(); ++i) {
            auto& a = program.args[i];
            if (a == "-NoProfile")
                continue;
            argv.push_back(a == "-Command" ? "-c" : a);
        }
        return {.argv = argv, .terminal = false};
    }
    std::vector<std::string> argv = {program.cmd};
    argv.insert(argv.end(), program.args.begin(), program.args.end());
    return {.argv = argv, .terminal = false};
}

ShellPlugin::~ShellPlugin()
{
    // The readers end once their children have; the pool then joins them.
    std::lock_guard lock(mutex_);
    for (auto& [pid, child] : children_)
        end_child(pid, child);
}

void ShellPlugin::end_child(std::int64_t pid, const Child& child)
{
    if (child.terminal)
        end_session(static_cast<pid_t>(pid));
    kill_group(pid);
}

bool ShellPlugin::flush_input(Child& child)
{
    while (!child.pending.empty()) {
        ssize_t n = write(child.input_fd, child.pending.data(), child.pending.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        if (n < 0)
            return false;
        child.pending.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t ShellPlugin::children() const
{
    std::lock_guard lock(mutex_);
    return children_.size();
}

std::size_t ShellPlugin::threads()
{
    return threads_.thread_count();
}

Result<std::string> ShellPlugin::spawn(const ScopedProgram& program, std::shared_ptr<Page> page, std::uint64_t channel)
{
    Launch launch = launch_for(program, ShellMode::Spawn);
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0)
        return fail(os_error(errno));
    auto started = start(launch);
    if (!started) {
        close(wake);
        return fail(started.error());
    }
    Started s = *started;
    // Writes never wait for the child; what it does not take stays queued.
    fcntl(s.input, F_SETFL, fcntl(s.input, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard lock(mutex_);
        children_[s.pid] = {.owner = page.get(), .input_fd = s.input, .wake_fd = wake, .pending = {},
            .terminal = launch.terminal};
    }
    // What follows the child's end, whether the reader saw it or could never run.
    auto finish = [this, s, wake, page, channel] {
        close(s.output);
        if (s.error >= 0)
            close(s.error);
        wait_end(s.pid);
        {
            std::lock_guard lock(mutex_);
            children_.erase(s.pid);
            close(s.input);
            close(wake);
        }
        int status = wait_child(s.pid);
        page->run_callback(channel, channel_message("Terminated", exit_payload(status)));
    };
    auto never_read = [this, s, finish](std::string reason) {
        log_.log(LogLevel::Error, "veltrin_platform::shell", fmt::format("ending {}: {}", s.pid, reason));
        {
            std::lock_guard lock(mutex_);
            if (auto it = children_.find(s.pid); it != children_.end())
                end_child(s.pid, it->second);
        }
        finish();
    };
    threads_.post([this, s, wake, page, channel, finish] {
        InputSide input{.fd = s.input, .wake = wake,
            .wants = [&] {
                std::lock_guard lock(mutex_);
                auto it = children_.find(s.pid);
                return it != children_.end() && !it->second.pending.empty();
            },
            .write = [&] {
                std::lock_guard lock(mutex_);
                auto it = children_.find(s.pid);
                if (it != children_.end() && !flush_input(it->second))
                    it->second.pending.clear(); // the child's input is gone
            }};
        std::string pending_out, pending_err;
        pump(s.output, s.error, [&](bool is_err, std::string bytes) {
            std::string& pending = is_err ? pending_err : pending_out;
            pending += bytes;
            std::string text = take_complete_utf8(pending);
            if (!text.empty())
                page->run_callback(channel, channel_message(is_err ? "Stderr" : "Stdout", text));
        }, &input);
        finish();
    }, std::move(never_read));
    log_.log(LogLevel::Debug, "veltrin_platform::shell", fmt::format("spawned {} as {}", launch.argv[0], s.pid));
    return std::to_string(s.pid);
}

Result<std::string> ShellPlugin::stdin_write(std::int64_t pid, const std::string& bytes)
{
    std::lock_guard lock(mutex_);
    auto it = children_.find(pid);
    if (it == children_.end() || it->second.input_fd < 0)
        return fail(fmt::format("no child process with id {}", pid));
    Child& child = it->second;
    bool queued_before = !child.pending.empty();
    child.pending += bytes;
    if (queued_before)
        return std::string("null"); // the reader is already waiting to write the rest
    if (!flush_input(child)) {
        int e = errno;
        child.pending.clear();
        return fail(os_error(e));
    }
    if (!child.pending.empty()) {
        std::uint64_t one = 1;
        (void)!write(child.wake_fd, &one, sizeof one);
    }
    return std::string("null");
}

Result<std::string> ShellPlugin::kill(std::int64_t pid)
{
    std::lock_guard lock(mutex_);
    auto it = children_.find(pid);
    if (it == children_.end() || it->second.input_fd < 0)
        return fail(fmt::format("no child process with id {}", pid));
    // The child leads its own process group, so everything it started goes too.
    end_child(pid, it->second);
    return std::string("null");
}

Result<std::string> ShellPlugin::resize(std::int64_t pid, unsigned short rows, unsigned short cols)
{
    std::lock_guard lock(mutex_);
    auto it = children_.find(pid);
    if (it == children_.end() || it->second.input_fd < 0)
        return fail(fmt::format("no child process with id {}", pid));
    if (!it->second.terminal)
        return fail(fmt::format("child process {} has no terminal", pid));
    struct winsize size = {.ws_row = rows, .ws_col = cols, .ws_xpixel = 0, .ws_ypixel = 0};
    if (ioctl(it->second.input_fd, TIOCSWINSZ, &size) != 0)
        return fail(os_error(errno));
    return std::string("null");
}

void ShellPlugin::end_page(const Page& page)
{
    std::lock_guard lock(mutex_);
    for (auto& [pid, child] : children_) {
        if (child.owner != &page)
            continue;
        end_child(pid, child);
        child.pending.clear();
    }
}

void ShellPlugin::execute(const ScopedProgram& program, const std::shared_ptr<Page>& page, Responder respond)
{
    Launch launch = launch_for(program, ShellMode::Execute);
    // Started here rather than on the thread, so a page that goes away right
    // after asking still finds its child to end.
    auto started = start(launch);
    if (!started) {
        respond(fail(started.error()));
        return;
    }
    Started s = *started;
    close(s.input);
    {
        std::lock_guard lock(mutex_);
        children_[s.pid] = {.owner = page.get(), .input_fd = -1, .wake_fd = -1, .pending = {}};
    }
    auto reap = [this, s] {
        close(s.output);
        close(s.error);
        wait_end(s.pid);
        {
            std::lock_guard lock(mutex_);
            children_.erase(s.pid);
        }
        return wait_child(s.pid);
    };
    auto answer = std::make_shared<Responder>(std::move(respond));
    threads_.post([s, reap, answer] {
        std::string out, err;
        pump(s.output, s.error, [&](bool is_err, std::string bytes) { (is_err ? err : out) += bytes; });
        nlohmann::json reply = exit_payload(reap());
        reply["stdout"] = decode_utf8_lossy(out);
        reply["stderr"] = decode_utf8_lossy(err);
        (*answer)(reply.dump());
    }, [s, reap, answer](std::string reason) {
        kill_group(s.pid);
        reap();
        (*answer)(fail(std::move(reason)));
    });
}
