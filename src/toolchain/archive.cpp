#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <clocale>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process/fd.hpp"
#include "process/os_error.hpp"
#include "toolchain/toolchain.hpp"

namespace fs = std::filesystem;

namespace {

std::string extract_failure(std::string_view reason)
{
    return fmt::format("解压失败: {}", reason);
}

std::string reader_error(archive* a)
{
    const char* text = archive_error_string(a);
    return extract_failure(text ? text : "unknown archive error");
}

using Parts = std::vector<std::string>;

fs::path join(const fs::path& root, const Parts& parts)
{
    fs::path out = root;
    for (const auto& part : parts)
        out /= part;
    return out;
}

bool is_symlink_on_disk(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Applies a relative "/"-separated path to `parts`, dropping empty and "."
// parts. False when the path is absolute, or at a ".." that would climb above
// the start or that `may_climb` refuses for the parts it would leave.
template <class MayClimb>
bool walk_relative(std::string_view path, Parts& parts, MayClimb may_climb)
{
    if (path.empty() || path.front() == '/')
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            if (parts.empty() || !may_climb(parts))
                return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return true;
}

bool parent_through_link(const fs::path& root, const Parts& parts)
{
    fs::path at = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at /= parts[i];
        if (is_symlink_on_disk(at))
            return true;
    }
    return false;
}

// Where an entry goes, or nothing when its name is absolute, holds "..", or
// would be written through a link already on disk.
std::optional<fs::path> entry_destination(const fs::path& root, std::string_view name, Parts& parts)
{
    parts.clear();
    if (!walk_relative(name, parts, [](const Parts&) { return false; }) || parts.empty())
        return std::nullopt;
    if (parent_through_link(root, parts))
        return std::nullopt;
    return join(root, parts);
}

// A link may only point at a place inside the root, seen from the link's folder.
bool link_target_inside(const Parts& link_parts, std::string_view target)
{
    Parts parts(link_parts.begin(), link_parts.end() - 1);
    return walk_relative(target, parts, [](const Parts&) { return true; });
}

// Once every link exists: a ".." right after a link leaves through that link's
// target rather than its folder, so such a target counts as outside.
bool link_target_stays_inside(const fs::path& root, const Parts& link_parts, std::string_view target)
{
    Parts parts(link_parts.begin(), link_parts.end() - 1);
    return walk_relative(target, parts, [&root](const Parts& at) { return !is_symlink_on_disk(join(root, at)); });
}

struct PendingLink {
    Parts parts;
    fs::path path;
    std::string target;
};

std::string outside_text(std::string_view name)
{
    return extract_failure(fmt::format("entry leaves the destination folder: {}", name));
}

Result<void> make_link(const fs::path& root, const PendingLink& link)
{
    if (parent_through_link(root, link.parts))
        return fail(outside_text(link.path.lexically_relative(root).string()));
    std::error_code ec;
    fs::create_directories(link.path.parent_path(), ec);
    auto status = fs::symlink_status(link.path, ec);
    if (!ec && fs::exists(status)) {
        if (fs::is_directory(status))
            return fail(extract_failure(fmt::format("cannot replace folder {} with a link", link.path.lexically_relative(root).string())));
        fs::remove(link.path, ec);
    }
    if (::symlink(link.target.c_str(), link.path.c_str()) != 0)
        return fail(extract_failure(fmt::format("cannot create link {}: {}", link.path.lexically_relative(root).string(), os_error_text(errno))));
    return {};
}

// The reader turns 7z's UTF-16 names into the thread's locale; a UTF-8 one for
// this thread only keeps non-ASCII names whatever the program's locale is.
class Utf8ThreadLocale {
public:
    Utf8ThreadLocale() : locale_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0)))
    {
        if (locale_)
            previous_ = ::uselocale(locale_);
    }
    Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
    Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;
    ~Utf8ThreadLocale()
    {
        if (locale_) {
            ::uselocale(previous_);
            ::freelocale(locale_);
        }
    }

private:
    locale_t locale_;
    locale_t previous_ = nullptr;
};

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string too_large_text(const ExtractLimits& limits)
{
    return extract_failure(fmt::format("archive unpacks to more than {} bytes", limits.max_bytes));
}

// Copies one entry's data; its size is the end of its furthest block, so a
// block placed far out counts for the space it claims. Fails once that size
// passes `room`.
Result<std::uint64_t> copy_data(archive* in, archive* out, std::uint64_t room, const ExtractLimits& limits)
{
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t extent = 0;
    for (;;) {
        int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            return extent;
        if (r < ARCHIVE_WARN)
            return fail(reader_error(in));
        std::uint64_t end = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + size;
        extent = std::max(extent, end);
        if (extent > room)
            return fail(too_large_text(limits));
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
            return fail(reader_error(out));
    }
}

