/*
 * Reads process facts from /proc into buffers on the stack or given by the caller, and walks
 * processes by them. Each walk hands numbers to a `look` callback with a `data` pointer that
 * carries its state, and a 0 from the callback stops that listing. The session scan filters the
 * walk of /proc through stat lines read twice; the tree walk joins stat lines with children files
 * to add up processor time. Nothing is kept between calls.
 */
#define _GNU_SOURCE
#include "proc_stat.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

char* proc_put_decimal(char* at, unsigned value)
{
    /* Digits come lowest first, so 407 is stored as 7, 0, 4 and then written from the back. The do
       loop runs once even for 0, which gives "0". */
    char digits[16];
    int n = 0;
    do
        digits[n++] = (char)('0' + value % 10);
    while ((value /= 10) != 0);
    while (n > 0)
        *at++ = digits[--n];
    return at;
}

void proc_path(char* path, int pid, const char* name)
{
    memcpy(path, "/proc/", 6);
    char* at = proc_put_decimal(path + 6, (unsigned)pid);
    *at++ = '/';
    /* The length plus one takes the name's zero byte along, which ends the path. */
    memcpy(at, name, strlen(name) + 1);
}

int proc_read_text(const char* path, char* text, int size)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t n;
    /* One successful read is all that is made: text past size - 1 bytes is cut off, and the last
       byte stays free for the zero. */
    do
        n = read(fd, text, (size_t)size - 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    return (int)n;
}

/* Reads the next blank-led decimal field; 0 when there is none. */
static int next_field(const char** at, unsigned long long* value)
{
    const char* p = *at;
    if (*p != ' ')
        return 0;
    ++p;
    /* A field may be negative. It is kept as its two's complement, so the casts to int in
       proc_stat_read give -1 back as -1. */
    const int negative = *p == '-';
    if (negative)
        ++p;
    if (*p < '0' || *p > '9')
        return 0;
    unsigned long long v = 0;
    while (*p >= '0' && *p <= '9')
        v = v * 10 + (unsigned long long)(*p++ - '0');
    *value = negative ? (unsigned long long)-(long long)v : v;
    *at = p;
    return 1;
}

int proc_stat_read(int pid, struct proc_stat* out)
{
    char path[64];
    proc_path(path, pid, "stat");
    char line[1024];
    if (!proc_read_text(path, line, sizeof line))
        return 0;
    const char* at = strrchr(line, ')');
    if (!at || at[1] != ' ' || at[2] == '\0')
        return 0;
    out->state = at[2];
    /* Now at the blank before field 4, where next_field expects to begin. */
    at += 3;
    /* Fields 4 (parent) to 22 (start time). */
    unsigned long long fields[19];
    for (int i = 0; i < 19; ++i)
        if (!next_field(&at, &fields[i]))
            return 0;
    /* The index is the field's number less 4: fields[16] is field 20, the thread count, and
       fields[10] to fields[13] are fields 14 to 17, user and system time of the process and then
       of its reaped children. */
    out->parent = (int)fields[0];
    out->group = (int)fields[1];
    out->session = (int)fields[2];
    out->threads = (int)fields[16];
    out->start_time = fields[18];
    out->cpu_ticks = fields[10] + fields[11] + fields[12] + fields[13];
    return 1;
}

int proc_each_in(int dir, int (*look)(int number, void* data), void* data)
{
    /* Aligned because the records are read in place as structs with 8-byte members. */
    char entries[4096] __attribute__((aligned(8)));
    for (int more = 1; more;) {
        const long n = syscall(SYS_getdents64, dir, entries, sizeof entries);
        /* An error ends the walk just as the end of the folder does, and the answer is 1 either
           way. */
        if (n <= 0)
            break;
        for (long at = 0; at < n && more;) {
            const struct proc_dirent64* d = (const struct proc_dirent64*)(entries + at);
            /* Moved on before the name is checked, so that the continue below cannot stay on the
               same record. */
            at += d->reclen;
            if (d->name[0] < '0' || d->name[0] > '9')
                continue;
            int number = 0;
            for (const char* c = d->name; *c >= '0' && *c <= '9'; ++c)
                number = number * 10 + (*c - '0');
            more = look(number, data);
        }
    }
    return 1;
}

int proc_each(int (*look)(int pid, void* data), void* data)
{
    const int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    proc_each_in(dir, look, data);
    close(dir);
    return 1;
}

struct session_scan {
    int session;
    int own_zombies;
    int self;
    int (*look)(const struct proc_member* member, void* data);
    void* data;
};

static int passes(const struct session_scan* scan, int pid, const struct proc_stat* s)
{
    if (s->session != scan->session)
        return 0;
    /* The leader's own end is its waiter's to reap, never the scan's. */
    return s->state != 'Z' || (scan->own_zombies && s->parent == scan->self && pid != scan->session);
}

