/* Starts programs on request, one at a time, as children of a tiny process, so
 * that the kernel's peak resident set of each program does not include the
 * memory of the large process that judges (an exec from a fork child of that
 * process inherits its figure). One launcher serves a whole run.
 *
 * Where the kernel allows, the launcher's service loop runs as the init of a
 * PID namespace of its own, and every program is its child there: a kill of
 * every other member at once ends a case, however fast they fork, and no
 * program can signal its init. The first process only waits for that init and
 * ends it on a stop. Elsewhere this process is a child subreaper that keeps
 * every process a program starts below a keeper of the case and ends them by
 * walking the tree: the groups first, each process as soon as it is seen,
 * through pidfds, and only for as long as that makes progress.
 *
 * It stays tiny on purpose: static, fixed buffers, no heap. Its own peak is
 * inherited into every program's figure through fork and exec. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "launcher_protocol.h"
#include "proc_stat.h"
#include "start_bounds.h"

extern char** environ;

enum {
    stream_count = 3,
    tree_max = 8192,
    /* How long the end of a case goes on without ending or reaping anything
     * new: a process that cannot be killed from here (another user's, one
     * stuck in the kernel) must not hold the judge for ever. */
    end_patience_ms = 2000,
    /* How long a keeper may take to tell why its start failed. */
    keeper_patience_ms = 30000,
};

/* Written by the signal handlers, read by the loop: a child has ended, or a
 * stop was asked for. */
static int child_ended_fd = -1;
static int child_ended_read = -1;
static volatile sig_atomic_t stop_requested = 0;

/* This process is the init of the runs' namespace. */
static int as_init = 0;

static char words[launcher_words_max + 1];
/* The start request being served: its bounds are set in the program. */
static struct launcher_request start_request;
static char* argv_words[launcher_argv_max + 1];
/* The environment of the program being started: ours as it is, or the
 * request's entries, then ours but those of the names they give. Ours is of
 * whatever size the system let us start with, so the table for the second is
 * mapped at the size it needs (and pages only as far as it is written). */
static char** env_words = NULL;
static size_t env_room = 0;
static char** start_env = NULL;

/* The current case. As the namespace's init the program is this process's
 * own child. Otherwise a keeper is, a plain subreaper, so that a program that
 * kills its parent does not reach this process; the program is the keeper's
 * child, and its pidfd was opened while it was held. Set by begin_case and
 * forget_case alone. */
static int case_active = 0;
static pid_t keeper = -1; /* the keeper, until it is reaped */
static int keeper_pidfd = -1;
static int keeper_reports = -1; /* the keeper's report of the program's end */
static pid_t program = -1;
static int program_pidfd = -1;
/* This process waits for the program itself: as the init, or because the
 * keeper died first and the program came here. */
static int program_is_child = 0;
static int program_told = 1;
static int told_clear = 0; /* and nothing else it started was left */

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

static void on_stop(int sig)
{
    (void)sig;
    stop_requested = 1;
    on_child(sig);
}

static long now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static int open_pidfd(pid_t pid) { return (int)syscall(SYS_pidfd_open, pid, 0); }

/* Reaps a child that has ended or is about to (it was killed, say); answers
 * its wait status. */
static int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

/* What an ended program used, as its wait tells it. */
struct program_usage {
    int64_t peak_kb;
    int32_t cpu_ms; /* its own and that of the children it reaped */
};

static struct program_usage usage_of(const struct rusage* usage)
{
    const int64_t ms = (int64_t)(usage->ru_utime.tv_sec + usage->ru_stime.tv_sec) * 1000 +
                       (usage->ru_utime.tv_usec + usage->ru_stime.tv_usec) / 1000;
    struct program_usage u = {(int64_t)usage->ru_maxrss, ms > INT32_MAX ? INT32_MAX : (int32_t)ms};
    return u;
}

static struct launcher_report new_report(int32_t kind, int32_t value, int32_t status, struct program_usage used)
{
    struct launcher_report r;
    memset(&r, 0, sizeof r);
    r.kind = kind;
    r.value = value;
    r.status = status;
    r.max_rss_kb = used.peak_kb;
    r.cpu_ms = used.cpu_ms;
    return r;
}

static const struct program_usage no_usage = {0, 0};

/* A keeper's report, on its pipe. */
static void write_report(int fd, int32_t kind, int32_t value, int32_t status, struct program_usage used)
{
    const struct launcher_report r = new_report(kind, value, status, used);
    (void)!write(fd, &r, sizeof r);
}

