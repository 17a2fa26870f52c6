#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/app_protocol.hpp"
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
        pid_t pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid < 0)
            return fail(os_error(errno));
        if (pid == 0) {
            execvpe(argv.pointers[0], argv.pointers.data(), envp.pointers.data());
            _exit(127);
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
        execvpe(argv.pointers[0], argv.pointers.data(), envp.pointers.data());
        int e = errno;
        (void)!write(report[1], &e, sizeof e);
        _exit(127);
    }
    close(in[0]), close(out[1]), close(err[1]), close(report[1]);
    int child_errno = 0;
    ssize_t n = read(report[0], &child_errno, sizeof child_errno);
    close(report[0]);
    if (n == sizeof child_errno) {
        waitpid(pid, nullptr, 0);
        close(in[1]), close(out[0]), close(err[0]);
        return fail(os_error(child_errno));
    }
    s.pid = pid;
    s.input = in[1];
    s.output = out[0];
    s.error = err[0];
    return s;
}

// Reads both streams until they close; `sink` gets (is_stderr, bytes).
template <class Sink>
void pump(int out, int err, Sink&& sink)
{
    std::vector<pollfd> fds;
    if (out >= 0)
        fds.push_back({out, POLLIN, 0});
    if (err >= 0)
        fds.push_back({err, POLLIN, 0});
    char buffer[8192];
    while (!fds.empty()) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size();) {
            if (fds[i].revents == 0) {
                ++i;
                continue;
            }
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sink(fds[i].fd == err, std::string(buffer, static_cast<std::size_t>(n)));
                ++i;
            } else if (n < 0 && errno == EINTR) {
                ++i;
            } else {
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
}

int wait_child(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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
    {
        std::lock_guard lock(mutex_);
        for (auto& [pid, child] : children_)
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
    }
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
}

Result<std::string> ShellPlugin::spawn(const ScopedProgram& program, std::shared_ptr<Page> page, std::uint64_t channel)
{
    Launch launch = launch_for(program, ShellMode::Spawn);
    auto started = start(launch);
    if (!started)
        return fail(started.error());
    Started s = *started;
    {
        std::lock_guard lock(mutex_);
        children_[s.pid] = {.input_fd = s.input, .terminal = launch.terminal};
        threads_.emplace_back([this, s, page, channel] {
            std::string pending_out, pending_err;
            pump(s.output, s.error, [&](bool is_err, std::string bytes) {
                std::string& pending = is_err ? pending_err : pending_out;
                pending += bytes;
                std::string text = take_complete_utf8(pending);
                if (!text.empty())
                    page->run_callback(channel, channel_message(is_err ? "Stderr" : "Stdout", text));
            });
            close(s.output);
            if (s.error >= 0)
                close(s.error);
            int status = wait_child(s.pid);
            {
                std::lock_guard lock(mutex_);
                auto it = children_.find(s.pid);
                if (it != children_.end()) {
                    close(it->second.input_fd);
                    children_.erase(it);
                }
            }
            page->run_callback(channel, channel_message("Terminated", exit_payload(status)));
        });
    }
    log_.log(LogLevel::Debug, "veltrin_platform::shell", fmt::format("spawned {} as {}", launch.argv[0], s.pid));
    return std::to_string(s.pid);
}

Result<std::string> ShellPlugin::stdin_write(std::int64_t pid, const std::string& bytes)
{
    std::lock_guard lock(mutex_);
    auto it = children_.find(pid);
    if (it == children_.end())
        return fail(fmt::format("no child process with id {}", pid));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(it->second.input_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(os_error(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return std::string("null");
}

Result<std::string> ShellPlugin::kill(std::int64_t pid)
{
    std::lock_guard lock(mutex_);
    if (!children_.contains(pid))
        return fail(fmt::format("no child process with id {}", pid));
    // The child leads its own process group, so everything it started goes too.
    ::kill(-static_cast<pid_t>(pid), SIGKILL);
    return std::string("null");
}

void ShellPlugin::execute(const ScopedProgram& program, Responder respond)
{
    Launch launch = launch_for(program, ShellMode::Execute);
    std::lock_guard lock(mutex_);
    threads_.emplace_back([launch, respond = std::move(respond)] {
        auto started = start(launch);
        if (!started) {
            respond(fail(started.error()));
            return;
        }
        close(started->input);
        std::string out, err;
        pump(started->output, started->error, [&](bool is_err, std::string bytes) { (is_err ? err : out) += bytes; });
        close(started->output);
        close(started->error);
        int status = wait_child(started->pid);
        nlohmann::json reply = exit_payload(status);
        reply["stdout"] = decode_utf8_lossy(out);
        reply["stderr"] = decode_utf8_lossy(err);
        respond(reply.dump());
    });
}
