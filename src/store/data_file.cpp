#include "store/data_file.hpp"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;

// Closes a descriptor on every path out of a function.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // Closing reports the last deferred write error on some file systems.
    int close()
    {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

constexpr std::string_view k_temp_infix = ".tmp-";
constexpr std::size_t k_temp_digits = 16;
// A temporary file this much older than now belongs to no save still running.
constexpr auto k_stale_temporary_age = std::chrono::minutes(5);

// What an open or read failure says of the file itself, rather than of this
// moment: access refused, or a node that is no file to read.
bool refuses_the_file(int code)
{
    switch (code) {
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENXIO:
    case ENODEV:
    case EISDIR:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}

// `name` followed by `suffix` in one folder entry: when the whole would be
// too long, `name` is cut short (at a UTF-8 character's start).
std::string fitted_name(std::string_view name, std::string_view suffix)
{
    if (name.size() + suffix.size() > NAME_MAX) {
        std::size_t keep = suffix.size() < NAME_MAX ? NAME_MAX - suffix.size() : 0;
        while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
        name = name.substr(0, keep);
    }
    return std::string(name) + std::string(suffix);
}

// What every temporary file of `target` is named before its hex digits.
std::string temp_prefix(const fs::path& target)
{
    std::string full = fitted_name(target.filename().string(), std::string(k_temp_infix) + std::string(k_temp_digits, '0'));
    full.resize(full.size() - k_temp_digits);
    return full;
}

// A path's folder; "." for a bare name.
fs::path folder_of(const fs::path& path)
{
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

std::string cannot_create_in(const fs::path& folder, std::string_view what, std::string_view cause)
{
    return fmt::format("cannot create {} in the folder {}: {}", what, folder.string(), cause);
}

// Write errors of a file reached through a link name the file written.
std::string at_target(const FileTarget& target, std::string text)
{
    return target.linked ? fmt::format("cannot write {}: {}", target.path.string(), text) : text;
}

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::string random_suffix()
{
    std::uint64_t raw = 0;
    std::size_t got = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&raw);
    while (got < sizeof raw) {
        ssize_t n = ::getrandom(bytes + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // O_EXCL still keeps names unique; the time and pid only make a clash unlikely.
            raw = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())
                ^ (static_cast<std::uint64_t>(::getpid()) << 40);
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return fmt::format("{:016x}", raw);
}

void sync_directory(const fs::path& dir)
{
    Fd fd(open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY));
    if (fd.ok())
        ::fsync(fd.get());
}

// Creates `path` exclusively with the pieces one after another. On failure
// the half-written file is removed. The file is locked (flock) for as long as
// its description is open, which tells a cleaner that it is being written.
Result<int> write_new_file_unflushed(const fs::path& path, std::span<const std::string_view> pieces, mode_t mode)
{
    Fd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode));
    if (!fd.ok())
        return fail(cannot_create_in(folder_of(path), "a temporary file", os_error_text(errno)));
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    for (auto piece : pieces) {
        if (auto written = write_all(fd.get(), piece); !written) {
            ::unlink(path.c_str());
            return std::unexpected(written.error());
        }
    }
    return fd.release();
}

// Flushes a file written above to disk and closes it; removes it on failure.
Result<void> flush_new_file(const fs::path& path, int raw_fd)
{
    Fd fd(raw_fd);
    Result<void> flushed;
    if (::fsync(fd.get()) != 0)
        flushed = fail(os_error_text(errno));
    if (flushed && fd.close() != 0)
        flushed = fail(os_error_text(errno));
    if (!flushed)
        ::unlink(path.c_str());
    return flushed;
}

