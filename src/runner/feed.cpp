#include "runner/feed.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

void write_all(Fd pipe, std::string input, int stop)
{
    // A write to a pipe whose reader is gone raises SIGPIPE in this thread;
    // blocked here, it stays pending and is dropped with the thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    std::size_t done = 0;
    while (done < input.size()) {
        pollfd fds[2] = {{pipe.get(), POLLOUT, 0}, {stop, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            break;
        const ssize_t n = ::write(pipe.get(), input.data() + done, input.size() - done);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // A pipe has nothing to flush: what write took is already in it.
}

// Writes what the pipe takes right now without blocking. Most inputs fit the
// pipe's buffer, and then no task is needed at all. False when the pipe broke.
bool write_what_fits(int fd, std::string_view& rest)
{
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    bool broken = false;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EPIPE) {
            // Take back the SIGPIPE this write raised while it is still blocked.
            const timespec now{};
            ::sigtimedwait(&pipe_only, nullptr, &now);
        }
        broken = !(n < 0 && errno == EAGAIN);
        break;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return !broken;
}

} // namespace

InputFeeder::~InputFeeder()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
}

InputFeeder feed_child_stdin(Fd stdin_write, std::string input)
{
    InputFeeder feeder;
    if (input.empty() || !stdin_write.valid())
        return feeder; // the pipe closes here: end of input at once
    ::fcntl(stdin_write.get(), F_SETFL, ::fcntl(stdin_write.get(), F_GETFL) | O_NONBLOCK);
    std::string_view rest = input;
    if (!write_what_fits(stdin_write.get(), rest) || rest.empty())
        return feeder;
    input.erase(0, input.size() - rest.size());
    feeder.stop_ = Fd(::eventfd(0, EFD_CLOEXEC));
    if (!feeder.stop_.valid())
        return feeder;
    feeder.thread_ = std::thread(write_all, std::move(stdin_write), std::move(input), feeder.stop_.get());
    return feeder;
}
