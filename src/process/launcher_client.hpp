#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "process/fd.hpp"
#include "records/result.hpp"

// The client side of the launcher: starting it, and what a Process served by
// it needs of it.

// How the runs of this machine end. Where the kernel allows, each program runs
// in a PID namespace of its own, and the end of that namespace takes every
// process in it at once, however fast they fork. Elsewhere the launcher walks
// its process tree. Found once per process, with the launcher program given
// first; VELTRIN_RUN_ISOLATION=process-tree in the environment forces the walk.
enum class RunIsolation { PidNamespace, ProcessTree };
RunIsolation run_isolation(const std::filesystem::path& launcher);
std::string_view run_isolation_text(RunIsolation isolation);

// A running launcher: the tiny static program beside ours that starts programs
// on request, one at a time, below itself. Each program's peak memory is then
// its own (not this large process's). It keeps every process a program starts,
// whatever group or session that makes, and ends them all with the program
// (Process::kill_and_reap). It leads a session of its own, so a signal to our
// group does not end it before it could end its run. One launcher serves a
// whole run, so a start costs no second process. Move-only; it must stay in
// place while a Process started through it lives. Dropping it ends the
// launcher, everything it still holds, and reaps it.
class Launcher {
public:
    static Result<Launcher> start(const std::filesystem::path& program);

    Launcher(Launcher&&) noexcept;
    Launcher& operator=(Launcher&&) noexcept;
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;
    ~Launcher();

    // False once the launcher has ended (killed from outside, say); it is then
    // reaped, and a new one must take its place.
    bool running();

private:
    friend class Process;
    Launcher() = default;
    // The launcher's end was seen: reaps it, ends what its runs left behind,
    // and answers the error text of that.
    std::string lost();
    // Kills a launcher that kept silent past its patience; lost() then tells it.
    void silenced();
    struct Ended {
        std::optional<int> status; // its wait status, when it was reaped
        std::string report;        // what was left past the bounds, if anything
    };
    // Ends its service and reaps it, each wait within a bound; after a loss
    // (or once it had to be killed) with what its session still holds.
    Ended end_service(bool lost);

    pid_t pid_ = -1;
    Fd pidfd_;
    Fd socket_;
    bool busy_ = false; // a Process started through it has not been reaped yet
    std::string lost_;  // once it ended: the text of that
};

// One launcher serves every program of a run: started on first use, and one
// that ended (killed from outside, say) is replaced. The error is the text of
// a launcher that cannot be started.
Result<Launcher*> ready_launcher(std::optional<Launcher>& slot, const std::filesystem::path& program);
// The same for a program that may also start directly (a compiler, a probe):
// none when no launcher can be had.
Launcher* launcher_if_any(std::optional<Launcher>& slot, const std::filesystem::path& program);
