#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/acl.hpp"
#include "platform/host.hpp"
#include "platform/log.hpp"

// How a scoped program name is started here: "cmd" is the user's login shell
// (interactive, in a pseudo-terminal, for spawn), "powershell" is /bin/sh.
struct Launch {
    std::vector<std::string> argv;
    bool terminal = false;
};
enum class ShellMode { Spawn, Execute };
Launch launch_for(const ScopedProgram& program, ShellMode mode);

// The login shell from the password database, /bin/bash when unknown.
std::string login_shell();

// Child processes started for the page, owned until they end or the plugin goes.
class ShellPlugin {
public:
    explicit ShellPlugin(Logger& log) : log_(log) {}
    ~ShellPlugin();
    ShellPlugin(const ShellPlugin&) = delete;
    ShellPlugin& operator=(const ShellPlugin&) = delete;

    // Answers the process id; output and the end arrive on the page's channel callback.
    Result<std::string> spawn(const ScopedProgram& program, std::shared_ptr<Page> page, std::uint64_t channel);
    Result<std::string> stdin_write(std::int64_t pid, const std::string& bytes);
    Result<std::string> kill(std::int64_t pid);
    // Runs to the end on a thread of its own, then answers {code, signal, stdout, stderr}.
    void execute(const ScopedProgram& program, Responder respond);

private:
    struct Child {
        int input_fd = -1; // pty master or stdin pipe
        bool terminal = false;
    };
    Logger& log_;
    std::mutex mutex_;
    std::map<std::int64_t, Child> children_;
    std::vector<std::thread> threads_;
};
