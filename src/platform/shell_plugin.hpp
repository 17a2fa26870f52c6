#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/acl.hpp"
#include "platform/blocking_pool.hpp"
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

// Child processes started for pages, owned until they end, their page goes
// away, or the plugin goes. Every call answers at once: nothing here waits for
// a child on the caller's thread.
class ShellPlugin {
public:
    explicit ShellPlugin(Logger& log) : log_(log) {}
    ~ShellPlugin();
    ShellPlugin(const ShellPlugin&) = delete;
    ShellPlugin& operator=(const ShellPlugin&) = delete;

    // Answers the process id; output and the end arrive on the page's channel callback.
    Result<std::string> spawn(const ScopedProgram& program, std::shared_ptr<Page> page, std::uint64_t channel);
    // Queues the bytes; what the child does not take at once is written as it reads.
    Result<std::string> stdin_write(std::int64_t pid, const std::string& bytes);
    Result<std::string> kill(std::int64_t pid);
    // Sets a spawned shell's terminal size; the kernel tells its foreground job by SIGWINCH.
    Result<std::string> resize(std::int64_t pid, unsigned short rows, unsigned short cols);
    // Runs to the end on a thread of its own, then answers {code, signal, stdout, stderr}.
    void execute(const ScopedProgram& program, const std::shared_ptr<Page>& page, Responder respond);
    // Ends every child the page started, spawned or executed, with its process
    // group; a terminal's shell is hung up and ends with every process of its session.
    void end_page(const Page& page);

    // Children not yet reaped, and reader threads alive, busy or idle (for checks).
    std::size_t children() const;
    std::size_t threads();

private:
    struct Child {
        const Page* owner = nullptr;
        int input_fd = -1;    // pty master or stdin pipe, non-blocking; -1 for an executed program
        int wake_fd = -1;     // tells the child's reader that input is waiting
        std::string pending;  // input the child has not taken yet
        bool terminal = false; // a shell leading a session of its own on a pseudo-terminal
    };
    // Ends the child with its process group; a terminal's shell with its whole session.
    static void end_child(std::int64_t pid, const Child& child);
    // Writes what the child takes now; false when its input is gone.
    static bool flush_input(Child& child);

    Logger& log_;
    mutable std::mutex mutex_;
    std::map<std::int64_t, Child> children_;
    // Last, so its threads are joined while what they use is still here.
    BlockingPool threads_{std::chrono::seconds(10)};
};
