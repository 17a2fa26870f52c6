#ifndef VELTRIN_PROC_STAT_H
#define VELTRIN_PROC_STAT_H

/* The one reader of /proc for the process module, the launcher and the shell
 * plugin. Async-signal-safe: no heap, no locks, only system calls, so a
 * signal handler and the static launcher may use it too. */

#ifdef __cplusplus
extern "C" {
#endif

struct proc_stat {
    char state;
    int parent;
    int group;
    int session;
    int threads;
    unsigned long long start_time; /* since boot, in clock ticks: with the pid, names a process for good */
    unsigned long long cpu_ticks;  /* processor time, its own and its reaped children's, in clock ticks */
};

/* One entry as getdents64 gives it. */
struct proc_dirent64 {
    unsigned long long ino;
    long long off;
    unsigned short reclen;
    unsigned char type;
    char name[];
};

/* The fields of /proc/<pid>/stat; 0 when the process is gone. The name may
 * hold blanks and parentheses, so fields count from its last ')'. */
int proc_stat_read(int pid, struct proc_stat* out);

/* The processor time, in clock ticks, of `pid`, of the children it reaped and
 * of its descendants still there; 0 when it is gone. Each parent is read
 * before its children, so a child reaped meanwhile counts once at most. The
 * walk keeps its list in `room` (`size` ints, two per process), and a tree
 * of more processes than that counts those it found first. */
unsigned long long proc_tree_cpu_ticks(int pid, int* room, int size);

/* Reads a small file of /proc whole into `text` (ended by a zero byte);
 * answers its length, 0 when it is gone or empty. */
int proc_read_text(const char* path, char* text, int size);

/* Calls `look` with each numbered entry of an open folder of /proc (the
 * threads of a task folder, say) until it answers 0. */
int proc_each_in(int dir, int (*look)(int number, void* data), void* data);

/* Calls `look` with each child of every thread of `pid` until it answers 0
 * (an orphan comes to whichever thread of its subreaper). Answers 0 when no
 * list of children could be read (a kernel without them, or `pid` gone). */
int proc_each_child(int pid, int (*look)(int child, void* data), void* data);

/* Calls `look` with each process's pid until it answers 0; answers 0 when
 * /proc cannot be read. */
int proc_each(int (*look)(int pid, void* data), void* data);

/* A process of a session as proc_each_in_session hands it on: the pidfd is
 * open during the call only. */
struct proc_member {
    int pid;
    int pidfd;
    struct proc_stat stat;
};

/* Calls `look` with each process of `session` until it answers 0. Each is
 * read again once a pidfd of it is open, and handed on only when its start
 * time is the same, so that a pid reused meanwhile is never signalled.
 * Zombies are left out; with `own_zombies`, those that are children of this
 * process are handed on too, to be reaped, except the session's leader (its
 * waiter's to reap). Answers 0 when /proc cannot be read. */
int proc_each_in_session(int session, int own_zombies, int (*look)(const struct proc_member* member, void* data),
                         void* data);

/* Writes `value` in decimal at `at`, without an end; answers the byte after it.
 * Safe in a signal handler and after a fork. */
char* proc_put_decimal(char* at, unsigned value);

/* Writes "/proc/<pid>/<name>" into `path` (64 bytes are enough for names up
 * to 40 bytes). */
void proc_path(char* path, int pid, const char* name);

#ifdef __cplusplus
}
#endif

#endif

#ifdef __cplusplus
#include <sys/types.h>

// proc_each with a callable that answers whether to go on.
template <class Look>
bool each_process(Look look)
{
    return proc_each([](int pid, void* data) { return (*static_cast<Look*>(data))(static_cast<pid_t>(pid)) ? 1 : 0; },
                     &look) != 0;
}

enum class Zombies { Skip, OwnToo };

// proc_each_child with a callable that answers whether to go on.
template <class Look>
bool each_child(pid_t pid, Look look)
{
    return proc_each_child(
               pid, [](int child, void* data) { return (*static_cast<Look*>(data))(static_cast<pid_t>(child)) ? 1 : 0; },
               &look) != 0;
}

// proc_each_in_session with a callable that answers whether to go on.
template <class Look>
bool each_in_session(pid_t session, Zombies zombies, Look look)
{
    return proc_each_in_session(
               session, zombies == Zombies::OwnToo,
               [](const proc_member* member, void* data) { return (*static_cast<Look*>(data))(*member) ? 1 : 0; },
               &look) != 0;
}
#endif