// Exactly a name replace_file gives its temporary files.
bool is_temp_name(std::string_view entry, std::string_view prefix)
{
    if (entry.size() != prefix.size() + k_temp_digits || !entry.starts_with(prefix))
        return false;
    for (char c : entry.substr(prefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool is_stale_temporary(const struct stat& st)
{
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid())
        return false;
    // Every write of a save moves the time on; one still running is never this old.
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return now - st.st_mtim.tv_sec > std::chrono::duration_cast<std::chrono::seconds>(k_stale_temporary_age).count();
}

// Removes temporary files that an earlier save of `target` left behind when it
// was killed: only regular files of exactly our name pattern, with no other
// name, that nobody has written to for some minutes and nobody holds.
void clear_stale_temporaries(const fs::path& target)
{
    Fd dir_fd(open_retrying(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY));
    if (!dir_fd.ok())
        return;
    int listing_fd = ::dup(dir_fd.get());
    if (listing_fd < 0)
        return;
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
        ::close(listing_fd);
        return;
    }
    const std::string prefix = temp_prefix(target);
    while (dirent* entry = ::readdir(listing)) {
        if (!is_temp_name(entry->d_name, prefix))
            continue;
        struct stat named {};
        if (::fstatat(dir_fd.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !is_stale_temporary(named))
            continue;
        Fd temp(::openat(dir_fd.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (!temp.ok() || ::fstat(temp.get(), &st) != 0 || st.st_ino != named.st_ino || !is_stale_temporary(st))
            continue;
        // Held until after the unlink, so no writer can take the file up meanwhile.
        if (::flock(temp.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dir_fd.get(), entry->d_name, 0);
    }
    ::closedir(listing);
}

// The absolute path the kernel reached for an open descriptor.
std::expected<fs::path, int> path_of(int fd, const fs::path& opened)
{
    char buffer[PATH_MAX + 1];
    ssize_t n = ::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), buffer, PATH_MAX);
    if (n > 0 && buffer[0] == '/')
        return fs::path(std::string(buffer, static_cast<std::size_t>(n)));
    // Without /proc the C library follows the links the same way.
    char* real = ::realpath(opened.c_str(), nullptr);
    if (!real)
        return std::unexpected(errno);
    fs::path out = real;
    ::free(real);
    return out;
}

// Where a save of `name` writes. A chain ending at nothing is followed link
// by link to the name that a save creates, with each link's folder resolved
// by the kernel.
std::expected<FileTarget, int> resolve_target(const fs::path& name)
{
    Fd fd(open_retrying(name.c_str(), O_PATH));
    if (fd.ok()) {
        struct stat st {};
        struct stat at_name {};
        if (::fstat(fd.get(), &st) != 0 || ::lstat(name.c_str(), &at_name) != 0)
            return std::unexpected(errno);
        if (!S_ISLNK(at_name.st_mode))
            return FileTarget{name, false, static_cast<mode_t>(st.st_mode & S_IFMT)};
        auto real = path_of(fd.get(), name);
        if (!real)
            return std::unexpected(real.error());
        return FileTarget{*real, true, static_cast<mode_t>(st.st_mode & S_IFMT)};
    }
    if (errno != ENOENT)
        return std::unexpected(errno);
    fs::path at = name;
    bool linked = false;
    for (int hop = 0;; ++hop) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0)
            return errno == ENOENT ? std::expected<FileTarget, int>(FileTarget{at, linked, 0}) : std::unexpected(errno);
        if (!S_ISLNK(st.st_mode))
            return FileTarget{at, linked, static_cast<mode_t>(st.st_mode & S_IFMT)};
        // The kernel's own bound on links in one lookup.
        if (hop == 40)
            return std::unexpected(ELOOP);
        std::error_code ec;
        fs::path text = fs::read_symlink(at, ec);
        if (ec)
            return std::unexpected(ec.value());
        fs::path next = text.is_absolute() ? text : folder_of(at) / text;
        Fd folder(open_retrying(folder_of(next).c_str(), O_PATH | O_DIRECTORY));
        if (!folder.ok()) {
            if (errno != ENOENT)
                return std::unexpected(errno);
            // A link into a missing folder: the save fails there, naming it.
            return FileTarget{next, true, 0};
        }
        auto real_folder = path_of(folder.get(), folder_of(next));
        if (!real_folder)
            return std::unexpected(real_folder.error());
        at = *real_folder / next.filename();
        linked = true;
    }
}

// The lock's byte in "store.lock": one per file name, so the four data files
// of one folder lock apart. Two names meeting on one byte only wait for each other.
off_t lock_slot(const fs::path& target)
{
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : target.filename().string())
        hash = (hash ^ c) * 16777619u;
    return static_cast<off_t>(hash & 0x7fffffffu);
}