static void send_report(int fd, int32_t kind, int32_t value, int32_t status, struct program_usage used, int pidfd)
{
    struct launcher_report r = new_report(kind, value, status, used);
    struct iovec iov = {&r, sizeof r};
    union {
        char bytes[CMSG_SPACE(sizeof(int))];
        struct cmsghdr align;
    } control;
    struct msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (pidfd >= 0) {
        memset(&control, 0, sizeof control);
        msg.msg_control = control.bytes;
        msg.msg_controllen = sizeof control.bytes;
        struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &pidfd, sizeof pidfd);
    }
    /* A judge that went away must not end us by SIGPIPE before its program is killed. */
    while (sendmsg(fd, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

static void report(int32_t kind, int32_t value, int32_t status, struct program_usage used)
{
    send_report(launcher_socket_fd, kind, value, status, used, -1);
}

/* Receives one whole message with room for passed descriptors or credentials. */
static ssize_t receive(int fd, struct msghdr* msg, struct iovec* iov, size_t iov_count, void* control, size_t control_size)
{
    memset(msg, 0, sizeof *msg);
    msg->msg_iov = iov;
    msg->msg_iovlen = iov_count;
    msg->msg_control = control;
    msg->msg_controllen = control_size;
    ssize_t n;
    do
        n = recvmsg(fd, msg, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    return n;
}

static int no_child_left(void)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

static void close_fd(int* fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

static void forget_keeper(void)
{
    keeper = -1;
    close_fd(&keeper_pidfd);
}

static void tell_program_end(int socket_open, int32_t nothing_left, int32_t status, struct program_usage used)
{
    if (socket_open && !program_told)
        report(launcher_exited, nothing_left, status, used);
    if (!program_told)
        told_clear = nothing_left;
    program_told = 1;
}

/* A case begins once its program runs: below a keeper of the case (`with`,
 * whose reports come on `reports`), or with no keeper (-1) as our own child. */
static void begin_case(pid_t with, int reports, pid_t pid, int pidfd)
{
    case_active = 1;
    keeper = with;
    keeper_pidfd = with > 0 ? open_pidfd(with) : -1;
    keeper_reports = reports;
    program = pid;
    program_pidfd = pidfd;
    program_is_child = with <= 0;
    program_told = 0;
    told_clear = 0;
}

static void forget_case(void)
{
    forget_keeper();
    close_fd(&keeper_reports);
    close_fd(&program_pidfd);
    program = -1;
    program_is_child = 0;
    case_active = 0;
}

/* Reaps one ended child with its status and peak: answers its pid, 0 when
 * children are left but none has ended, or -1 (ECHILD) when none is left. */
static pid_t reap_one(int* status, struct program_usage* used)
{
    struct rusage usage;
    pid_t r;
    do {
        memset(&usage, 0, sizeof usage);
        *status = 0;
        r = wait4(-1, status, WNOHANG, &usage);
    } while (r < 0 && errno == EINTR);
    *used = usage_of(&usage);
    return r;
}

/* Waits up to `ms` for an fd to become readable; answers whether it did. */
static int readable_within(int fd, int ms)
{
    const long until = now_ms() + ms;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        const long left = until - now_ms();
        const int r = poll(&p, 1, left > 0 ? (int)left : 0);
        if (r > 0)
            return 1;
        if (r == 0 || errno != EINTR)
            return 0;
    }
}

/* A report of the keeper, when one is there; 0 at its end or when none came in time. */
static int read_keeper_report(struct launcher_report* r, int ms)
{
    if (keeper_reports < 0 || !readable_within(keeper_reports, ms))
        return 0;
    ssize_t n;
    do
        n = read(keeper_reports, r, sizeof *r);
    while (n < 0 && errno == EINTR);
    return n == (ssize_t)sizeof *r;
}

/* The keeper told the program's end, or ended without telling it. */
static void take_keeper_report(int socket_open)
{
    struct launcher_report r;
    if (read_keeper_report(&r, 0)) {
        const struct program_usage used = {r.max_rss_kb, r.cpu_ms};
        tell_program_end(socket_open, r.value, r.status, used);
        return;
    }
    close_fd(&keeper_reports);
}

/* The keeper's end was reaped. A program that outlived it (it killed its
 * parent, say) is ours now, as its subreaper: this process waits for it. */
static void keeper_gone(int socket_open)
{
    if (!program_told)
        take_keeper_report(socket_open);
    forget_keeper();
    if (program_told) {
        program = -1;
        close_fd(&program_pidfd);
    } else {
        program_is_child = 1;
    }
}

/* The one reap loop: reaps every ended child of ours. The keeper's end takes
 * its report first. The program's end, once it is our own child (as the
 * init always, otherwise once the keeper died and left it to us), is told
 * with its status and peak and whether nothing of its case is left, which is
 * so once no child is. Answers how many were reaped; `none_left`, when given,
 * whether no child is left. */
static int reap_ended(int socket_open, int* none_left)
{
    int reaped = 0, keeper_ended = 0, program_ended = 0;
    int status, program_status = 0;
    struct program_usage used, program_used = no_usage;
    pid_t r;
    while ((r = reap_one(&status, &used)) > 0) {
        ++reaped;
        if (r == keeper) {
            keeper_ended = 1;
        } else if (r == program) {
            program_ended = 1;
            program_status = status;
            program_used = used;
        }
    }
    const int nothing_left = r < 0 && errno == ECHILD;
    if (keeper_ended)
        keeper_gone(socket_open);
    if (program_ended) {
        program = -1;
        close_fd(&program_pidfd);
        program_is_child = 0;
        tell_program_end(socket_open, nothing_left, program_status, program_used);
    }
    if (none_left)
        *none_left = nothing_left;
    return reaped;
}

static int add_to_tree(int child, void* data)
{
    int* count = data;
    if (*count < tree_max)
        tree[(*count)++] = child;
    return 1;
}

/* Appends the children of every thread of `pid` to tree[]; answers the new count. */
static int add_children(pid_t pid, int count)
{
    proc_each_child(pid, add_to_tree, &count);
    return count;
}

/* Kills one process of the tree, and first its group and its session's
 * leading group, so that nothing in them forks past this. Through a pidfd, a
 * pid that was reused meanwhile is never signalled. */
static void end_seen(pid_t pid, pid_t own_group, pid_t own_session)
{
    const int fd = open_pidfd(pid);
    if (fd < 0 && errno != ENOSYS)
        return;
    struct proc_stat ids;
    memset(&ids, 0, sizeof ids);
    proc_stat_read(pid, &ids);
    const pid_t group = ids.group, session = ids.session;
    if (group > 0 && group != own_group)
        kill(-group, SIGKILL);
    if (session > 0 && session != own_session && session != group)
        kill(-session, SIGKILL);
    if (fd >= 0) {
        syscall(SYS_pidfd_send_signal, fd, SIGKILL, NULL, 0);
        close(fd);
    } else {
        kill(pid, SIGKILL);
    }
}

/* Kills every process found below this one, each as soon as it is seen;
 * answers how many were found. */
static int kill_tree(void)
{
    const pid_t own_group = getpgrp();
    const pid_t own_session = getsid(0);
    int count = add_children(getpid(), 0);
    for (int i = 0; i < count; ++i) {
        end_seen(tree[i], own_group, own_session);
        count = add_children(tree[i], count);
    }
    return count;
}

/* Child ends stay pending across a pause, so that they cannot cut it short. */
static void block_child_ends(int how)
{
    sigset_t ends;
    sigemptyset(&ends);
    sigaddset(&ends, SIGCHLD);
    sigprocmask(how, &ends, NULL);
}

/* Ends every descendant and reaps them all, for as long as that makes
 * progress. As the namespace's init, every other member is killed at once, and a fork
 * under way in any of them is cancelled by that kill, so nothing is born past
 * it: one kill is enough. Otherwise the tree is walked. A keeper (`events`
 * given) waits for its children's ends as blocked signals; the launcher on its
 * pipe. */
static void end_descendants(int socket_open, sigset_t* events)
{
    long idle_since = now_ms();
    int last_count = -1;
    int killed = 0;
    for (;;) {
        int none_left = 0;
        const int reaped = reap_ended(socket_open, &none_left);
        if (none_left)
            return;
        int count = 0;
        if (!as_init)
            count = kill_tree();
        else if (!killed)
            killed = kill(-1, SIGKILL) == 0;
        const long now = now_ms();
        if (reaped > 0 || count != last_count)
            idle_since = now;
        else if (now - idle_since >= end_patience_ms)
            return;
        last_count = count;
        /* The killed ones are still on their way out: wait for the next end. */
        if (events) {
            const struct timespec pause = {0, 10 * 1000 * 1000};
            sigtimedwait(events, NULL, &pause);
            continue;
        }
        /* Thousands of members die one by one, the kernel serializing their
         * exits, and each pass reads every child of the init under the lock
         * those exits need. So a pass that reaped is followed by a pause that
         * no end cuts short, and the next pass takes what ended as a batch. */
        if (as_init && reaped > 0) {
            block_child_ends(SIG_BLOCK);
            const struct timespec pause = {0, 5 * 1000 * 1000};
            nanosleep(&pause, NULL);
            block_child_ends(SIG_UNBLOCK);
            continue;
        }
        struct pollfd ended = {child_ended_read, POLLIN, 0};
        if (poll(&ended, 1, 10) > 0) {
            char drain[64];
            while (read(child_ended_read, drain, sizeof drain) > 0) {
            }
        }
    }
}

/* The peak resident set a running process has reached, in KiB (VmHWM); 0 when unknown. */
static int64_t peak_of(pid_t pid)
{
    char path[64];
    if (pid <= 0)
        return 0;
    proc_path(path, pid, "status");
    if (!proc_read_text(path, read_buffer, sizeof read_buffer))
        return 0;
    const char* at = strstr(read_buffer, "VmHWM:");
    if (!at)
        return 0;
    at += 6;
    while (*at == ' ' || *at == '\t')
        ++at;
    int64_t kb = 0;
    while (*at >= '0' && *at <= '9')
        kb = kb * 10 + (*at++ - '0');
    return kb;
}

static int program_alive(void)
{
    if (program <= 0 || program_pidfd < 0)
        return 0;
    struct pollfd p = {program_pidfd, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

/* Ends the current case: everything its program started, the program too when
 * it still runs. */
static void end_case(int socket_open)
{
    /* A program killed here is told with the peak it had reached; as the
     * init, its own wait below gives it. */
    struct program_usage used = no_usage;
    if (case_active && !program_told && !as_init && program_alive()) {
        used.peak_kb = peak_of(program);
        /* While the leader lives its group id is nobody else's: the group
         * goes first, at once, so that nothing in it forks past this. */
        kill(-program, SIGKILL);
        syscall(SYS_pidfd_send_signal, program_pidfd, SIGKILL, NULL, 0);
    }
    end_descendants(socket_open, NULL);
    /* A keeper that reaped the program before it was killed told its end. */
    if (!program_told)
        take_keeper_report(socket_open);
    if (case_active)
        tell_program_end(socket_open, 1, SIGKILL, used);
    forget_case();
}

/* A case told to be over (nothing was left) ends here: its keeper is on its
 * way out, and the judge asks for nothing more of it. */
static void finish_told_case(void)
{
    if (!case_active || !program_told || !told_clear)
        return;
    if (keeper > 0)
        wait_for(keeper);
    forget_case();
}

static void close_all(int* fds, int count)
{
    for (int i = 0; i < count; ++i)
        if (fds[i] >= 0)
            close(fds[i]);
}

static void default_signals(void);

/* The one path search of a start, as posix_spawnp has it, but a file that
 * is no program (a Windows build, say) is an error of its own, never handed
 * to the shell as a script. Answers only when no exec took, with its errno. */
static int exec_found(char** argv)
{
    if (argv[0][0] == '\0')
        return ENOENT;
    if (strchr(argv[0], '/')) {
        execve(argv[0], argv, start_env);
        return errno;
    }
    const char* path = getenv("PATH");
    if (!path)
        path = "/bin:/usr/bin";
    /* As posix_spawnp looks: each folder in turn; a refused one is told
     * only when no other had the program. */
    char file[4096];
    const size_t name_length = strlen(argv[0]);
    int refused = 0;
    int last = ENOENT;
    for (const char* at = path;; ++at) {
        const char* end = strchrnul(at, ':');
        const size_t folder_length = (size_t)(end - at);
        /* An empty folder is the working one; then the slash and the name's zero. */
        if ((folder_length > 0 ? folder_length : 1) + 1 + name_length + 1 <= sizeof file) {
            size_t length = folder_length;
            memcpy(file, at, folder_length);
            if (length == 0)
                file[length++] = '.';
            file[length++] = '/';
            memcpy(file + length, argv[0], name_length + 1);
            execve(file, argv, start_env);
            last = errno;
            if (last == EACCES) {
                refused = 1;
            } else if (last != ENOENT && last != ENOTDIR && last != ESTALE && last != ENODEV && last != ETIMEDOUT) {
                return last;
            }
        } else {
            last = ENAMETOOLONG;
        }
        if (*end == '\0')
            break;
        at = end;
    }
    return refused ? EACCES : last;
}

/* The one start of a program, in its child once its group or session is
 * made: its streams, its folder and its bounds, no signal blocked, then the
 * exec. Answers only when that failed, with the errno of the failed step. */
static int exec_program(const int* streams, const char* cwd, char** argv)
{
    for (int i = 0; i < stream_count; ++i)
        if (dup2(streams[i], i) < 0)
            return errno;
    /* Everything of ours is close-on-exec already; this is only a second
     * line, which leaves a failed exec its way to tell the error. */
    syscall(SYS_close_range, stream_count, ~0U, CLOSE_RANGE_CLOEXEC);
    if (cwd[0] != '\0' && chdir(cwd) != 0)
        return errno;
    const int bounds_error = apply_start_bounds(start_request.address_space_max, start_request.cpu_seconds_max,
                                                start_request.priority);
    if (bounds_error != 0)
        return bounds_error;
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    return exec_found(argv);
}

/* The program's side of a start: it says hello (the kernel adds its pid as
 * the launcher sees it), waits until the launcher has reported it, and only
 * then runs its own code. A failed exec sends its errno back. */
static void run_program(int gate, int* streams, const char* cwd, char** argv)
{
    default_signals();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    char byte = 0;
    if (send(gate, &byte, 1, MSG_NOSIGNAL) != 1)
        _exit(127);
    ssize_t n;
    do
        n = recv(gate, &byte, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n != 1)
        _exit(127);
    const int error = exec_program(streams, cwd, argv);
    (void)!send(gate, &error, sizeof error, MSG_NOSIGNAL);
    _exit(127);
}

static void default_signals(void)
{
    signal(SIGCHLD, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
}

/* The keeper of a case without a namespace: a subreaper between this process
 * and the program. It starts the program, reaps whatever ends below it, tells
 * the program's end and peak, and ends once nothing is left or it is killed. */
static void run_keeper(int* gate, int* reports, int* streams, const char* cwd, char** argv, pid_t launcher)
{
    /* The keeper waits for its events as signals: a child's end, and the
     * launcher's death, which it hears of as SIGTERM. Blocked, neither can
     * come between a look and a wait. */
    sigset_t events;
    sigemptyset(&events);
    sigaddset(&events, SIGCHLD);
    sigaddset(&events, SIGTERM);
    /* A report written once the launcher is gone must fail, not end the
     * keeper by SIGPIPE before it has ended what is below it. */
    sigset_t blocked = events;
    sigaddset(&blocked, SIGPIPE);
    sigprocmask(SIG_BLOCK, &blocked, NULL);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != launcher)
        _exit(0);
    /* What the program leaves when it ends comes here. */
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    prctl(PR_SET_DUMPABLE, 0);
    default_signals();
    close(gate[0]);
    close(reports[0]);
    close(launcher_socket_fd);
    close(child_ended_fd);
    close(child_ended_read);
    const pid_t pid = fork();
    if (pid == 0) {
        close(reports[1]);
        setpgid(0, 0);
        run_program(gate[1], streams, cwd, argv);
    }
    const int fork_error = errno;
    close(gate[1]);
    close_all(streams, stream_count);
    if (pid < 0) {
        write_report(reports[1], launcher_exec_failed, fork_error, 0, no_usage);
        _exit(0);
    }
    for (;;) {
        /* The program is told before it is reaped: a keeper killed in
         * between leaves it to the launcher, still with its status. */
        siginfo_t info;
        memset(&info, 0, sizeof info);
        if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT | WNOHANG) != 0) {
            if (errno == EINTR)
                continue;
            _exit(0);
        }
        if (info.si_pid == 0) {
            /* A SIGTERM from anyone but the dying launcher changes nothing. */
            if (sigwaitinfo(&events, NULL) == SIGTERM && getppid() != launcher) {
                /* Nobody will ask for the case's end now: as a subreaper the
                 * keeper has every process of it below itself. */
                end_descendants(0, &events);
                _exit(0);
            }
            continue;
        }
        if (info.si_pid == pid) {
            struct rusage usage;
            memset(&usage, 0, sizeof usage);
            memset(&info, 0, sizeof info);
            syscall(SYS_waitid, P_PID, pid, &info, WEXITED | WNOWAIT, &usage);
            const int32_t status = info.si_code == CLD_EXITED
                                       ? (info.si_status & 0xff) << 8
                                       : info.si_status | (info.si_code == CLD_DUMPED ? 0x80 : 0);
            wait_for(pid);
            const int nothing_left = no_child_left();
            write_report(reports[1], launcher_exited, nothing_left, status, usage_of(&usage));
            if (nothing_left)
                _exit(0);
            continue;
        }
        const pid_t orphan = info.si_pid;
        memset(&info, 0, sizeof info);
        waitid(P_PID, (id_t)orphan, &info, WEXITED | WNOHANG);
    }
}

/* The program's hello; answers its pid as seen here, 0 when it never came. */
static pid_t take_hello(int gate)
{
    char byte;
    struct iovec iov = {&byte, 1};
    union {
        char bytes[CMSG_SPACE(sizeof(struct ucred))];
        struct cmsghdr align;
    } control;
    struct msghdr msg;
    const ssize_t n = receive(gate, &msg, &iov, 1, control.bytes, sizeof control.bytes);
    if (n != 1)
        return 0;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
            struct ucred cred;
            memcpy(&cred, CMSG_DATA(c), sizeof cred);
            return cred.pid;
        }
    }
    return 0;
}

/* A start that failed after the keeper was made: it is reaped, then told. */
static void start_failed(pid_t made, int reports_read, int error)
{
    keeper_reports = reports_read;
    struct launcher_report r;
    if (read_keeper_report(&r, keeper_patience_ms) && r.kind == launcher_exec_failed)
        error = r.value;
    close_fd(&keeper_reports);
    kill(made, SIGKILL);
    wait_for(made);
    report(launcher_exec_failed, error, 0, no_usage);
}

/* A start as the namespace's init: the child runs on this stack, in our
 * memory, while we wait for its exec (CLONE_VFORK), so it may touch nothing
 * but its own job and plain system calls. It resets only what this process
 * changed (its handlers; every disposition came to it as the default), which
 * spares the call per signal that posix_spawn makes. */
struct start_job {
    const int* streams;
    const char* cwd;
    char** argv;
    int error; /* the errno of the failed step */
};

static char start_stack[64 * 1024] __attribute__((aligned(16)));

static int exec_child(void* arg)
{
    struct start_job* job = arg;
    default_signals();
    /* A session of its own, and so a group of its own: where the scheduler
     * groups by session, a fork loop of the program's shares out only the
     * program's part of the processors, and this loop and the judge stay
     * prompt. The job's error is set only when no exec took: this memory is
     * ours. */
    job->error = setsid() < 0 ? errno : exec_program(job->streams, job->cwd, job->argv);
    _exit(127);
}

/* As the namespace's init the program is started as our own child, by a
 * vfork that returns once its exec is done or failed. No program can signal
 * its init, so its pid can be told once it runs. */
static pid_t start_child(int* streams, const char* cwd, char** argv)
{
    struct start_job job = {streams, cwd, argv, 0};
    /* No handler of ours may run in the child before it has reset them. */
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old);
    pid_t pid = clone(exec_child, start_stack + sizeof start_stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &job);
    int error = pid < 0 ? errno : job.error;
    sigprocmask(SIG_SETMASK, &old, NULL);
    if (pid > 0 && error != 0) {
        wait_for(pid);
    }
    close_all(streams, stream_count);
    if (error != 0) {
        report(launcher_exec_failed, error, 0, no_usage);
        return -1;
    }
    /* One report says both: the exec is done. The pid here is the
     * namespace's own, so the judge holds the program by its pidfd alone. */
    const int pidfd = open_pidfd(pid);
    send_report(launcher_socket_fd, launcher_started, -1, 1, no_usage, pidfd);
    begin_case(-1, -1, pid, pidfd);
    return pid;
}

