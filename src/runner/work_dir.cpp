#include "runner/work_dir.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include "process/fd.hpp"
#include "process/os_error.hpp"

namespace {

enum class Reach { Work, Temp };

Result<void> make_private(const std::filesystem::path& dir, Reach reach)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(os_error_text(errno));
    struct stat link {};
    if (::lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        return fail(os_error_text(ELOOP));
    // O_NOFOLLOW keeps a link swapped in meanwhile out, O_DIRECTORY a file.
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return fail(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(os_error_text(errno));
    if (st.st_uid != ::geteuid())
        return fail(os_error_text(EACCES));
    // A folder every user may write to (the system's own, given as ours by
    // mistake) is shared by design: never ours to close.
    if (reach == Reach::Temp && (st.st_mode & S_IWOTH))
        return fail(os_error_text(EACCES));
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return fail(os_error_text(errno));
    return {};
}

} // namespace

std::filesystem::path user_temp_dir()
{
    std::error_code ec;
    std::filesystem::path shared = std::filesystem::temp_directory_path(ec);
    if (ec)
        shared = "/tmp";
    return shared / ("veltrin-" + std::to_string(::geteuid()));
}

Result<void> ensure_private_dir(const std::filesystem::path& dir)
{
    const auto temp = dir.parent_path();
    if (!temp.empty()) {
        std::error_code ec;
        if (temp.has_parent_path())
            std::filesystem::create_directories(temp.parent_path(), ec);
        if (ec)
            return fail(os_error_text(ec.value()));
        if (auto made = make_private(temp, Reach::Temp); !made)
            return made;
    }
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
