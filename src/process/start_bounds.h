#ifndef VELTRIN_START_BOUNDS_H
#define VELTRIN_START_BOUNDS_H

/* What a program may use, set in its child just before the exec, by a direct
 * start and by the launcher alike. Only plain system calls: both run it in a
 * child that shares its parent's memory. */

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <sys/resource.h>
#include <unistd.h>

enum start_priority {
    start_priority_normal = 0,
    /* Runs at nice 10, its session's group too: beside a timed program it
     * takes about a tenth of a processor, so many of them cannot take the
     * processor that program was promised, while under any other load it
     * still goes on (SCHED_IDLE would starve it beside a busy browser). */
    start_priority_background = 1,
};

/* Lowers both the soft and the hard limit: what the program starts cannot
 * raise it again. Answers 0 or the errno. */
static inline int lower_limit(int resource, uint64_t most)
{
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0)
        return errno;
    rlim_t max = (rlim_t)most;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < max)
        max = limit.rlim_max;
    limit.rlim_cur = max;
    limit.rlim_max = max;
    return setrlimit(resource, &limit) != 0 ? errno : 0;
}

/* Answers 0, or the errno of a limit that could not be set; a priority the
 * kernel refuses leaves the program as it is. The processor-time limit, with
 * the soft limit at the hard one, ends a process past it by SIGKILL (a
 * SIGXCPU first would make the compiler call it an internal error). */
static inline int apply_start_bounds(uint64_t address_space_max, uint32_t cpu_seconds_max, int32_t priority)
{
    if (address_space_max > 0) {
        const int error = lower_limit(RLIMIT_AS, address_space_max);
        if (error != 0)
            return error;
    }
    if (cpu_seconds_max > 0) {
        const int error = lower_limit(RLIMIT_CPU, cpu_seconds_max);
        if (error != 0)
            return error;
    }
    if (priority == start_priority_background) {
        (void)setpriority(PRIO_PROCESS, 0, 10);
        /* Where the scheduler groups by session, a session of its own would
         * still get a full share beside every other session: its group is
         * lowered too. The kernel may refuse that (it allows a few such
         * changes a second to users), and then the program runs as it is. */
        if (getsid(0) == getpid()) {
            const int fd = open("/proc/self/autogroup", O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                (void)!write(fd, "10", 2);
                close(fd);
            }
        }
    }
    return 0;
}

#endif