enum class Waited { Whole, Cut };

std::string busy_text(const fs::path& lock_path, Waited waited)
{
    if (waited == Waited::Cut)
        return fmt::format("another instance of Veltrin IDE is writing the data files ({} stayed locked for as long as the change "
                           "could wait), so nothing was written",
            lock_path.string());
    return fmt::format("another instance of Veltrin IDE is writing the data files ({} stayed locked for {} s), so nothing was written",
        lock_path.string(), std::chrono::duration_cast<std::chrono::seconds>(k_change_lock_wait).count());
}

bool past(std::chrono::steady_clock::time_point deadline) { return std::chrono::steady_clock::now() >= deadline; }

void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

// The signal that cuts a thread's wait for a lock short; its handler does
// nothing, so the only effect is that the wait returns EINTR. Taken only
// while no one else has a handler for it.
int lock_timer_signal()
{
    static const int signal_number = [] {
        const int candidate = SIGRTMIN + 5;
        struct sigaction present {};
        if (::sigaction(candidate, nullptr, &present) != 0 || present.sa_handler != SIG_DFL || (present.sa_flags & SA_SIGINFO))
            return 0;
        struct sigaction mine {};
        mine.sa_handler = [](int) {};
        ::sigemptyset(&mine.sa_mask);
        mine.sa_flags = 0; // no SA_RESTART: the wait must return
        return ::sigaction(candidate, &mine, nullptr) == 0 ? candidate : 0;
    }();
    return signal_number;
}

// Waits for `range` of `fd` until `deadline`: 0 once it is held, EAGAIN when
// the time is up, else the error. The wait sleeps in the kernel (so a lock
// that is given up goes to a waiter at once, as a blocked waiter is woken),
// cut short by a timer of this thread that fires at the deadline and then
// every few milliseconds, in case its first signal came before the wait began.
int lock_until(int fd, struct flock range, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EACCES)
            return errno;
        break;
    }
    if (past(deadline))
        return EAGAIN;
    const int signal_number = lock_timer_signal();
    timer_t timer {};
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = signal_number;
    event._sigev_un._tid = ::gettid();
    if (signal_number == 0 || ::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        // No timer to be had: look again and again instead.
        for (;;) {
            if (::fcntl(fd, F_OFD_SETLK, &range) == 0)
                return 0;
            if (errno != EINTR && errno != EAGAIN && errno != EACCES)
                return errno;
            if (past(deadline))
                return EAGAIN;
            pause_briefly();
        }
    }
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    struct itimerspec when {};
    when.it_value.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
        when.it_value.tv_nsec = 1;
    when.it_interval.tv_nsec = 5'000'000;
    sigset_t only {};
    sigset_t before {};
    ::sigemptyset(&only);
    ::sigaddset(&only, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, &before);
    int code = 0;
    if (::timer_settime(timer, 0, &when, nullptr) != 0)
        code = errno;
    while (code == 0) {
        if (::fcntl(fd, F_OFD_SETLKW, &range) == 0)
            break;
        if (errno != EINTR)
            code = errno;
        else if (past(deadline))
            code = EAGAIN;
    }
    ::timer_delete(timer);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return code;
}

