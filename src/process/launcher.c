/* Starts programs on request, one at a time, as children of a tiny process, so
 * that the kernel's peak resident set of each program does not include the
 * memory of the large process that judges (an exec from a vfork or fork child
 * inherits that figure). One launcher serves a whole run, so a case costs one
 * process start, not two.
 *
 * It stays tiny on purpose: static, fixed buffers, no heap. Its own peak is
 * inherited into every program's figure through vfork and exec. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher_protocol.h"

enum { stream_count = 3 };

/* Written by the SIGCHLD handler, read by the loop: a child has ended. */
static int child_ended_fd = -1;

static char words[launcher_words_max + 1];
static char* argv_words[launcher_argv_max + 1];

static void on_child(int sig)
{
    (void)sig;
    const int saved = errno;
    const char byte = 0;
    (void)!write(child_ended_fd, &byte, 1);
    errno = saved;
}

static void report(int32_t kind, int32_t value, int32_t status, int64_t max_rss_kb)
{
    struct launcher_report r;
    memset(&r, 0, sizeof r);
    r.kind = kind;
    r.value = value;
    r.status = status;
    r.max_rss_kb = max_rss_kb;
    /* A judge that went away must not end us by SIGPIPE before its program is killed. */
    while (send(launcher_socket_fd, &r, sizeof r, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

/* Reaps every ended child except the current program, which only its own wait4
 * may reap (that wait gives its status and peak). */
static void reap_orphans(pid_t current)
{
    for (;;) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
            return;
        if (info.si_pid == current)
            return;
        const pid_t orphan = info.si_pid;
        memset(&info, 0, sizeof info);
        waitid(P_PID, (id_t)orphan, &info, WEXITED | WNOHANG);
    }
}

static void close_all(int* fds, int count)
{
    for (int i = 0; i < count; ++i)
        if (fds[i] >= 0)
            close(fds[i]);
}

/* Starts the program of a request; answers its pid, or -1 once the failure is reported. */
static pid_t start_program(int* streams, size_t length)
{
    if (length == 0 || words[length - 1] != '\0') {
        report(launcher_exec_failed, EINVAL, 0, 0);
        return -1;
    }
    int count = 0;
    for (size_t at = 0; at < length; at += strlen(words + at) + 1) {
        if (count == launcher_argv_max) {
            report(launcher_exec_failed, E2BIG, 0, 0);
            return -1;
        }
        argv_words[count++] = words + at;
    }
    argv_words[count] = NULL;
    if (count < 2) {
        report(launcher_exec_failed, EINVAL, 0, 0);
        return -1;
    }
    const char* cwd = argv_words[0];
    char** argv = argv_words + 1;

    /* vfork: the program's peak starts from this tiny process, and this side
     * resumes only once the exec is done or failed. */
    volatile int exec_error = 0;
    const pid_t pid = vfork();
    if (pid == 0) {
        for (int i = 0; i < stream_count; ++i) {
            if (dup2(streams[i], i) < 0) {
                exec_error = errno;
                _exit(127);
            }
        }
        setpgid(0, 0);
        if (cwd[0] != '\0' && chdir(cwd) != 0) {
            exec_error = errno;
            _exit(127);
        }
        if (strchr(argv[0], '/'))
            execv(argv[0], argv);
        else
            execvp(argv[0], argv);
        exec_error = errno;
        _exit(127);
    }
    const int fork_error = errno;
    /* The program's streams belong to it alone: its end of input and the
     * judge's end of output must not wait for this process. */
    close_all(streams, stream_count);
    if (pid < 0) {
        report(launcher_exec_failed, fork_error, 0, 0);
        return -1;
    }
    if (exec_error != 0) {
        while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
        }
        report(launcher_exec_failed, exec_error, 0, 0);
        return -1;
    }
    report(launcher_started, pid, 0, 0);
    return pid;
}

struct request_outcome {
    int socket_ended;
    pid_t started;
};

static struct request_outcome take_request(pid_t current)
{
    struct request_outcome outcome = {1, -1};
    struct launcher_request header;
    memset(&header, 0, sizeof header);
    struct iovec iov[2] = {{&header, sizeof header}, {words, launcher_words_max}};
    union {
        char bytes[CMSG_SPACE(sizeof(int) * stream_count)];
        struct cmsghdr align;
    } control;
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    msg.msg_control = control.bytes;
    msg.msg_controllen = sizeof control.bytes;
    ssize_t n;
    do
        n = recvmsg(launcher_socket_fd, &msg, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return outcome;
    outcome.socket_ended = 0;

    int streams[stream_count] = {-1, -1, -1};
    int got = 0;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const int count = (int)((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < count; ++i) {
            int fd;
            memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (got < stream_count)
                streams[got++] = fd;
            else
                close(fd);
        }
    }
    if (header.kind == launcher_kill) {
        if (current > 0)
            kill(-current, SIGKILL);
        close_all(streams, got);
        return outcome;
    }
    /* One program at a time; the judge never asks for a second. */
    if (header.kind != launcher_start || current > 0) {
        close_all(streams, got);
        return outcome;
    }
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC) || got != stream_count) {
        close_all(streams, got);
        report(launcher_exec_failed, (msg.msg_flags & MSG_TRUNC) ? E2BIG : EBADF, 0, 0);
        return outcome;
    }
    const size_t length = (size_t)n > sizeof header ? (size_t)n - sizeof header : 0;
    outcome.started = start_program(streams, length);
    return outcome;
}

