/* Starts programs on request, one at a time, as children of a tiny process, so
 * that the kernel's peak resident set of each program does not include the
 * memory of the large process that judges (an exec from a vfork or fork child
 * inherits that figure). One launcher serves a whole run, so a case costs one
 * process start, not two. As a child subreaper it also keeps hold of every
 * process a program starts, in whatever group or session, and ends them all
 * when the judge is done with the program.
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

enum { stream_count = 3, tree_max = 8192 };

/* Written by the SIGCHLD handler, read by the loop: a child has ended. */
static int child_ended_fd = -1;

static char words[launcher_words_max + 1];
static char* argv_words[launcher_argv_max + 1];

/* The current program (-1: none) and, when the kernel has them, its pidfd. */
static pid_t current = -1;
static int current_pidfd = -1;

static pid_t tree[tree_max];
static char read_buffer[4096];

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
static void reap_orphans(void)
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

static int no_child_left(void)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

/* The current program was reaped: it is reported once, while the judge listens. */
static void program_reaped(int status, const struct rusage* usage, int socket_open, int nothing_left)
{
    current = -1;
    if (current_pidfd >= 0)
        close(current_pidfd);
    current_pidfd = -1;
    if (socket_open)
        report(launcher_exited, nothing_left, status, (int64_t)usage->ru_maxrss);
}

static void reap_all(int socket_open)
{
    for (;;) {
        int status = 0;
        struct rusage usage;
        memset(&usage, 0, sizeof usage);
        const pid_t r = wait4(-1, &status, WNOHANG, &usage);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return;
        if (r == current)
            program_reaped(status, &usage, socket_open, 0);
    }
}

static char* decimal(char* at, unsigned value)
{
    char digits[16];
    int n = 0;
    do
        digits[n++] = (char)('0' + value % 10);
    while ((value /= 10) != 0);
    while (n > 0)
        *at++ = digits[--n];
    return at;
}

/* Appends to tree[] the pids listed in a children file; answers the new count. */
static int add_listed(int file, int count)
{
    unsigned value = 0;
    int digits = 0;
    for (;;) {
        ssize_t n = read(file, read_buffer, sizeof read_buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = read_buffer[i];
            if (c >= '0' && c <= '9') {
                value = value * 10 + (unsigned)(c - '0');
                ++digits;
            } else if (digits > 0) {
                if (count < tree_max)
                    tree[count++] = (pid_t)value;
                value = 0;
                digits = 0;
            }
        }
    }
    if (digits > 0 && count < tree_max)
        tree[count++] = (pid_t)value;
    return count;
}

struct dirent64_record {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[];
};

/* Appends the children of every thread of `pid` to tree[]; answers the new count. */
static int add_children(pid_t pid, int count)
{
    char path[64];
    char* end = decimal(path + 6, (unsigned)pid);
    memcpy(path, "/proc/", 6);
    memcpy(end, "/task", 6);
    const int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return count;
    static char entries[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, dir, entries, sizeof entries);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const struct dirent64_record* d = (const struct dirent64_record*)(entries + at);
            at += d->reclen;
            if (d->name[0] < '0' || d->name[0] > '9')
                continue;
            char file[48];
            const size_t length = strnlen(d->name, 32);
            memcpy(file, d->name, length);
            memcpy(file + length, "/children", 10);
            const int listed = openat(dir, file, O_RDONLY | O_CLOEXEC);
            if (listed < 0)
                continue;
            count = add_listed(listed, count);
            close(listed);
        }
    }
    close(dir);
    return count;
}

/* Ends every descendant, the current program too, and reaps them all. Each
 * pass stops the whole tree before killing it, so that nothing in it forks
 * meanwhile; what was forked before the stop lands here as an orphan, and the
 * next pass takes it. */
static void end_descendants(int ended_pipe, int socket_open)
{
    for (;;) {
        int count = add_children(getpid(), 0);
        for (int i = 0; i < count; ++i)
            count = add_children(tree[i], count);
        for (int i = 0; i < count; ++i)
            kill(tree[i], SIGSTOP);
        for (int i = 0; i < count; ++i)
            kill(tree[i], SIGKILL);
        reap_all(socket_open);
        if (no_child_left())
            return;
        /* The killed ones are still on their way out: wait for the next end. */
        struct pollfd ended = {ended_pipe, POLLIN, 0};
        if (poll(&ended, 1, 1) > 0) {
            char drain[64];
            while (read(ended_pipe, drain, sizeof drain) > 0) {
            }
        }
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
        /* Should this launcher die, the program goes with it. */
        prctl(PR_SET_PDEATHSIG, SIGKILL);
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

static struct request_outcome take_request(int ended_pipe)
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
    if (header.kind == launcher_end) {
        close_all(streams, got);
        end_descendants(ended_pipe, 1);
        report(launcher_ended, 0, 0, 0);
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

/* Reaps the current program, which has ended, and reports it. What it left
 * running stays, since it may still write to the program's streams, until the
 * judge asks for the end. */
static void finish_program(int socket_open)
{
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    while (wait4(current, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    current = -1;
    reap_orphans();
    program_reaped(status, &usage, socket_open, no_child_left());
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

    int socket_open = 1;
    while (socket_open) {
        struct pollfd fds[3];
        int n = 0;
        int i_pidfd = -1;
        fds[n].fd = ended_pipe[0];
        fds[n].events = POLLIN;
        ++n;
        const int i_socket = n;
        fds[n].fd = launcher_socket_fd;
        fds[n].events = POLLIN;
        ++n;
        if (current > 0 && current_pidfd >= 0) {
            i_pidfd = n;
            fds[n].fd = current_pidfd;
            fds[n].events = POLLIN;
            ++n;
        }
        /* Without a pidfd (an old kernel) look at the program every millisecond. */
        const int timeout = current > 0 && current_pidfd < 0 ? 1 : -1;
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
        reap_orphans();
        if (fds[i_socket].revents) {
            const struct request_outcome got = take_request(ended_pipe[0]);
            if (got.socket_ended) {
                socket_open = 0;
            } else if (got.started > 0) {
                current = got.started;
                current_pidfd = (int)syscall(SYS_pidfd_open, current, 0);
                continue;
            }
        }
        if (socket_open && current > 0 && (i_pidfd < 0 || fds[i_pidfd].revents) && program_ended(current))
            finish_program(socket_open);
    }
    /* The judge is gone: nothing it started may outlive this. */
    end_descendants(ended_pipe[0], 0);
    return 0;
}