// A store.lock this user may not open for writing (left by another user, or
// by a run as root) is replaced by a file of ours, unless a lock on it shows
// that another instance is at work. Replacements in one folder take turns
// (a lock of the folder itself) and each looks again first, so none replaces
// a file that another has just put there; a locker checks after locking that
// its file still has the name.
Result<void> replace_foreign_lock(const fs::path& lock_path, const struct stat& seen, std::chrono::steady_clock::time_point deadline,
    Waited waited)
{
    const fs::path folder = folder_of(lock_path);
    auto cannot = [&](std::string cause) { return fail(fmt::format("cannot lock {}: {}", lock_path.string(), cause)); };
    if (!S_ISREG(seen.st_mode))
        return cannot("it is not a regular file");
    for (;;) {
        Fd probe(open_retrying(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        struct flock any {};
        any.l_type = F_WRLCK;
        any.l_whence = SEEK_SET;
        if (!probe.ok() || ::fcntl(probe.get(), F_OFD_GETLK, &any) != 0 || any.l_type == F_UNLCK)
            break;
        if (past(deadline))
            return fail(busy_text(lock_path, waited));
        pause_briefly();
    }
    Fd dir(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!dir.ok())
        return cannot(os_error_text(errno));
    while (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR && errno != EWOULDBLOCK)
            return cannot(os_error_text(errno));
        if (past(deadline))
            return fail(busy_text(lock_path, waited));
        pause_briefly();
    }
    struct stat now {};
    if (::lstat(lock_path.c_str(), &now) != 0 || now.st_dev != seen.st_dev || now.st_ino != seen.st_ino)
        return {}; // already replaced, or gone: the caller opens it afresh
    const fs::path fresh = folder / (temp_prefix(lock_path) + random_suffix());
    Fd made(open_retrying(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644));
    if (!made.ok())
        return fail(cannot_create_in(folder, "a new lock file", os_error_text(errno)));
    made.close();
    if (::rename(fresh.c_str(), lock_path.c_str()) != 0) {
        int code = errno;
        ::unlink(fresh.c_str());
        return cannot(fmt::format("it belongs to another user and cannot be replaced: {}", os_error_text(code)));
    }
    return {};
}

// Where the unreadable file was kept, so a failed replace can put it back.
struct KeptAside {
    fs::path path;
    bool linked; // a second name of the file; else the file was renamed
};

// Keeps the present file under a name of its own beside it. A hard link
// leaves the file at its name until the new one replaces it; where the
// kernel refuses one (a file of another user), the file is renamed instead.
// Neither needs a read of it, so a file the user may not read is kept too.
Result<KeptAside> keep_aside(const fs::path& target)
{
    const std::string name = target.filename().string();
    const auto stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
    for (unsigned long attempt = 0;; ++attempt) {
        const fs::path aside = folder_of(target) / fitted_name(name, ".unreadable-" + stamp + (attempt == 0 ? std::string() : fmt::format("-{}", attempt)));
        if (::linkat(AT_FDCWD, target.c_str(), AT_FDCWD, aside.c_str(), 0) == 0)
            return KeptAside{aside, true};
        if (errno == EEXIST)
            continue;
        int rc = ::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            // A file system that cannot refuse to replace: look first.
            struct stat st {};
            if (::lstat(aside.c_str(), &st) == 0)
                continue;
            rc = ::rename(target.c_str(), aside.c_str());
        }
        if (rc == 0)
            return KeptAside{aside, false};
        if (errno != EEXIST)
            return fail(os_error_text(errno));
    }
}

void put_back(const KeptAside& kept, const fs::path& target)
{
    if (kept.linked)
        ::unlink(kept.path.c_str());
    else
        (void)::renameat2(AT_FDCWD, kept.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
}

std::string keeping_failed(std::string_view cause)
{
    return fmt::format("the present file cannot be read and keeping a copy of it failed: {}", cause);
}

std::string not_regular(const fs::path& path)
{
    return fmt::format("{} is not a regular file, so it was left as it is", path.string());
}

} // namespace