/* Reaps the current program, which has ended, and reports it. */
static void finish_program(pid_t pid, int socket_open)
{
    /* Not reaped yet, so the group id is still ours: whatever the program left
     * running in its group goes with it. */
    kill(-pid, SIGKILL);
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (socket_open)
        report(launcher_exited, 0, status, (int64_t)usage.ru_maxrss);
}

static int program_ended(pid_t pid)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT | WNOHANG) != 0)
        return errno == ECHILD; /* not ours to wait for any more: never spin on it */
    return info.si_pid == pid;
}

int main(void)
{
    /* The streams handed over must never land on 0-2 themselves. */
    for (int fd = 0; fd < stream_count; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd)
            return 2;
    fcntl(launcher_socket_fd, F_SETFD, FD_CLOEXEC);
    /* Descendants of a program that lose their parent come here to be reaped
     * instead of to init, which need not reap anything. */
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    int ended_pipe[2];
    if (pipe2(ended_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 2;
    child_ended_fd = ended_pipe[1];
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_child;
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, NULL);

    pid_t current = -1;
    int pidfd = -1;
    int socket_open = 1;
    while (socket_open || current > 0) {
        struct pollfd fds[3];
        int n = 0;
        int i_socket = -1, i_pidfd = -1;
        fds[n].fd = ended_pipe[0];
        fds[n].events = POLLIN;
        ++n;
        if (socket_open) {
            i_socket = n;
            fds[n].fd = launcher_socket_fd;
            fds[n].events = POLLIN;
            ++n;
        }
        if (current > 0 && pidfd >= 0) {
            i_pidfd = n;
            fds[n].fd = pidfd;
            fds[n].events = POLLIN;
            ++n;
        }
        /* Without a pidfd (an old kernel) look at the program every millisecond. */
        const int timeout = current > 0 && pidfd < 0 ? 1 : -1;
        if (poll(fds, (nfds_t)n, timeout) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(ended_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        reap_orphans(current);
        if (i_socket >= 0 && fds[i_socket].revents) {
            const struct request_outcome got = take_request(current);
            if (got.socket_ended) {
                socket_open = 0;
                if (current > 0)
                    kill(-current, SIGKILL);
            } else if (got.started > 0) {
                current = got.started;
                pidfd = (int)syscall(SYS_pidfd_open, current, 0);
                continue;
            }
        }
        if (current > 0 && (i_pidfd < 0 || fds[i_pidfd].revents) && program_ended(current)) {
            finish_program(current, socket_open);
            if (pidfd >= 0)
                close(pidfd);
            pidfd = -1;
            current = -1;
            reap_orphans(current);
        }
    }
    /* A killed group dies within moments; one that escaped it (a new session)
     * is left to init after a short grace. */
    for (int i = 0; i < 200;) {
        const pid_t r = waitpid(-1, NULL, WNOHANG);
        if (r > 0)
            continue;
        if (r < 0 && errno != EINTR)
            break;
        usleep(1000);
        ++i;
    }
    return 0;
}
