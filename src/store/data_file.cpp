#include "store/data_file.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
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
    unsigned char raw[8] = {};
    std::size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // O_EXCL still keeps names unique; the time and pid only make a clash unlikely.
            auto ticks = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
            return fmt::format("{:x}{:x}", ticks, static_cast<unsigned>(::getpid()));
        }
        got += static_cast<std::size_t>(n);
    }
    std::string out;
    for (unsigned char b : raw)
        out += fmt::format("{:02x}", b);
    return out;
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
        return fail(os_error_text(errno));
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

// A name replace_file gives its temporary files: "<name>.tmp-" and hex digits.
bool is_temp_name_of(std::string_view entry, std::string_view name)
{
    if (!entry.starts_with(name) || entry.substr(name.size()).substr(0, k_temp_infix.size()) != k_temp_infix)
        return false;
    auto digits = entry.substr(name.size() + k_temp_infix.size());
    if (digits.empty() || digits.size() > 32)
        return false;
    for (char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Removes temporary files that an earlier save of `target` left behind when it
// was killed. One that is locked is still being written and stays; so does
// anything that is not a regular file of that name pattern.
void clear_stale_temporaries(const fs::path& target)
{
    const fs::path dir_path = target.has_parent_path() ? target.parent_path() : fs::path(".");
    Fd dir_fd(open_retrying(dir_path.c_str(), O_RDONLY | O_DIRECTORY));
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
    const std::string name = target.filename().string();
    while (dirent* entry = ::readdir(listing)) {
        if (!is_temp_name_of(entry->d_name, name))
            continue;
        Fd temp(::openat(dir_fd.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (!temp.ok() || ::fstat(temp.get(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Held until after the unlink, so no writer can take the file up meanwhile.
        if (::flock(temp.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dir_fd.get(), entry->d_name, 0);
    }
    ::closedir(listing);
}

} // namespace

std::string os_error_text(int code)
{
    return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

FileBytes read_whole_file(const fs::path& path)
{
    // Not blocking, so that a FIFO or a device of that name cannot hold the
    // store; anything but a regular file is then refused before any read.
    Fd fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd.ok())
        return {(errno == ENOENT || errno == ENOTDIR) ? FileStatus::Missing : FileStatus::Unreadable, {}};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {FileStatus::Unreadable, {}};
    FileBytes out{FileStatus::Read, {}};
    std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    // Read straight into the text; the file may still grow or shrink meanwhile.
    // The room is only written by the reads, so it is not cleared first.
    auto grow_to = [&](std::size_t size) { out.bytes.resize_and_overwrite(size, [](char*, std::size_t n) { return n; }); };
    grow_to(expected + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == out.bytes.size())
            grow_to(out.bytes.size() * 2);
        ssize_t n = ::read(fd.get(), out.bytes.data() + have, out.bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {FileStatus::Unreadable, {}};
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    out.bytes.resize(have);
    return out;
}

bool is_data_file_text(std::string_view bytes)
{
    // The readers check the UTF-8 as they go; an empty text and a byte-order
    // mark are refused here, whatever a reader would make of them.
    return !bytes.empty() && !bytes.starts_with("\xEF\xBB\xBF");
}

Result<void> replace_file(const fs::path& path, std::string_view bytes)
{
    return replace_file(path, std::span<const std::string_view>(&bytes, 1));
}

fs::path link_target(const fs::path& path)
{
    fs::path at = path;
    // The kernel's own bound on links in one lookup.
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code ec;
        auto status = fs::symlink_status(at, ec);
        if (ec || !fs::is_symlink(status))
            return at;
        fs::path next = fs::read_symlink(at, ec);
        if (ec)
            return at;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return at;
}

Result<void> replace_file(const fs::path& path, std::span<const std::string_view> pieces, const std::function<void()>& meanwhile)
{
    // A link stays a link: its final target is what gets replaced.
    const fs::path target = link_target(path);
    clear_stale_temporaries(target);

    // Keep the mode of the file being replaced; a new file gets 0666 less the umask.
    mode_t mode = 0666;
    struct stat st {};
    bool replacing = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (replacing)
        mode = st.st_mode & 07777;

    fs::path temp = target;
    temp += std::string(k_temp_infix) + random_suffix();
    auto fd = write_new_file_unflushed(temp, pieces, mode);
    if (!fd)
        return std::unexpected(fd.error());
    auto finish = [&]() -> Result<void> {
        // A second description of the same open file keeps its lock until the
        // rename, while the first one is closed to learn of late write errors.
        Fd locked(::fcntl(*fd, F_DUPFD_CLOEXEC, 0));
        if (auto flushed = flush_new_file(temp, *fd); !flushed)
            return flushed;
        if (replacing && ::chmod(temp.c_str(), mode) != 0) {
            int code = errno;
            ::unlink(temp.c_str());
            return fail(os_error_text(code));
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            int code = errno;
            ::unlink(temp.c_str());
            return fail(os_error_text(code));
        }
        // The new content is in place; flushing the folder only makes the rename durable.
        sync_directory(target.parent_path());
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

Result<void> keep_unreadable_aside(const fs::path& path)
{
    const fs::path target = link_target(path);
    // A folder of that name is no file of ours; it stays where the user put it.
    struct stat present {};
    if (::lstat(target.c_str(), &present) == 0 && S_ISDIR(present.st_mode))
        return fail(os_error_text(EISDIR));
    auto stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path aside = target;
        aside += ".unreadable-" + stamp + (attempt == 0 ? std::string() : fmt::format("-{}", attempt));
        // A rename needs no read of the file, only the right to change its folder.
        int rc = ::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            // A file system that cannot refuse to replace: look first.
            struct stat st {};
            if (::lstat(aside.c_str(), &st) == 0)
                continue;
            rc = ::rename(target.c_str(), aside.c_str());
        }
        if (rc != 0 && errno == EEXIST)
            continue;
        if (rc != 0)
            return fail(os_error_text(errno));
        sync_directory(target.parent_path());
        return {};
    }
    return fail(os_error_text(EEXIST));
}

FileLock FileLock::hold(const fs::path& dir, int slot)
{
    int fd = open_retrying((dir / "store.lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0)
        return FileLock(-1);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = slot;
    range.l_len = 1;
    while (::fcntl(fd, F_OFD_SETLKW, &range) != 0) {
        if (errno != EINTR) {
            // A file system without these locks: go on unlocked rather than not at all.
            break;
        }
    }
    return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock::~FileLock()
{
    // Closing the descriptor releases the lock.
    if (fd_ >= 0)
        ::close(fd_);
}