/* Sets start_env for the request's entries; answers 0 or the errno. */
static int make_env(char** given, int given_count)
{
    if (given_count == 0) {
        start_env = environ;
        return 0;
    }
    size_t ours = 0;
    while (environ[ours])
        ++ours;
    const size_t need = ours + (size_t)given_count + 1;
    if (need > env_room) {
        if (env_words)
            munmap(env_words, env_room * sizeof *env_words);
        env_room = 0;
        env_words = mmap(NULL, need * sizeof *env_words, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (env_words == MAP_FAILED) {
            env_words = NULL;
            return ENOMEM;
        }
        env_room = need;
    }
    size_t n = 0;
    for (int i = 0; i < given_count; ++i)
        env_words[n++] = given[i];
    for (char** entry = environ; *entry; ++entry) {
        const char* equals = strchr(*entry, '=');
        const size_t name = equals ? (size_t)(equals - *entry) + 1 : strlen(*entry);
        int replaced = 0;
        for (int i = 0; i < given_count && !replaced; ++i)
            replaced = strncmp(given[i], *entry, name) == 0;
        if (!replaced)
            env_words[n++] = *entry;
    }
    env_words[n] = NULL;
    start_env = env_words;
    return 0;
}

/* Starts the program of a request; answers its pid, or -1 once the failure is reported. */
static pid_t start_program(int* streams, size_t length)
{
    if (length == 0 || words[length - 1] != '\0') {
        close_all(streams, stream_count);
        report(launcher_exec_failed, EINVAL, 0, no_usage);
        return -1;
    }
    int count = 0;
    for (size_t at = 0; at < length; at += strlen(words + at) + 1) {
        if (count == launcher_argv_max) {
            close_all(streams, stream_count);
            report(launcher_exec_failed, E2BIG, 0, no_usage);
            return -1;
        }
        argv_words[count++] = words + at;
    }
    argv_words[count] = NULL;
    if (count < 2) {
        close_all(streams, stream_count);
        report(launcher_exec_failed, EINVAL, 0, no_usage);
        return -1;
    }
    const int given = (int)start_request.env_count;
    if (given > count - 2) {
        close_all(streams, stream_count);
        report(launcher_exec_failed, EINVAL, 0, no_usage);
        return -1;
    }
    const int env_error = make_env(argv_words + count - given, given);
    if (env_error != 0) {
        close_all(streams, stream_count);
        report(launcher_exec_failed, env_error, 0, no_usage);
        return -1;
    }
    argv_words[count - given] = NULL;
    const char* cwd = argv_words[0];
    char** argv = argv_words + 1;
    if (as_init)
        return start_child(streams, cwd, argv);

    int gate[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, gate) != 0) {
        const int error = errno;
        close_all(streams, stream_count);
        report(launcher_exec_failed, error, 0, no_usage);
        return -1;
    }
    const int one = 1;
    setsockopt(gate[0], SOL_SOCKET, SO_PASSCRED, &one, sizeof one);

    int reports[2];
    if (pipe2(reports, O_CLOEXEC) != 0) {
        const int error = errno;
        close(gate[0]);
        close(gate[1]);
        close_all(streams, stream_count);
        report(launcher_exec_failed, error, 0, no_usage);
        return -1;
    }
    const pid_t self = getpid();
    const pid_t child = fork();
    if (child == 0)
        run_keeper(gate, reports, streams, cwd, argv, self);
    const int start_error = errno;
    /* The program's streams belong to it alone: its end of input and the
     * judge's end of output must not wait for this process. */
    close(gate[1]);
    close(reports[1]);
    close_all(streams, stream_count);
    if (child < 0) {
        close(gate[0]);
        close(reports[0]);
        report(launcher_exec_failed, start_error, 0, no_usage);
        return -1;
    }
    const pid_t pid = take_hello(gate[0]);
    if (pid <= 0) {
        close(gate[0]);
        start_failed(child, reports[0], EAGAIN);
        return -1;
    }
    /* The program is held before its exec, so this pid is still its own. */
    const int pidfd = open_pidfd(pid);
    send_report(launcher_socket_fd, launcher_started, pid, 0, no_usage, pidfd);
    const char go = 1;
    (void)!send(gate[0], &go, 1, MSG_NOSIGNAL);
    int exec_error = 0;
    ssize_t n;
    do
        n = recv(gate[0], &exec_error, sizeof exec_error, 0);
    while (n < 0 && errno == EINTR);
    close(gate[0]);
    if (n == (ssize_t)sizeof exec_error) {
        if (pidfd >= 0)
            close(pidfd);
        start_failed(child, reports[0], exec_error);
        return -1;
    }
    report(launcher_running, 0, 0, no_usage);
    begin_case(child, reports[0], pid, pidfd);
    return child;
}

