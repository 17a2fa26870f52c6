#ifndef VELTRIN_LAUNCHER_PROTOCOL_H
#define VELTRIN_LAUNCHER_PROTOCOL_H

#include <stdint.h>

/* The launcher serves one judge over a SOCK_SEQPACKET socket on fd 3, one
 * program at a time. Its one argument names how it ends a program's run:
 * launcher_mode_pid_namespace or launcher_mode_process_tree;
 * launcher_mode_probe instead answers by its exit code (0: yes) whether PID
 * namespaces can be had here. A start request carries the program's standard
 * input, output and error as SCM_RIGHTS (in that order) and, after its
 * header, the words: the working folder (empty: keep the launcher's), the
 * program, then its arguments, then env_count "NAME=value" entries that take
 * the place of the launcher's own of those names, each ending in a zero byte.
 *
 * The judge knows the program's pid before the program can reach anything
 * of the launcher: launcher_started comes, then launcher_running or
 * launcher_exec_failed once the exec is done (or launcher_started itself
 * says that the exec is done), or launcher_exec_failed alone.
 *
 * With a PID namespace the launcher serves from the init of a namespace of
 * its own, and each program runs as that init's child, in a session of its
 * own: no program can signal its init, and a kill of every other member ends
 * a case at once, however fast they fork. Otherwise each program runs below a
 * keeper of its case, held before its exec until launcher_started is sent,
 * and the launcher is a child subreaper, so every descendant of a program
 * stays its descendant whatever groups or sessions it makes. Either way, when
 * the program ends the rest
 * keep running (they may still write to its streams) until an end request:
 * it ends every descendant, the program too when it still runs, reaps them
 * all and answers launcher_exited (when the program had not been reported
 * yet) and then launcher_ended. The end of the socket, SIGTERM, SIGINT and
 * SIGHUP do the same and end the launcher. Every message is whole. */
enum {
    launcher_socket_fd = 3,
    /* Bytes of words in one request: room for one argument as long as the
     * system takes (128 KiB), and under the socket's default send buffer,
     * which bounds one whole message. */
    launcher_words_max = 160 * 1024,
    launcher_argv_max = 1024,       /* words in one request */
};

#define launcher_mode_pid_namespace "pid-namespace"
#define launcher_mode_process_tree "process-tree"
#define launcher_mode_probe "probe"

enum launcher_request_kind {
    launcher_start = 1,
    launcher_end = 2,
};

/* A start request's priority (enum start_priority), address-space limit in
 * bytes and processor-time limit in seconds (0: the launcher's own) are set
 * in the program just before its exec; an end request leaves them 0. */
struct launcher_request {
    int32_t kind;
    int32_t priority;
    uint64_t address_space_max;
    uint32_t cpu_seconds_max;
    uint32_t env_count;
};

enum launcher_report_kind {
    launcher_started = 1,     /* value: the program's pid (also its process group), as
                                 the judge sees it, or -1 from a namespace of its own;
                                 a pidfd of it comes as SCM_RIGHTS
                                 when the kernel has them; status: 1 when the exec is
                                 done already, and no launcher_running follows */
    launcher_exec_failed = 2, /* value: errno of the failed start */
    launcher_exited = 3,      /* status: wait status; max_rss_kb: the program's peak;
                                 cpu_ms: the processor time of the program and of
                                 the children it reaped; value: 1 when nothing
                                 else it started is left */
    launcher_ended = 4,       /* every descendant is gone */
    launcher_running = 5,     /* the exec is done */
};

struct launcher_report {
    int32_t kind;
    int32_t value;
    int32_t status;
    int32_t cpu_ms;
    int64_t max_rss_kb;
};

#endif
