/*
 * Wraps descriptor, pipe, poll and wait-status system calls for starting programs. The calls that
 * make a descriptor hand it back as an owning Fd, or fail with the text of errno, so a caller
 * never holds a bare number that it must close itself. The descriptors made here are close-on-exec
 * and reach a program only through a later dup2.
 */
#include "process/child_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "process/os_error.hpp"
#include "process/process.hpp"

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
// Meaningful only when exited() is true: a raw status of 0x0300 gives 3.
int ExitStatus::code() const { return WEXITSTATUS(raw); }
int ExitStatus::signal() const { return WIFSIGNALED(raw) ? WTERMSIG(raw) : 0; }
bool ExitStatus::core_dumped() const { return WIFSIGNALED(raw) && WCOREDUMP(raw); }

std::string exit_status_text(ExitStatus status)
{
    if (status.exited())
        return fmt::format("exit code: {}", status.code());
    const int sig = status.signal();
    // Null for a number with no abbreviation, such as a real-time signal. Raw 139 is signal 11
    // plus the core flag 0x80: "signal: 11 (SIGSEGV) (core dumped)".
    const char* abbrev = sigabbrev_np(sig);
    std::string text = abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig);
    if (status.core_dumped())
        text += " (core dumped)";
    return text;
}

Result<Fd> raised(Fd fd)
{
    // Takes the lowest free number from 10 up; the original, held by value, is closed on return,
    // also on failure.
    const int high = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 10);
    if (high < 0)
        return fail(os_error_text(errno));
    return Fd(high);
}

Result<Fd> open_pidfd(pid_t pid)
{
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return fail(os_error_text(errno));
    return Fd(fd);
}

bool ends_within(const Fd& pidfd, std::chrono::milliseconds bound)
{
    // A fixed deadline, so that waits restarted after EINTR do not add up past the bound.
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ended{pidfd.get(), POLLIN, 0};
        // Clamped at 0, because poll takes a negative timeout as no limit.
        const int r = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (r != 0 && !(r < 0 && errno == EINTR))
            return r > 0;
        if (r == 0)
            return false;
    }
}

Result<void> pipe_between(Fd& ours, Fd& theirs, End end)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(os_error_text(errno));
    const bool reads = end == End::ProgramReads;
    // Index 0 is the read end and 1 the write end, so a program that reads leaves us fds[1].
    ours = Fd(fds[reads ? 1 : 0]);
    theirs = Fd(fds[reads ? 0 : 1]);
    return {};
}

Result<Fd> open_null(int flags)
{
    const int fd = ::open("/dev/null", flags | O_CLOEXEC);
    if (fd < 0)
        return fail(os_error_text(errno));
    return Fd(fd);
}

Result<Fd> own_stream_copy(int fd, int null_flags)
{
    // The minimum of 3 keeps the copy off the standard stream numbers.
    const int copy = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0)
        return open_null(null_flags);
    if (copy < 0 && errno == EBADF)
        return open_null(null_flags);
    if (copy < 0)
        return fail(os_error_text(errno));
    return Fd(copy);
}

namespace {
constexpr std::size_t k_read_chunk = 64 * 1024;
} // namespace

Result<bool> read_some(int fd, std::string& into)
{
    const std::size_t old = into.size();
    ssize_t n = 0;
    int error = 0;
    // The room is not filled first: most outputs are a few bytes, and
    // zeroing a whole chunk for each read cost more than the read.
    into.resize_and_overwrite(old + k_read_chunk, [&](char* text, std::size_t) {
        do
            n = ::read(fd, text + old, k_read_chunk);
        while (n < 0 && errno == EINTR);
        error = n < 0 ? errno : 0;
        // This becomes the string's new size: with 10 bytes held, a read of 5 gives 15, while an
        // error or end of stream leaves 10.
        return old + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0)
        return fail(os_error_text(error));
    return n > 0;
}
