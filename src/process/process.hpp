#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "process/fd.hpp"
#include "process/launcher_client.hpp"
#include "process/run_guard.hpp"
#include "records/result.hpp"

// Child processes over POSIX: a direct start (clone, pipes, poll, pidfd), or
// a program served by the launcher (launcher_client.hpp).

// What any captured program may write to one stream before it is stopped:
// enough for every honest output, and it keeps a runaway one from eating memory.
inline constexpr std::size_t k_output_limit = 64u << 20;

// The most processes of one tree that Process::tree_cpu_ms reads.
inline constexpr int k_tree_watched_most = 1 << 15;

enum class Stdin { Inherit, Pipe, Null };
enum class Capture { Yes, No };
// Own: the program leads a new process group, which is killed with it and,
// when it ends, cleared of whatever it left running.
enum class Group { Inherit, Own };
// Background: nice 10, so that however many such programs run, a timed
// program on the same processor keeps most of it.
enum class Priority { Normal, Background };

struct SpawnOptions {
    std::string program = {};           // a path, or a bare name looked up on PATH
    std::vector<std::string> args = {}; // without the program name itself
    std::optional<std::filesystem::path> cwd = {};
    Stdin stdin_mode = Stdin::Inherit;
    Capture capture = Capture::Yes; // standard output and error on pipes
    Group group = Group::Inherit;   // the launcher always gives the program its own
    // Bounds set in the program just before its exec, kept by everything it
    // starts: the most address space it may map (RLIMIT_AS, in bytes; 0 keeps
    // ours), the most processor time each process may take (RLIMIT_CPU, in
    // seconds; 0 keeps ours; past it the process is killed), and
    // Priority::Background to run only on what other programs leave.
    std::uint64_t address_space_limit = 0;
    std::uint32_t cpu_time_limit_s = 0;
    Priority priority = Priority::Normal;
    // "NAME=value" entries in place of ours of those names.
    std::vector<std::string> env = {};
    // When given, the launcher starts the program, reports its own peak memory
    // and puts it in a process group of its own. spawn() then answers once the
    // request is sent; a program that cannot be started shows as
    // WaitEnd::StartFailed.
    Launcher* launcher = nullptr;
};

// A wait status as waitpid gives it.
struct ExitStatus {
    int raw = 0;
    bool exited() const;
    int code() const;     // when exited()
    int signal() const;   // when killed by a signal
    bool core_dumped() const;
    bool success() const { return exited() && code() == 0; }
};

// "exit code: N", or "signal: N (SIGNAME)" with " (core dumped)" when so.
std::string exit_status_text(ExitStatus status);

enum class WaitEnd {
    Finished,       // the program ended and both output streams reached their end
    DeadlinePassed, // the program still runs; kill_and_reap() ends it
    OutputLimit,    // a stream passed the limit; kill_and_reap() ends it
    Stopped,        // stop_when() said so; kill_and_reap() ends it
    StartFailed,    // through the launcher: the program itself could not be started
};

struct WaitOptions {
    std::optional<std::chrono::steady_clock::time_point> deadline = {};
    std::size_t output_limit = SIZE_MAX; // per stream, in bytes
    // Asked every `check_every` while the wait goes on; true ends it.
    std::function<bool()> stop_when = {};
    std::chrono::milliseconds check_every{100};
};

struct WaitOutcome {
    WaitEnd end = WaitEnd::Finished;
    ExitStatus status;            // when Finished
    std::uint64_t max_rss_kb = 0; // when Finished
    std::string out;              // what was read so far
    std::string err;
    std::string start_error = {}; // when StartFailed: the system's text
};

struct Reaped {
    ExitStatus status;
    std::uint64_t max_rss_kb = 0;
    std::uint64_t cpu_ms = 0; // its own processor time and its reaped children's
};

// What a Process holds: a child of ours, started directly,
struct DirectChild {
    pid_t pid = -1;
    bool own_group = false;
    bool reaped = false;
};
// or a program served by the launcher, as far as its reports told.
enum class ServedStage {
    Asked,   // its start is asked for
    Started, // its pid is known, before it runs any code of its own; its exec is not done yet
    Running, // its exec is done
    Ended,   // it was reaped, or it never started; what it started may still run
    Cleared, // nothing of its run is left, and the launcher is free for the next
};
struct ServedProgram {
    Launcher* launcher = nullptr;
    ServedStage stage = ServedStage::Asked;
    bool end_asked = false; // an end request awaits the launcher's answer
    pid_t group = -1;       // the group it leads, when the launcher can tell it (not from a namespace)
    std::string start_error = {};
};

// A started child. Move-only; one still running when dropped is killed
// (with its process group when started through the launcher) and reaped.
class Process {
public:
    static Result<Process> spawn(const SpawnOptions& options);

    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // The write end of standard input (Stdin::Pipe); the caller owns it from then on.
    Fd take_stdin() { return std::move(stdin_); }

    // Reads both output streams until the program has ended and they reached
    // their end, the deadline passed, or a stream passed the limit. An error
    // means the wait itself failed (the program is then killed on drop).
    Result<WaitOutcome> wait(const WaitOptions& options = {});

    // Ends the program and reaps it; through the launcher it also ends and
    // reaps every process the program started, wherever they went. Safe to
    // call after the program has ended, and needed then through the launcher
    // unless nothing is left (dropping the Process does it too).
    Result<Reaped> kill_and_reap();

    // The processor time so far of the program, of the children it reaped and
    // of what it started that is still its descendant (the first
    // k_tree_watched_most processes found), in milliseconds; 0 once it was
    // reaped or when it cannot be read. Through the launcher it may take the
    // start report, which comes at once.
    std::uint64_t tree_cpu_ms();

private:
    using Direct = DirectChild;
    using Served = ServedProgram;
    using Stage = ServedStage;

    Process() = default;
    static Result<Process> spawn_served(const SpawnOptions& options);
    // Whether the program itself was reaped (or never started).
    bool program_reaped() const;
    Result<Reaped> reap_direct(Direct& child, bool kill_first);
    Result<Reaped> reap_served(Served& served, bool end_all);
    Result<void> next_report(Served& served);
    Result<void> read_until(Served& served, Stage past);
    Result<void> launcher_lost(Served& served);

    std::variant<Direct, Served> child_;
    std::optional<Reaped> reaped_result_;
    Fd pidfd_; // of the direct child, or through the launcher of the program
    Fd stdin_;
    Fd stdout_;
    Fd stderr_;
};

struct Captured {
    ExitStatus status;
    std::string out;
    std::string err;
    bool output_limit = false; // a stream passed the limit: the program was killed there
};

// Starts a program, captures both streams and waits without a deadline until
// it has ended and they reached their end, or until a stream passes
// `output_limit` bytes. Through a launcher, whatever it left running is ended
// before this answers. The error is the operating system's text (of the
// start, or of the wait).
Result<Captured> run_captured(SpawnOptions options, std::size_t output_limit = SIZE_MAX);
