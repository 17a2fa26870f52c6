#include "process/run_guard.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process/fd.hpp"
#include "process/proc_stat.h"
#include "process/start_guard.hpp"

namespace {

// The table is plain words with atomic access, since a handler may not
// allocate or lock. Each entry is an unreaped child of ours, so no more can
// exist than there are pids: the table has room for the kernel's highest pid
// limit, reserved but touched only as far as it is used.
constexpr std::size_t k_table_size = std::size_t{1} << 22;
using Entry = std::uint64_t;
static_assert(std::atomic_ref<Entry>::is_always_lock_free);

// An entry: the pid in the low half, then how it ends, then its state. It may
// be signalled only while signalable, that is until its owner is about to reap
// it; busy while a handler signals it, and its owner waits for that before it
// reaps; asked once a handler has signalled it.
constexpr Entry k_signalable = Entry{1} << 40;
constexpr Entry k_busy = Entry{1} << 41;
constexpr Entry k_asked = Entry{1} << 42;

Entry make_entry(pid_t pid, Ending ending)
{
    return Entry{static_cast<std::uint32_t>(pid)} | (Entry{static_cast<std::uint8_t>(ending)} << 32) | k_signalable;
}
pid_t pid_in(Entry e) { return static_cast<pid_t>(e & 0xffffffffu); }
Ending ending_in(Entry e) { return static_cast<Ending>((e >> 32) & 0xff); }

std::atomic<Entry*> g_table{nullptr};
// Starts under way, not registered yet; with k_closed once a handler runs,
// after which no start begins.
std::atomic<unsigned> g_starting{0};
constexpr unsigned k_closed = 1u << 31;
std::atomic<std::size_t> g_used{0}; // every taken entry lies below this

Entry* table()
{
    static Entry* const made = [] {
        void* at = ::mmap(nullptr, k_table_size * sizeof(Entry), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        Entry* t = at == MAP_FAILED ? nullptr : static_cast<Entry*>(at);
        g_table.store(t);
        return t;
    }();
    return made;
}

std::atomic_ref<Entry> slot(Entry* t, std::size_t i) { return std::atomic_ref<Entry>(t[i]); }

// The entry of `pid`, or -1.
std::ptrdiff_t find(Entry* t, pid_t pid)
{
    const std::size_t used = g_used.load();
    for (std::size_t i = 0; i < used; ++i) {
        const Entry e = slot(t, i).load();
        if (e != 0 && pid_in(e) == pid)
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

// The groups our children led, kept while any process is in them: what is
// left in one came from us. Never touched by a handler.
std::mutex g_groups_mutex;
std::set<pid_t> g_groups;
// Children whose end their owner could not wait for.
std::set<pid_t> g_abandoned;

long monotonic_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// Killed processes fork no more, so the passes end once one finds nothing.
// Async-signal-safe.
void kill_session(pid_t session)
{
    for (int pass = 0; pass < 50; ++pass) {
        int found = 0;
        const bool read = each_in_session(session, Zombies::Skip, [&](const proc_member& m) {
            ::syscall(SYS_pidfd_send_signal, m.pidfd, SIGKILL, nullptr, 0);
            ++found;
            return true;
        });
        if (!read || found == 0)
            return;
    }
}

// Whether a process of the session still runs (its zombies do not count).
bool session_runs(pid_t session)
{
    bool runs = false;
    each_in_session(session, Zombies::Skip, [&](const proc_member&) {
        runs = true;
        return false;
    });
    return runs;
}

// Async-signal-safe. The leader of the entry is unreaped, so its pid and its
// group's id are still its own.
void signal_child(pid_t pid, Ending ending)
{
    switch (ending) {
    case Ending::Launcher:
        ::kill(pid, SIGTERM);
        break;
    case Ending::Session:
        ::kill(-pid, SIGKILL);
        kill_session(pid);
        break;
    case Ending::Group:
        ::kill(-pid, SIGKILL);
        // It may not lead its group yet, right after its fork.
        ::kill(pid, SIGKILL);
        break;
    case Ending::Alone:
        ::kill(pid, SIGKILL);
        break;
    }
}

bool still_running(pid_t pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != pid;
}

// Ends everything the table holds and waits, well under a minute, until each
// launcher has ended its run: one a thread is reaping too, and one started
// meanwhile. Async-signal-safe, and it waits for no thread: the one it
// interrupted may hold any lock, so a start registers its child in the table
// before it takes one, and the walk repeats while a start is under way.
void end_everything()
{
    g_starting.fetch_or(k_closed);
    Entry* t = g_table.load();
    const long starts_until = monotonic_ms() + 2000;
    for (const long until = monotonic_ms() + 40000;;) {
        // A child of a start under way is registered within moments; a
        // start that cannot get that far (its thread stopped, say) is not
        // waited for past its bound.
        bool ending = (g_starting.load() & ~k_closed) != 0 && monotonic_ms() < starts_until;
        const std::size_t used = t ? g_used.load() : 0;
        for (std::size_t i = 0; i < used; ++i) {
            auto s = slot(t, i);
            Entry e = s.load();
            if (e == 0)
                continue;
            if ((e & k_signalable) && !(e & k_asked) && s.compare_exchange_strong(e, e | k_busy)) {
                signal_child(pid_in(e), ending_in(e));
                s.store(e | k_asked);
            }
            if (ending_in(e) == Ending::Launcher && still_running(pid_in(e)))
                ending = true;
        }
        if (!ending || monotonic_ms() >= until)
            return;
        const timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

// The folders of compiles under way; each entry is the folder's descriptor
// plus one, with k_scratch_busy while a handler empties it.
constexpr std::size_t k_scratch_slots = 256;
constexpr std::uint64_t k_scratch_busy = std::uint64_t{1} << 32;
std::atomic<std::uint64_t> g_scratch[k_scratch_slots];

// Removes what a folder holds, down to a few levels of folders in it.
// Async-signal-safe: the entries are read with getdents64 into the stack.
void empty_folder(int dir, int depth)
{
    alignas(8) char records[2048];
    for (;;) {
        ::lseek(dir, 0, SEEK_SET);
        const long n = ::syscall(SYS_getdents64, dir, records, sizeof records);
        if (n <= 0)
            return;
        int removed = 0;
        for (long at = 0; at < n;) {
            const auto* record = reinterpret_cast<const proc_dirent64*>(records + at);
            at += record->reclen;
            const char* name = record->name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            if (::unlinkat(dir, name, 0) == 0) {
                ++removed;
                continue;
            }
            if (errno != EISDIR || depth == 0)
                continue;
            const int inner = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) {
                empty_folder(inner, depth - 1);
                ::close(inner);
            }
            if (::unlinkat(dir, name, AT_REMOVEDIR) == 0)
                ++removed;
        }
        if (removed == 0)
            return;
    }
}

// Once the runs have ended nothing writes into a compile's folder any more.
// Async-signal-safe.
void remove_scratch_folders()
{
    for (auto& slot : g_scratch) {
        std::uint64_t e = slot.load();
        if (e == 0 || (e & k_scratch_busy) || !slot.compare_exchange_strong(e, e | k_scratch_busy))
            continue;
        const int fd = static_cast<int>((e & 0xffffffffu) - 1);
        empty_folder(fd, 8);
        char link[64];
        proc_path(link, static_cast<int>(::getpid()), "fd/");
        char* end = proc_put_decimal(link + std::strlen(link), static_cast<unsigned>(fd));
        *end = '\0';
        char path[4096];
        const ssize_t length = ::readlink(link, path, sizeof path - 1);
        if (length > 0) {
            path[length] = '\0';
            ::rmdir(path);
        }
        slot.store(e);
    }
}

void on_end_signal(int sig)
{
    end_everything();
    remove_scratch_folders();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

bool owned(pid_t pid)
{
    Entry* t = g_table.load();
    return t && find(t, pid) >= 0;
}

// Our ended children, read from each thread's list of children (an orphan
// comes to one of our threads), or from all of /proc where the kernel has no
// such list.
std::set<pid_t> ended_children()
{
    std::set<pid_t> ended;
    const pid_t self = ::getpid();
    auto look = [&](pid_t pid) {
        proc_stat s{};
        if (proc_stat_read(pid, &s) && s.state == 'Z' && s.parent == self)
            ended.insert(pid);
    };
    auto each = [&](pid_t pid) {
        look(pid);
        return true;
    };
    if (!each_child(self, each))
        each_process(each);
    return ended;
}

// Whether an ended child that nobody owns came to us as an orphan. What this
// program or a library starts stays in our session and our group unless it
// moves itself; what our own children lead is a session or a group of its
// own, and what they leave keeps it or moves on to another session. A child
// in our group and session is never taken: a library may be waiting for it.
bool adopted(pid_t pid, pid_t own_session)
{
    proc_stat s{};
    if (!proc_stat_read(pid, &s))
        return false;
    std::lock_guard lock(g_groups_mutex);
    return s.session != own_session || g_groups.contains(s.group) || g_abandoned.contains(pid);
}

// Forgets the groups that no registered child leads and no process is in any more.
void forget_empty_groups()
{
    std::lock_guard lock(g_groups_mutex);
    for (auto at = g_groups.begin(); at != g_groups.end();) {
        if (!owned(*at) && ::kill(-*at, 0) != 0 && errno == ESRCH)
            at = g_groups.erase(at);
        else
            ++at;
    }
}

// Reaps an adopted child once it has been seen ended twice, half a second
// apart: a child just started has been registered by then.
void reap_orphans(std::stop_token stop)
{
    std::mutex m;
    std::condition_variable_any tick;
    std::set<pid_t> seen;
    const pid_t own_session = ::getsid(0);
    while (!stop.stop_requested()) {
        std::set<pid_t> now;
        for (pid_t pid : ended_children()) {
            if (owned(pid) || !adopted(pid, own_session))
                continue;
            if (!seen.contains(pid)) {
                now.insert(pid);
                continue;
            }
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) == 0 && info.si_pid == pid) {
                std::lock_guard lock(g_groups_mutex);
                g_abandoned.erase(pid);
            }
        }
        seen = std::move(now);
        forget_empty_groups();
        std::unique_lock lock(m);
        tick.wait_for(lock, stop, std::chrono::milliseconds(500), [] { return false; });
    }
}

} // namespace

int end_lost_session(pid_t session)
{
    // A keeper of a case ends everything below it once it hears of the
    // launcher's end, a process in another session too. Killed from here
    // first, it would leave that one to us as an orphan, so the session gets
    // a while to end by itself.
    for (const long until = monotonic_ms() + 2000; session_runs(session) && monotonic_ms() < until;) {
        const timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
    const pid_t self = ::getpid();
    const pid_t own_group = ::getpgrp();
    const long until = monotonic_ms() + k_lost_session_bound.count();
    for (;;) {
        std::vector<Fd> ours;
        int found = 0;
        // Those that came to us as orphans are reaped here, and only those:
        // nobody else waits for them.
        const bool read = each_in_session(session, Zombies::OwnToo, [&](const proc_member& m) {
            ++found;
            if (m.stat.group > 0 && m.stat.group != own_group)
                ::kill(-m.stat.group, SIGKILL);
            ::syscall(SYS_pidfd_send_signal, m.pidfd, SIGKILL, nullptr, 0);
            if (m.stat.parent == self)
                ours.emplace_back(::fcntl(m.pidfd, F_DUPFD_CLOEXEC, 3));
            return true;
        });
        if (!read)
            return 0;
        for (auto& pidfd : ours) {
            pollfd ended{pidfd.get(), POLLIN, 0};
            if (pidfd.valid() && ::poll(&ended, 1, static_cast<int>(std::max(until - monotonic_ms(), 0L))) > 0) {
                siginfo_t info{};
                ::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG);
            }
        }
        if (found == 0 || monotonic_ms() >= until)
            return found;
        const timespec pause{0, 2'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

StartGuard::StartGuard()
{
    sigset_t ends;
    sigemptyset(&ends);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&ends, sig);
    ::pthread_sigmask(SIG_BLOCK, &ends, &old_);
    // Once a handler has walked the table, a child started now would
    // outlive the program, which ends within moments.
    if (g_starting.fetch_add(1) & k_closed)
        for (;;)
            ::pause();
}

StartGuard::~StartGuard()
{
    g_starting.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

Result<void> own_child(pid_t pid, Ending ending)
{
    Entry* t = table();
    if (!t)
        return fail(std::string("cannot keep track of a started process: no memory for the table of them"));
    // The entry first, lock-free: a handler may run meanwhile on a thread that
    // holds the groups' lock (the orphan reaper, say), and walks the table
    // without waiting for it.
    const Entry e = make_entry(pid, ending);
    for (bool stored = false; !stored;) {
        const std::size_t used = g_used.load();
        for (std::size_t i = 0; i < used && !stored; ++i) {
            Entry expected = 0;
            stored = slot(t, i).compare_exchange_strong(expected, e);
        }
        if (stored)
            break;
        if (used == k_table_size)
            return fail(std::string("cannot keep track of a started process: more children than pids"));
        std::size_t want = used;
        g_used.compare_exchange_strong(want, used + 1);
    }
    if (ending != Ending::Alone) {
        std::lock_guard lock(g_groups_mutex);
        g_groups.insert(pid);
    }
    return {};
}

void clear_on_end(int dir_fd)
{
    const std::uint64_t e = static_cast<std::uint64_t>(static_cast<std::uint32_t>(dir_fd)) + 1;
    for (auto& slot : g_scratch) {
        std::uint64_t expected = 0;
        if (slot.compare_exchange_strong(expected, e))
            return;
    }
}

void keep_on_end(int dir_fd)
{
    const std::uint64_t e = static_cast<std::uint64_t>(static_cast<std::uint32_t>(dir_fd)) + 1;
    for (auto& slot : g_scratch) {
        for (std::uint64_t now = slot.load(); (now & ~k_scratch_busy) == e;) {
            // A handler empties it now; its descriptor must stay its own till then.
            if (now & k_scratch_busy) {
                ::sched_yield();
                now = slot.load();
                continue;
            }
            if (slot.compare_exchange_weak(now, 0))
                return;
        }
    }
}

void reaping_child(pid_t pid)
{
    Entry* t = g_table.load();
    const std::ptrdiff_t at = t ? find(t, pid) : -1;
    if (at < 0)
        return;
    auto s = slot(t, static_cast<std::size_t>(at));
    for (Entry e = s.load();;) {
        if (e & k_busy) {
            ::sched_yield();
            e = s.load();
            continue;
        }
        if (s.compare_exchange_weak(e, e & ~k_signalable))
            return;
    }
}

void release_child(pid_t pid)
{
    Entry* t = g_table.load();
    if (!t)
        return;
    // Not signalled any more from here, whatever it was.
    reaping_child(pid);
    if (const std::ptrdiff_t at = find(t, pid); at >= 0)
        slot(t, static_cast<std::size_t>(at)).store(0);
}

void abandon_child(pid_t pid)
{
    {
        std::lock_guard lock(g_groups_mutex);
        g_abandoned.insert(pid);
    }
    release_child(pid);
}

void end_runs_on_signals()
{
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The table exists before any handler may look at it.
    (void)table();
    // One for the program's life; joined when the program ends normally.
    static std::jthread reaper(reap_orphans);
    struct sigaction action{};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}