/* Answers 1 for a process it passes over, since 0 would end the whole scan. */
static int look_in_session(int pid, void* data)
{
    const struct session_scan* scan = data;
    struct proc_member member;
    memset(&member, 0, sizeof member);
    struct proc_stat seen;
    if (!proc_stat_read(pid, &seen) || !passes(scan, pid, &seen))
        return 1;
    member.pid = pid;
    /* The pidfd holds whichever process has the pid now, perhaps not the one just read; the second
       read settles that. */
    member.pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    if (member.pidfd < 0)
        return 1;
    int go_on = 1;
    /* The filter is asked again because the process may have changed its session or become a
       zombie between the two reads. */
    if (proc_stat_read(pid, &member.stat) && member.stat.start_time == seen.start_time && passes(scan, pid, &member.stat))
        go_on = scan->look(&member, scan->data);
    close(member.pidfd);
    return go_on;
}

int proc_each_in_session(int session, int own_zombies, int (*look)(const struct proc_member* member, void* data),
                         void* data)
{
    struct session_scan scan = {session, own_zombies, (int)getpid(), look, data};
    return proc_each(look_in_session, &scan);
}

/* `listed` is set once any children file opens, so a process without children still differs from
   one whose lists cannot be read. */
struct child_listing {
    int dir; /* the process's task folder */
    int listed;
    int (*look)(int child, void* data);
    void* data;
};

/* Hands on each pid of one children file; answers 0 once `look` did. */
static int look_at_listed(int file, struct child_listing* listing)
{
    /* The number and its digit count outlive each read: "12" at the end of one buffer and "34 " at
       the start of the next give 1234. */
    char buffer[1024];
    unsigned value = 0;
    int digits = 0;
    for (;;) {
        const ssize_t n = read(file, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c >= '0' && c <= '9') {
                value = value * 10 + (unsigned)(c - '0');
                ++digits;
            } else if (digits > 0) {
                if (!listing->look((int)value, listing->data))
                    return 0;
                value = 0;
                digits = 0;
            }
        }
    }
    /* A last number with no blank after it is still pending here. */
    return digits == 0 || listing->look((int)value, listing->data);
}

static int look_in_thread(int thread, void* data)
{
    struct child_listing* listing = data;
    char file[48];
    memcpy(proc_put_decimal(file, (unsigned)thread), "/children", 10);
    const int listed = openat(listing->dir, file, O_RDONLY | O_CLOEXEC);
    /* A thread may have ended since the folder was read; the others are still looked at. */
    if (listed < 0)
        return 1;
    listing->listed = 1;
    const int go_on = look_at_listed(listed, listing);
    close(listed);
    return go_on;
}

int proc_each_child(int pid, int (*look)(int child, void* data), void* data)
{
    char path[64];
    proc_path(path, pid, "task");
    struct child_listing listing = {open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC), 0, look, data};
    if (listing.dir < 0)
        return 0;
    proc_each_in(listing.dir, look_in_thread, &listing);
    close(listing.dir);
    return listing.listed;
}

/* A process of one thread lists its children in that thread's file alone,
 * which spares a walk of a folder for each process of a large tree. */
static int each_child_of(int pid, int threads, int (*look)(int child, void* data), void* data)
{
    if (threads != 1)
        return proc_each_child(pid, look, data);
    char path[64];
    /* For pid 42 this makes "/proc/42/task/42/children"; the 10 bytes copied include the ending
       zero. */
    proc_path(path, pid, "task/");
    memcpy(proc_put_decimal(path + strlen(path), (unsigned)pid), "/children", 10);
    const int listed = open(path, O_RDONLY | O_CLOEXEC);
    if (listed < 0)
        return 0;
    /* No folder is open here, and look_at_listed uses only the callback and its data. */
    struct child_listing listing = {-1, 1, look, data};
    look_at_listed(listed, &listing);
    close(listed);
    return 1;
}

struct tree_walk {
    int* queue; /* the pids found, each read in turn */
    int* parents;
    int found;
    int room;
    int parent;
};

static int queue_child(int child, void* data)
{
    struct tree_walk* walk = data;
    /* A full queue ends this listing, while the processes already queued are still read and
       counted. */
    if (walk->found == walk->room)
        return 0;
    walk->queue[walk->found] = child;
    walk->parents[walk->found] = walk->parent;
    ++walk->found;
    return 1;
}

unsigned long long proc_tree_cpu_ticks(int pid, int* room, int size)
{
    /* Breadth first through a queue in the caller's room: however deep or
     * wide the tree, the walk holds no more than that and one folder open. */
    if (size < 2)
        return 0;
    /* The room is split in halves: with a size of 8, pids take room[0] to room[3] and their
       parents room[4] to room[7]. One entry is found already, the root. */
    struct tree_walk walk = {room, room + size / 2, 1, size / 2, 0};
    walk.queue[0] = pid;
    walk.parents[0] = 0;
    unsigned long long total = 0;
    /* `found` grows as children are queued, so the loop ends once no process read adds another. */
    for (int next = 0; next < walk.found; ++next) {
        const int at = walk.queue[next];
        struct proc_stat s;
        /* One that left its parent meanwhile (its pid reused, even) is no longer of the tree. */
        if (!proc_stat_read(at, &s) || (next > 0 && s.parent != walk.parents[next]))
            continue;
        total += s.cpu_ticks;
        /* Set before the listing, as queue_child notes it beside each child for the parent check
           above. */
        walk.parent = at;
        each_child_of(at, s.threads, queue_child, &walk);
    }
    return total;
}