std::string os_error_text(int code)
{
    return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

FileBytes read_whole_file(const fs::path& path)
{
    auto failed = [](int code) {
        if (code == ENOENT || code == ENOTDIR)
            return FileBytes{FileStatus::Missing, {}, code};
        return FileBytes{refuses_the_file(code) ? FileStatus::Unreadable : FileStatus::Unavailable, {}, code};
    };
    // Opened without blocking, so that a FIFO or a device of that name cannot
    // hold the store; anything but a regular file is then refused unread.
    Fd fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd.ok())
        return failed(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return failed(errno);
    if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > k_max_data_file_bytes)
        return {FileStatus::Unreadable, {}, 0};
    // A regular file reads in blocking mode: a file system that answered
    // EAGAIN would otherwise look like a short file.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failed(errno);
    try {
        FileBytes out{FileStatus::Read, {}, 0};
        const auto expected = static_cast<std::size_t>(st.st_size);
        // Read straight into the text; the file may still grow or shrink
        // meanwhile, but not past the bound. The room is only written by the
        // reads, so it is not cleared first.
        auto grow_to = [&](std::size_t size) { out.bytes.resize_and_overwrite(size, [](char*, std::size_t n) { return n; }); };
        grow_to(expected + 1);
        std::size_t have = 0;
        for (;;) {
            if (have > k_max_data_file_bytes)
                return {FileStatus::Unreadable, {}, 0};
            if (have == out.bytes.size())
                grow_to(std::min<std::size_t>(out.bytes.size() * 2, k_max_data_file_bytes + 1));
            ssize_t n = ::read(fd.get(), out.bytes.data() + have, out.bytes.size() - have);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return failed(errno);
            }
            if (n == 0)
                break;
            have += static_cast<std::size_t>(n);
        }
        out.bytes.resize(have);
        return out;
    } catch (const std::bad_alloc&) {
        return failed(ENOMEM);
    }
}

bool is_data_file_text(std::string_view bytes)
{
    // The readers check the UTF-8 as they go; an empty text and a byte-order
    // mark are refused here, whatever a reader would make of them.
    return !bytes.empty() && !bytes.starts_with("\xEF\xBB\xBF");
}

