#pragma once

#include <chrono>

#include <sys/types.h>

#include "records/result.hpp"

// What this process has started, in one table that the handlers of SIGINT,
// SIGTERM and SIGHUP walk: whatever it holds is ended before the program ends
// by that signal, each child the way it was registered.
enum class Ending {
    Launcher, // asked to end its run (SIGTERM) and waited for, well under a minute
    Group,    // killed with the process group it leads
    Session,  // killed with every process of the session it leads
    Alone,    // killed by itself
};

// For a program that starts runs (the application, the test front end):
// installs those handlers and becomes a child subreaper, so that what a run
// leaves when its launcher is killed comes back to it and is ended. It also
// reaps the orphans it adopts (and only those, never a child that this
// program or a library started and waits for itself).
void end_runs_on_signals();

// Registers a child just started, in the handlers' table before it takes
// any lock: nothing between a child's start and its registration may wait
// for a thread that a handler interrupted. Fails only when the table cannot
// be had; the caller then ends the child itself.
Result<void> own_child(pid_t pid, Ending ending);
// Its reap comes next: it is signalled no more (a launcher is still waited
// for, since its run may still be ending).
void reaping_child(pid_t pid);
// It was reaped.
void release_child(pid_t pid);
// Its end was not seen within its bound: it is left to the orphan reaper,
// which reaps it once it ends.
void abandon_child(pid_t pid);

// A folder, open as `dir_fd`, whose content the handlers remove, the folder
// too, once they have ended the runs (a compile's folder for the compiler's
// temporaries); keep_on_end() takes it back before the descriptor is closed.
// A folder that finds no room is left to the next sweep of such folders.
void clear_on_end(int dir_fd);
void keep_on_end(int dir_fd);

// How long the end of what a lost launcher left may take before what is still
// there is reported instead (a process stuck in the kernel cannot be ended).
inline constexpr std::chrono::milliseconds k_lost_session_bound{3000};

// Ends what a launcher that was lost left running: every process of the
// session it led. Its leader must still be unreaped, so that the id is nobody
// else's. Answers how many could not be ended within k_lost_session_bound.
int end_lost_session(pid_t session);