// A folder of our own inside the destination, removed with all it holds
// when dropped: the archive is unpacked into `fresh`, and what the move into
// place replaces goes to `replaced`.
class UnpackFolder {
public:
    static Result<UnpackFolder> make(const fs::path& parent)
    {
        std::error_code ec;
        fs::create_directories(parent, ec);
        std::string pattern = (parent / ".mingw64-unpack-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return fail(extract_failure(os_error_text(errno)));
        UnpackFolder folder{fs::path(pattern)};
        if (::mkdir(folder.fresh().c_str(), 0700) != 0 || ::mkdir(folder.replaced().c_str(), 0700) != 0)
            return fail(extract_failure(os_error_text(errno)));
        return folder;
    }
    UnpackFolder(UnpackFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    UnpackFolder(const UnpackFolder&) = delete;
    UnpackFolder& operator=(const UnpackFolder&) = delete;
    UnpackFolder& operator=(UnpackFolder&&) = delete;
    ~UnpackFolder()
    {
        if (path_.empty())
            return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path fresh() const { return path_ / "fresh"; }
    fs::path replaced() const { return path_ / "replaced"; }

private:
    explicit UnpackFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

bool stands(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Moves every top-level entry of the unpacked tree into the destination, an
// entry already there under that name going aside first. When one move
// fails, the ones before it are undone, so the destination stays as it was.
Result<void> move_into_place(const UnpackFolder& folder, const fs::path& destination)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder.fresh(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec)
        return fail(extract_failure(ec.message()));

    struct Moved {
        std::string name;
        bool replaced;
    };
    std::vector<Moved> moved;
    auto undo = [&] {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            ::rename((destination / it->name).c_str(), (folder.fresh() / it->name).c_str());
            if (it->replaced)
                ::rename((folder.replaced() / it->name).c_str(), (destination / it->name).c_str());
        }
    };
    for (const auto& name : names) {
        const fs::path target = destination / name;
        const bool replacing = stands(target);
        if (replacing && ::rename(target.c_str(), (folder.replaced() / name).c_str()) != 0) {
            int error = errno;
            undo();
            return fail(extract_failure(fmt::format("cannot replace {}: {}", target.string(), os_error_text(error))));
        }
        moved.push_back({name, replacing});
        if (::rename((folder.fresh() / name).c_str(), target.c_str()) != 0) {
            int error = errno;
            moved.pop_back();
            if (replacing)
                ::rename((folder.replaced() / name).c_str(), target.c_str());
            undo();
            return fail(extract_failure(fmt::format("cannot move {} into place: {}", target.string(), os_error_text(error))));
        }
    }
    return {};
}

} // namespace

Result<std::string> hash_toolchain_archive(const fs::path& archive)
{
    Fd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return fail(os_error_text(errno));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return fail("SHA-256 digest failed");
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(os_error_text(errno));
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1)
            return fail("SHA-256 digest failed");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return fail("SHA-256 digest failed");
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

bool digest_matches(std::string_view digest, std::string_view expected)
{
    if (digest.size() != 64 || expected.size() != 64)
        return false;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(digest[i]) != lower(expected[i]))
            return false;
    }
    return true;
}

Result<void> extract_toolchain_archive(const fs::path& archive_path, const fs::path& destination,
                                       const ExtractLimits& limits)
{
    Utf8ThreadLocale utf8;
    std::error_code ec;
    fs::path target_root = fs::absolute(destination, ec).lexically_normal();
    if (ec)
        return fail(extract_failure(ec.message()));
    // Made before the writer, so it goes after it: the writer's last touches
    // on folders it made happen before they are removed.
    auto folder = UnpackFolder::make(target_root);
    if (!folder)
        return fail(folder.error());
    const fs::path root = folder->fresh();

    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    if (!in || !out)
        return fail(extract_failure("out of memory"));
    archive_read_support_format_7zip(in.get());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        return fail(reader_error(in.get()));

    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;

    // Links are made last, so no entry of this archive can be written through one.
    std::vector<PendingLink> links;
    Parts parts;
    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            return fail(reader_error(in.get()));
        const char* raw = archive_entry_pathname(entry);
        if (!raw)
            return fail(reader_error(in.get()));
        std::string name = raw;
        if (++entries > limits.max_entries)
            return fail(extract_failure(fmt::format("archive holds more than {} entries", limits.max_entries)));
        // The declared size refuses a huge entry before a byte of it is written.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
            && static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_bytes - bytes)
            return fail(too_large_text(limits));
        auto target = entry_destination(root, name, parts);
        if (!target)
            return fail(outside_text(name));

        auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* link = archive_entry_symlink(entry);
            std::string link_target = link ? link : "";
            if (!link_target_inside(parts, link_target))
                return fail(outside_text(name));
            links.push_back({parts, *target, std::move(link_target)});
            continue;
        }
        if (type != AE_IFREG && type != AE_IFDIR)
            return fail(extract_failure(fmt::format("unsupported entry type: {}", name)));
        if (const char* hard = archive_entry_hardlink(entry)) {
            Parts hard_parts;
            auto hard_target = entry_destination(root, hard, hard_parts);
            if (!hard_target || is_symlink_on_disk(*hard_target))
                return fail(outside_text(name));
            archive_entry_set_hardlink(entry, hard_target->c_str());
        }
        if (is_symlink_on_disk(*target))
            fs::remove(*target, ec);
        archive_entry_set_pathname(entry, target->c_str());
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            return fail(reader_error(out.get()));
        if (type == AE_IFREG) {
            auto copied = copy_data(in.get(), out.get(), limits.max_bytes - bytes, limits);
            if (!copied)
                return fail(copied.error());
            bytes += *copied;
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return fail(reader_error(out.get()));
    }

    Result<void> linked;
    std::size_t made = 0;
    while (made < links.size() && linked) {
        linked = make_link(root, links[made]);
        if (linked)
            ++made;
    }
    // Every link made is checked, even when a later one failed.
    for (std::size_t i = 0; i < made; ++i) {
        const auto& link = links[i];
        if (!link_target_stays_inside(root, link.parts, link.target)) {
            fs::remove(link.path, ec);
            if (linked)
                linked = fail(outside_text(link.path.lexically_relative(root).string()));
        }
    }
    if (!linked)
        return linked;
    if (archive_write_close(out.get()) < ARCHIVE_WARN)
        return fail(reader_error(out.get()));
    return move_into_place(*folder, target_root);
}
