#ifndef VELTRIN_LAUNCHER_PROTOCOL_H
#define VELTRIN_LAUNCHER_PROTOCOL_H

#include <stdint.h>

/* The launcher starts the program with fds 0-2 as given, writes reports to fd 3
 * and kills the program's process group when fd 4 becomes readable (a byte or
 * the end of the pipe). Reports are written whole, well under PIPE_BUF. */
enum {
    launcher_report_fd = 3,
    launcher_control_fd = 4,
};

enum launcher_report_kind {
    launcher_started = 1,     /* value: the program's pid (also its process group) */
    launcher_exec_failed = 2, /* value: errno of the failed start */
    launcher_exited = 3,      /* status: wait status; max_rss_kb: the program's peak */
};

struct launcher_report {
    int32_t kind;
    int32_t value;
    int32_t status;
    int32_t reserved;
    int64_t max_rss_kb;
};

#endif