struct request_outcome {
    int socket_ended;
};

static struct request_outcome take_request(void)
{
    struct request_outcome outcome = {1};
    struct launcher_request header;
    memset(&header, 0, sizeof header);
    struct iovec iov[2] = {{&header, sizeof header}, {words, launcher_words_max}};
    union {
        char bytes[CMSG_SPACE(sizeof(int) * stream_count)];
        struct cmsghdr align;
    } control;
    struct msghdr msg;
    const ssize_t n = receive(launcher_socket_fd, &msg, iov, 2, control.bytes, sizeof control.bytes);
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
        end_case(1);
        report(launcher_ended, 0, 0, no_usage);
        return outcome;
    }
    finish_told_case();
    /* One program at a time; the judge never asks for a second. */
    if (header.kind != launcher_start || case_active) {
        close_all(streams, got);
        return outcome;
    }
    if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC) || got != stream_count) {
        close_all(streams, got);
        report(launcher_exec_failed, (msg.msg_flags & MSG_TRUNC) ? E2BIG : EBADF, 0, no_usage);
        return outcome;
    }
    const size_t length = (size_t)n > sizeof header ? (size_t)n - sizeof header : 0;
    start_request = header;
    start_program(streams, length);
    return outcome;
}

static int write_file(const char* path, const char* text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t length = (ssize_t)strlen(text);
    const int ok = write(fd, text, (size_t)length) == length;
    close(fd);
    return ok;
}

