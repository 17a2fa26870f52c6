/* Starts one program as the child of a tiny process, so that the kernel's peak
 * resident set of the program does not include the memory of the large process
 * that asked for it (an exec from a vfork or fork child inherits that figure). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher_protocol.h"

static void report(int32_t kind, int32_t value, int32_t status, int64_t max_rss_kb)
{
    struct launcher_report r;
    memset(&r, 0, sizeof r);
    r.kind = kind;
    r.value = value;
    r.status = status;
    r.max_rss_kb = max_rss_kb;
    while (write(launcher_report_fd, &r, sizeof r) < 0 && errno == EINTR) {
    }
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    fcntl(launcher_report_fd, F_SETFD, FD_CLOEXEC);
    fcntl(launcher_control_fd, F_SETFD, FD_CLOEXEC);
    /* Descendants of the program that lose their parent come here to be reaped
     * instead of to init, which need not reap anything. */
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    /* vfork: this process is tiny, so the program's peak starts from almost
     * nothing, and this side resumes only once the exec is done or failed. */
    volatile int exec_error = 0;
    pid_t pid = vfork();
    if (pid < 0) {
        report(launcher_exec_failed, errno, 0, 0);
        return 1;
    }
    if (pid == 0) {
        setpgid(0, 0);
        if (strchr(argv[1], '/'))
            execv(argv[1], argv + 1);
        else
            execvp(argv[1], argv + 1);
        exec_error = errno;
        _exit(127);
    }
    /* The program has exec'd with the default SIGPIPE. Here a reader that went
     * away (the workbench ended) must not end us before the program is killed. */
    signal(SIGPIPE, SIG_IGN);
    /* The program's streams belong to it alone: its end of input and our
     * reader's end of output must not wait for this process. */
    close(0);
    close(1);
    close(2);
    if (exec_error != 0) {
        waitpid(pid, NULL, 0);
        report(launcher_exec_failed, exec_error, 0, 0);
        return 1;
    }
    report(launcher_started, pid, 0, 0);

    int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    int control_open = 1;
    for (;;) {
        struct pollfd fds[2];
        int n = 0;
        if (pidfd >= 0) {
            fds[n].fd = pidfd;
            fds[n].events = POLLIN;
            ++n;
        }
        if (control_open) {
            fds[n].fd = launcher_control_fd;
            fds[n].events = POLLIN;
            ++n;
        }
        /* Without a pidfd (an old kernel) look at the child every millisecond. */
        int timeout = pidfd >= 0 ? -1 : 1;
        if (n == 0) {
            usleep(1000);
        } else if (poll(fds, (nfds_t)n, timeout) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (control_open) {
            short ev = fds[n - 1].revents;
            if (ev & (POLLIN | POLLHUP | POLLERR)) {
                /* Not reaped yet, so the group id cannot belong to anyone else. */
                kill(-pid, SIGKILL);
                control_open = 0;
            }
        }
        siginfo_t info;
        memset(&info, 0, sizeof info);
        if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == pid)
            break;
    }
    /* Whatever the program left running in its group goes with it. */
    kill(-pid, SIGKILL);
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    report(launcher_exited, 0, status, (int64_t)usage.ru_maxrss);
    /* The killed group dies within moments; one that escaped it (a new
     * session) is left to init after a short grace. */
    for (int i = 0; i < 200;) {
        pid_t r = waitpid(-1, NULL, WNOHANG);
        if (r > 0)
            continue;
        if (r < 0 && errno != EINTR)
            break;
        usleep(1000);
        ++i;
    }
    return 0;
}
