#ifndef VELTRIN_LAUNCHER_PROTOCOL_H
#define VELTRIN_LAUNCHER_PROTOCOL_H

#include <stdint.h>

/* The launcher serves one judge over a SOCK_SEQPACKET socket on fd 3, one
 * program at a time. A start request carries the program's standard input,
 * output and error as SCM_RIGHTS (in that order) and, after its header, the
 * words: the working folder (empty: keep the launcher's), the program, then
 * its arguments, each ending in a zero byte.
 *
 * The launcher is a child subreaper, so every descendant of a program stays
 * its descendant whatever groups or sessions it makes. When the program ends
 * the rest keep running (they may still write to its streams) until an end
 * request: it stops and kills every descendant, the program too when it still
 * runs, reaps them all and answers launcher_exited (when the program had not
 * been reported yet) and then launcher_ended. The end of the socket does the
 * same and ends the launcher. Every message is whole. */
enum {
    launcher_socket_fd = 3,
    launcher_words_max = 32 * 1024, /* bytes of words in one request */
    launcher_argv_max = 1024,       /* words in one request */
};

enum launcher_request_kind {
    launcher_start = 1,
    launcher_end = 2,
};

struct launcher_request {
    int32_t kind;
    int32_t reserved;
};

enum launcher_report_kind {
    launcher_started = 1,     /* value: the program's pid (also its process group) */
    launcher_exec_failed = 2, /* value: errno of the failed start */
    launcher_exited = 3,      /* status: wait status; max_rss_kb: the program's peak;
                                 value: 1 when nothing else it started is left */
    launcher_ended = 4,       /* every descendant is gone */
};

struct launcher_report {
    int32_t kind;
    int32_t value;
    int32_t status;
    int32_t reserved;
    int64_t max_rss_kb;
};

#endif
