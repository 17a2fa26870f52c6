#include "runner/work_dir.hpp"

#include <cerrno>

#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <fmt/format.h>

#include "process/fd.hpp"
#include "process/os_error.hpp"
#include "process/run_guard.hpp"

namespace {

enum class Reach { Work, Temp };

// Every refusal names the folder and what is wrong with it: the user has to
// find it and put it right.
Result<void> make_private(const std::filesystem::path& dir, Reach reach)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(fmt::format("cannot make '{}': {}", dir.string(), os_error_text(errno)));
    struct stat link {};
    if (::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        return fail(fmt::format("'{}' is a symbolic link, not a folder of this user's own", dir.string()));
    // O_NOFOLLOW keeps a link swapped in meanwhile out, O_DIRECTORY a file;
    // O_PATH opens it whatever its mode, which is ours to put right.
    Fd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOTDIR)
            return fail(fmt::format("'{}' is not a folder", dir.string()));
        return fail(fmt::format("cannot open '{}': {}", dir.string(), os_error_text(errno)));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(fmt::format("cannot read '{}': {}", dir.string(), os_error_text(errno)));
    if (st.st_uid != ::geteuid())
        return fail(fmt::format("'{}' belongs to user {}, not to this user ({})", dir.string(), st.st_uid, ::geteuid()));
    const unsigned mode = st.st_mode & 07777;
    // A folder every user may write to (the system's own, given as ours by
    // mistake) is shared by design: never ours to close.
    if (reach == Reach::Temp && (st.st_mode & S_IWOTH))
        return fail(fmt::format("'{}' has mode {:04o}, so every user may write in it; it must be this user's alone "
                                "(mode 0700)",
                                dir.string(), mode));
    // Through the descriptor, which an O_PATH one gives only by its /proc name.
    if (mode != 0700 && ::chmod(fmt::format("/proc/self/fd/{}", fd.get()).c_str(), 0700) != 0)
        return fail(fmt::format("cannot set the mode of '{}' from {:04o} to 0700: {}", dir.string(), mode,
                                os_error_text(errno)));
    return {};
}

// Takes the lock of the folder at `path` as it is now; a folder removed or
// replaced meanwhile is not the one locked, and answers nothing.
Fd locked_folder(const std::filesystem::path& path, int how)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return {};
    int r;
    do
        r = ::flock(fd.get(), how);
    while (r != 0 && errno == EINTR);
    struct stat held {}, there {};
    if (r != 0 || ::fstat(fd.get(), &held) != 0 || ::lstat(path.c_str(), &there) != 0 || held.st_dev != there.st_dev ||
        held.st_ino != there.st_ino)
        return {};
    return fd;
}

// A run's folder whose lock nobody holds was left by a program that died.
// Whoever takes a lock first removes the folder while holding it; one that
// is being made is locked at once by its maker, or found gone and made anew.
void remove_stale_folders(const std::filesystem::path& temp_dir, std::string_view prefix)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(temp_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto path = it->path();
        if (!path.filename().string().starts_with(prefix))
            continue;
        if (Fd held = locked_folder(path, LOCK_EX | LOCK_NB); held.valid()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
}

} // namespace

Result<WorkFolder> WorkFolder::make(const std::filesystem::path& temp_dir, std::string_view prefix)
{
    remove_stale_folders(temp_dir, prefix);
    // A sweep that took the folder before our lock removed it: another name
    // serves. Each such sweep found it unlocked once, so few tries do.
    for (int tries = 0; tries < 8; ++tries) {
        auto path = temp_dir / (std::string(prefix) + new_uuid_text());
        if (::mkdir(path.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return fail(os_error_text(errno));
        }
        Fd lock = locked_folder(path, LOCK_EX);
        if (!lock.valid()) {
            ::rmdir(path.c_str());
            continue;
        }
        // Whatever the umask took away: the run writes into it.
        ::fchmod(lock.get(), 0700);
        clear_on_end(lock.get());
        return WorkFolder(std::move(path), std::move(lock));
    }
    return fail(os_error_text(ENOLCK));
}

WorkFolder::~WorkFolder()
{
    if (!lock_.valid())
        return;
    keep_on_end(lock_.get());
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path user_temp_dir()
{
    std::error_code ec;
    std::filesystem::path shared = std::filesystem::temp_directory_path(ec);
    if (ec)
        shared = "/tmp";
    return shared / ("veltrin-" + std::to_string(::geteuid()));
}

Result<void> ensure_temp_dir(const std::filesystem::path& temp)
{
    std::error_code ec;
    if (temp.has_parent_path())
        std::filesystem::create_directories(temp.parent_path(), ec);
    if (ec)
        return fail(fmt::format("cannot make '{}': {}", temp.parent_path().string(), os_error_text(ec.value())));
    return make_private(temp, Reach::Temp);
}

Result<void> ensure_private_dir(const std::filesystem::path& dir)
{
    if (const auto temp = dir.parent_path(); !temp.empty())
        if (auto made = ensure_temp_dir(temp); !made)
            return made;
    return make_private(dir, Reach::Work);
}

std::string new_uuid_text()
{
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

Result<void> write_whole_file(const std::filesystem::path& file, std::string_view bytes)
{
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid())
        return fail(os_error_text(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(os_error_text(errno));
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd.release()) != 0)
        return fail(os_error_text(errno));
    return {};
}
