#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "records/result.hpp"
#include "store/store.hpp"

// Whole-file operations under the data directory. Error texts here are the
// operating system's ("No such file or directory (os error 2)"); the store
// puts its own prefix in front.

std::string os_error_text(int code);

struct FileBytes {
    FileStatus status = FileStatus::Missing;
    std::string bytes;
};

// Missing only when the file or a folder on its path does not exist; every
// other failure to open or read is Unreadable, and so is anything that is not
// a regular file (a FIFO is opened without waiting for a writer).
FileBytes read_whole_file(const std::filesystem::path& path);

// Not empty and without a byte-order mark: what a data file must be before
// its reader (which checks the UTF-8) looks at it.
bool is_data_file_text(std::string_view bytes);

// The final target of `path` when it is a symbolic link (a chain of them
// followed), else `path` itself.
std::filesystem::path link_target(const std::filesystem::path& path);

// Writes a sibling temporary file "<name>.tmp-<hex>", flushes it to disk and
// renames it over `path`, so the old content stays whole until the new one is
// complete. A link is written through: the temporary file lies beside its
// final target and replaces that. Temporary files of that target which an
// earlier, killed save left behind are removed first; one still being written
// (its lock held) is left alone.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes);
// The same with the new content given as pieces, written one after another.
// `meanwhile`, when given, runs on this thread once the pieces are written
// (it may change their bytes) while the file is flushed and renamed.
Result<void> replace_file(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                          const std::function<void()>& meanwhile = {});

// Moves the present file of `path` (its final target, for a link) aside to
// "<name>.unreadable-<UTC time>". Unlike a copy this needs no read of it, so
// a file the user may not read at all is kept too. A folder is not moved.
Result<void> keep_unreadable_aside(const std::filesystem::path& path);

// An exclusive lock of one data file: byte `slot` of "store.lock" in the
// data directory, locked as an open-file-description lock, so two threads of
// one process exclude each other as two processes do. When the lock file
// cannot be opened (the data directory is unusable) nothing is held: the file
// operation that follows fails on its own.
class FileLock {
public:
    static FileLock hold(const std::filesystem::path& dir, int slot);
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};