/* A user namespace of our own, where the user keeps its ids. */
static int enter_user_namespace(void)
{
    const unsigned uid = (unsigned)geteuid(), gid = (unsigned)getegid();
    if (unshare(CLONE_NEWUSER) != 0)
        return 0;
    char map[64];
    char* at = proc_put_decimal(map, uid);
    *at++ = ' ';
    at = proc_put_decimal(at, uid);
    memcpy(at, " 1", 3);
    if (!write_file("/proc/self/uid_map", map))
        return 0;
    at = proc_put_decimal(map, gid);
    *at++ = ' ';
    at = proc_put_decimal(at, gid);
    memcpy(at, " 1", 3);
    return write_file("/proc/self/setgroups", "deny") && write_file("/proc/self/gid_map", map);
}

/* Clones into a new PID namespace: directly where this process may make one,
 * otherwise from a user namespace of its own, as any user (root without
 * CAP_SYS_ADMIN too) may. Answers as fork does; -1 when the kernel refuses. */
static pid_t clone_pid_namespace(void)
{
    pid_t child = (pid_t)syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, 0, 0, 0, 0);
    if (child >= 0 || errno != EPERM)
        return child;
    if (!enter_user_namespace())
        return -1;
    return (pid_t)syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, 0, 0, 0, 0);
}

