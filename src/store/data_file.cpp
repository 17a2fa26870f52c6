#include "store/data_file.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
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
// the half-written file is removed.
Result<int> write_new_file_unflushed(const fs::path& path, std::span<const std::string_view> pieces, mode_t mode)
{
    Fd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode));
    if (!fd.ok())
        return fail(os_error_text(errno));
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

// The same for one text in one step: the file is flushed to disk when this answers.
Result<void> write_new_file(const fs::path& path, std::string_view bytes, mode_t mode)
{
    auto fd = write_new_file_unflushed(path, std::span<const std::string_view>(&bytes, 1), mode);
    if (!fd)
        return std::unexpected(fd.error());
    return flush_new_file(path, *fd);
}

} // namespace

std::string os_error_text(int code)
{
    return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

FileBytes read_whole_file(const fs::path& path)
{
    Fd fd(open_retrying(path.c_str(), O_RDONLY));
    if (!fd.ok())
        return {(errno == ENOENT || errno == ENOTDIR) ? FileStatus::Missing : FileStatus::Unreadable, {}};
    FileBytes out{FileStatus::Read, {}};
    struct stat st {};
    std::size_t expected = 0;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        expected = static_cast<std::size_t>(st.st_size);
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

Result<void> replace_file(const fs::path& path, std::span<const std::string_view> pieces, const std::function<void()>& meanwhile)
{
    // Keep the mode of the file being replaced; a new file gets 0666 less the umask.
    mode_t mode = 0666;
    struct stat st {};
    bool replacing = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (replacing)
        mode = st.st_mode & 07777;

    fs::path temp = path;
    temp += ".tmp-" + random_suffix();
    auto fd = write_new_file_unflushed(temp, pieces, mode);
    if (!fd)
        return std::unexpected(fd.error());
    auto finish = [&]() -> Result<void> {
        if (auto flushed = flush_new_file(temp, *fd); !flushed)
            return flushed;
        if (replacing && ::chmod(temp.c_str(), mode) != 0) {
            int code = errno;
            ::unlink(temp.c_str());
            return fail(os_error_text(code));
        }
        if (::rename(temp.c_str(), path.c_str()) != 0) {
            int code = errno;
            ::unlink(temp.c_str());
            return fail(os_error_text(code));
        }
        // The new content is in place; flushing the folder only makes the rename durable.
        sync_directory(path.parent_path());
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

Result<void> keep_unreadable_copy(const fs::path& path)
{
    auto stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path copy = path;
        copy += ".unreadable-" + stamp + (attempt == 0 ? std::string() : fmt::format("-{}", attempt));
        struct stat st {};
        if (::lstat(copy.c_str(), &st) == 0)
            continue;
        if (::link(path.c_str(), copy.c_str()) != 0) {
            int link_error = errno;
            // A file system without hard links: copy the bytes instead.
            auto present = read_whole_file(path);
            if (present.status != FileStatus::Read)
                return fail(os_error_text(link_error));
            auto copied = write_new_file(copy, present.bytes, 0600);
            if (!copied)
                return copied;
        }
        sync_directory(path.parent_path());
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