Result<FileLock> FileLock::take(const FileTarget& target, LockWait wait, WaitUntil until)
{
    auto deadline = std::chrono::steady_clock::now() + (wait == LockWait::Bounded ? k_change_lock_wait : std::chrono::seconds(0));
    const Waited waited = until && *until < deadline ? Waited::Cut : Waited::Whole;
    if (waited == Waited::Cut)
        deadline = *until;
    const fs::path lock_path = folder_of(target.path) / "store.lock";
    auto cannot = [&](std::string cause) { return fail(fmt::format("cannot lock {}: {}", lock_path.string(), cause)); };
    for (int attempt = 0; attempt < 8; ++attempt) {
        Fd fd(open_retrying(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644));
        if (!fd.ok()) {
            int code = errno;
            // A missing folder fails the write the same way; say it as the write would.
            if (code == ENOENT || code == ENOTDIR)
                return fail(at_target(target, os_error_text(code)));
            if (code == EACCES || code == EPERM) {
                struct stat named {};
                // Nothing stands there: the folder itself refuses a new file.
                if (::lstat(lock_path.c_str(), &named) != 0)
                    return fail(cannot_create_in(folder_of(lock_path), "the lock file store.lock", os_error_text(code)));
                if (auto replaced = replace_foreign_lock(lock_path, named, deadline, waited); !replaced)
                    return std::unexpected(replaced.error());
                continue;
            }
            return cannot(os_error_text(code));
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0)
            return cannot(os_error_text(errno));
        if (!S_ISREG(st.st_mode))
            return cannot("it is not a regular file");
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = lock_slot(target.path);
        range.l_len = 1;
        // Without a lock two saves could interleave: none goes on unlocked.
        if (int code = lock_until(fd.get(), range, deadline); code == EAGAIN)
            return fail(busy_text(lock_path, waited));
        else if (code != 0)
            return cannot(os_error_text(code));
        // A lock file that was replaced meanwhile locks nobody out: take the new one.
        struct stat named {};
        if (::lstat(lock_path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
            return FileLock(fd.release());
    }
    return cannot("it kept being replaced while the save waited");
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock::~FileLock()
{
    // Closing the descriptor releases the lock.
    if (fd_ >= 0)
        ::close(fd_);
}

Result<HeldTarget> hold_target(const fs::path& name, LockWait wait, WaitUntil until)
{
    auto resolved = [&]() -> Result<FileTarget> {
        auto target = resolve_target(name);
        if (!target && target.error() == ELOOP)
            return fail(fmt::format("cannot follow the links of {}: {}", name.string(), os_error_text(ELOOP)));
        if (!target)
            return fail(os_error_text(target.error()));
        // Nothing is locked beside a device or anything else a link leads to.
        if (target->linked && target->kind != 0 && target->kind != S_IFREG)
            return fail(not_regular(target->path));
        return *target;
    };
    auto target = resolved();
    // The links may change while the lock is awaited; the lock only counts
    // for the target that the name still leads to once it is held.
    for (int attempt = 0; attempt < 8 && target; ++attempt) {
        auto lock = FileLock::take(*target, wait, until);
        if (!lock)
            return std::unexpected(lock.error());
        auto again = resolved();
        if (!again || again->path == target->path) {
            if (!again)
                return std::unexpected(again.error());
            return HeldTarget{std::move(*again), std::move(*lock)};
        }
        target = std::move(again);
    }
    if (!target)
        return std::unexpected(target.error());
    return fail(fmt::format("the links of {} kept changing while the save waited", name.string()));
}

Result<void> replace_file(const HeldTarget& held, std::span<const std::string_view> pieces, Keep keep,
                          const std::function<void()>& meanwhile)
{
    const FileTarget& at = held.target;
    const fs::path& target = at.path;
    struct stat present {};
    const bool exists = ::lstat(target.c_str(), &present) == 0;
    if (exists && S_ISDIR(present.st_mode)) {
        // A folder of that name is no file of ours; it stays where the user put it.
        return fail(keep == Keep::Unreadable ? keeping_failed(os_error_text(EISDIR)) : os_error_text(EISDIR));
    }
    // A node at the name in the data folder itself may be kept aside; one
    // that a link leads to is the user's, and so is anything a plain write
    // would replace without a look at it.
    if (exists && !S_ISREG(present.st_mode) && (at.linked || keep == Keep::Nothing))
        return fail(not_regular(target));
    clear_stale_temporaries(target);

    // Keep the mode of a readable file being replaced; a new file, and one
    // replacing a file kept aside, get 0666 less the umask.
    const bool same_mode = exists && S_ISREG(present.st_mode) && keep == Keep::Nothing;
    const mode_t mode = same_mode ? (present.st_mode & 07777) : 0666;

    const fs::path temp = folder_of(target) / (temp_prefix(target) + random_suffix());
    auto fd = write_new_file_unflushed(temp, pieces, mode);
    if (!fd)
        return fail(at_target(at, fd.error()));
    auto finish = [&]() -> Result<void> {
        // A second description of the same open file keeps its lock until the
        // rename, while the first one is closed to learn of late write errors.
        Fd locked(::fcntl(*fd, F_DUPFD_CLOEXEC, 0));
        if (auto flushed = flush_new_file(temp, *fd); !flushed)
            return fail(at_target(at, flushed.error()));
        if (same_mode && ::chmod(temp.c_str(), mode) != 0) {
            int code = errno;
            ::unlink(temp.c_str());
            return fail(at_target(at, os_error_text(code)));
        }
        std::optional<KeptAside> kept;
        if (keep == Keep::Unreadable) {
            auto aside = keep_aside(target);
            if (!aside) {
                ::unlink(temp.c_str());
                return fail(keeping_failed(aside.error()));
            }
            kept = std::move(*aside);
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            int code = errno;
            if (kept)
                put_back(*kept, target);
            ::unlink(temp.c_str());
            return fail(at_target(at, os_error_text(code)));
        }
        // The copy may hold what no one else was meant to read (a key in
        // clear, say), however open the file it was: it is the owner's alone.
        if (kept)
            (void)::chmod(kept->path.c_str(), 0600);
        // The new content is in place; flushing the folder only makes the rename durable.
        sync_directory(folder_of(target));
        return {};
    };
    if (!meanwhile)
        return finish();
    // The pieces are in the kernel's hands now; waiting for the disk is the
    // long part, and the caller's own work need not wait behind it.
    Result<void> finished;
    std::thread finisher;
    try {
        finisher = std::thread([&] { finished = finish(); });
    } catch (const std::system_error&) {
        finished = finish(); // no thread to be had: one after the other, then
    }
    meanwhile();
    if (finisher.joinable())
        finisher.join();
    return finished;
}