/* Whether a PID namespace can be had here: one that ends at once. */
static int probe(void)
{
    const pid_t child = clone_pid_namespace();
    if (child == 0)
        _exit(0);
    if (child < 0)
        return 1;
    const int status = wait_for(child);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

/* As the init: the namespace numbers its processes from a random point, as
 * a plain start sees pids that differ from one run to the next (a generator
 * seeded with its pid must not give the same input every time). */
static void start_pids_at_random(void)
{
    char text[32];
    unsigned pid_max = 32768;
    const int file = open("/proc/sys/kernel/pid_max", O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        ssize_t n;
        do
            n = read(file, text, sizeof text - 1);
        while (n < 0 && errno == EINTR);
        close(file);
        unsigned value = 0;
        for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
            value = value * 10 + (unsigned)(text[i] - '0');
        if (value > 1000)
            pid_max = value;
    }
    unsigned random = 0;
    if (syscall(SYS_getrandom, &random, sizeof random, 0) != (long)sizeof random) {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        random = (unsigned)t.tv_nsec ^ (unsigned)getppid();
    }
    /* Low numbers go to the kernel's own and are skipped anyway. */
    const unsigned last = 300 + random % (pid_max - 600);
    char* end = proc_put_decimal(text, last);
    *end = '\0';
    write_file("/proc/sys/kernel/ns_last_pid", text);
}

/* The service loop: requests from the judge, ends of its programs. */
static int serve(void)
{
    /* Descendants of a program that lose their parent come here to be reaped
     * instead of to init, which need not reap anything. */
    if (!as_init)
        prctl(PR_SET_CHILD_SUBREAPER, 1);

    int ended_pipe[2];
    if (pipe2(ended_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 2;
    child_ended_read = ended_pipe[0];
    child_ended_fd = ended_pipe[1];
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_child;
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    sigaction(SIGCHLD, &action, NULL);
    /* A stop ends the run as the end of the socket does. The init keeps the
     * default instead: the kernel then drops any such signal from a program
     * in its namespace, and its first process stops it with SIGKILL. */
    if (!as_init) {
        action.sa_handler = on_stop;
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, NULL);
        sigaction(SIGINT, &action, NULL);
        sigaction(SIGHUP, &action, NULL);
    }

    int socket_open = 1;
    while (socket_open && !stop_requested) {
        struct pollfd fds[4];
        int n = 0;
        int i_reports = -1;
        fds[n].fd = ended_pipe[0];
        fds[n].events = POLLIN;
        ++n;
        const int i_socket = n;
        fds[n].fd = launcher_socket_fd;
        fds[n].events = POLLIN;
        ++n;
        if (keeper > 0 && keeper_pidfd >= 0) {
            fds[n].fd = keeper_pidfd;
            fds[n].events = POLLIN;
            ++n;
        }
        if (keeper_reports >= 0 && !program_told) {
            i_reports = n;
            fds[n].fd = keeper_reports;
            fds[n].events = POLLIN;
            ++n;
        } else if (program_is_child && program_pidfd >= 0) {
            /* Its end only wakes the loop; the reap at its top takes it. */
            fds[n].fd = program_pidfd;
            fds[n].events = POLLIN;
            ++n;
        }
        /* Without pidfds (an old kernel) look at the children every millisecond. */
        const int watch_blind = (keeper > 0 && keeper_pidfd < 0) || (program_is_child && program_pidfd < 0);
        if (poll(fds, (nfds_t)n, watch_blind ? 1 : -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(ended_pipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (stop_requested)
            break;
        reap_ended(socket_open, NULL);
        if (fds[i_socket].revents) {
            if (take_request().socket_ended)
                socket_open = 0;
            continue;
        }
        if (i_reports >= 0 && fds[i_reports].revents)
            take_keeper_report(socket_open);
        if (case_active && program_told && keeper < 0 && !program_is_child) {
            /* Nothing is left of the case but what the judge may still ask to end. */
            close_fd(&program_pidfd);
            program = -1;
            finish_told_case();
        }
    }
    /* The judge is gone, or a stop was asked for: nothing it started may outlive this. */
    end_case(0);
    return 0;
}

static pid_t init_pid = -1;

/* A stop ends the namespace, and with it every run, at once. */
static void on_stop_init(int sig)
{
    (void)sig;
    const int saved = errno;
    kill(init_pid, SIGKILL);
    errno = saved;
}

/* Serves from a PID namespace of its own, whose init runs the service loop;
 * this process only waits for it. Answers -1 when the kernel refuses. */
static int serve_from_namespace(void)
{
    /* Should this process die before the init has PR_SET_PDEATHSIG, the init
     * sees it on this pidfd and ends. */
    int self = open_pidfd(getpid());
    const pid_t init = clone_pid_namespace();
    if (init == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        struct pollfd gone = {self, POLLIN, 0};
        if (self >= 0 && poll(&gone, 1, 0) != 0)
            _exit(0);
        close_fd(&self);
        /* No program may trace it, though they share its user. */
        prctl(PR_SET_DUMPABLE, 0);
        as_init = 1;
        start_pids_at_random();
        _exit(serve());
    }
    if (self >= 0)
        close(self);
    if (init < 0)
        return -1;
    init_pid = init;
    /* The socket is the init's alone: its end is the end of the service. */
    close(launcher_socket_fd);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_init;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGHUP, &action, NULL);
    wait_for(init);
    return 0;
}

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : launcher_mode_process_tree;
    if (strcmp(mode, launcher_mode_probe) == 0)
        return probe();
    /* The streams handed over must never land on 0-2 themselves. */
    for (int fd = 0; fd < stream_count; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd)
            return 2;
    fcntl(launcher_socket_fd, F_SETFD, FD_CLOEXEC);
    if (strcmp(mode, launcher_mode_pid_namespace) == 0) {
        const int served = serve_from_namespace();
        if (served >= 0)
            return served;
    }
    return serve();
}
