#pragma once

#include <chrono>
#include <string>

#include <sys/types.h>

#include "process/fd.hpp"
#include "records/result.hpp"

// Descriptor, pipe and wait helpers that a direct start and a program served
// by the launcher share; not for use outside the process module.

// Moves a child's end above the numbers it is dup'ed onto, so that no dup2 in
// the child overwrites another source descriptor.
Result<Fd> raised(Fd fd);

Result<Fd> open_pidfd(pid_t pid);

enum class End { ProgramReads, ProgramWrites };

// A new pipe with one end for this side and one for the program.
Result<void> pipe_between(Fd& ours, Fd& theirs, End end);

// A copy of one of our own standard streams for a child, or /dev/null when
// that stream is closed here (or none is given, fd -1).
Result<Fd> own_stream_copy(int fd, int null_flags);

Result<Fd> open_null(int flags);

// Appends what one read gives; false at the end of the stream.
Result<bool> read_some(int fd, std::string& into);

// How long a killed child, or a launcher whose service was ended, may take to
// end before it is left to the orphan reaper and reported: one stuck in the
// kernel must not hold its waiter for ever.
inline constexpr std::chrono::milliseconds k_end_bound{5000};

// Whether the process of `pidfd` ends within `bound`; it stays unreaped.
bool ends_within(const Fd& pidfd, std::chrono::milliseconds bound);
