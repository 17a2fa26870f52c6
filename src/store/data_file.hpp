#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "records/result.hpp"
#include "store/store.hpp"

// Whole-file operations under the data directory. Error texts here are the
// operating system's ("No such file or directory (os error 2)"), or name the
// path they concern; the store puts its own prefix in front.

std::string os_error_text(int code);

// Well above any real bank: a larger data file is unreadable, and is never
// read into memory.
constexpr std::uintmax_t k_max_data_file_bytes = std::uintmax_t{1} << 30;

struct FileBytes {
    FileStatus status = FileStatus::Missing;
    std::string bytes;
    int error = 0; // what kept an Unavailable file from being read
};

// Missing only when the file or a folder on its path does not exist.
// Unreadable when access is refused, when what stands there is no regular
// file (a FIFO is opened without waiting for a writer) or when it is larger
// than the bound. Any other failure passes (no free descriptors, EIO, ...):
// the file is Unavailable, and nothing may be written over it.
FileBytes read_whole_file(const std::filesystem::path& path);

// Not empty and without a byte-order mark: what a data file must be before
// its reader (which checks the UTF-8) looks at it.
bool is_data_file_text(std::string_view bytes);

// Where a data file really lies, as the kernel follows its links.
struct FileTarget {
    std::filesystem::path path; // the name itself, or the final target of its links
    bool linked = false;        // reached through a symbolic link
    mode_t kind = 0;            // S_IFMT of what stands at `path`; 0 when nothing does
};

// How long a change waits for another's lock on its file before it fails.
constexpr auto k_change_lock_wait = std::chrono::seconds(3);

enum class LockWait {
    Bounded, // up to k_change_lock_wait
    None,    // only a lock that is free at once
};

// An exclusive lock of one final target: a byte of "store.lock" beside it,
// locked as an open-file-description lock, so two threads of one process
// exclude each other as two processes do, whichever data folder names it.
// A store.lock that this user may not write is replaced by one of the user's.
class FileLock {
public:
    // Fails with a text naming the lock file when it cannot be taken, and
    // with one saying that another instance is writing when it stays held.
    // `until` may end a bounded wait sooner.
    static Result<FileLock> take(const FileTarget& target, LockWait wait, WaitUntil until = {});
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

struct HeldTarget {
    FileTarget target;
    FileLock lock;
};

// Resolves the data file `name` and locks its final target. Fails, with a
// text naming the path, when the kernel refuses the links, when a link leads
// to anything but a regular file (which is then never touched) or when no
// lock can be had.
Result<HeldTarget> hold_target(const std::filesystem::path& name, LockWait wait, WaitUntil until = {});

enum class Keep {
    Nothing,
    Unreadable, // the present file cannot be read: keep it aside before it is replaced
};

// Writes a sibling temporary file "<name>.tmp-<16 hex digits>" and flushes it
// to disk; with Keep::Unreadable then keeps the present file under
// "<name>.unreadable-<UTC time>", readable by its owner only (failing, with
// the present file where it was, when that cannot be done); then renames the new file over the target,
// so the old content stays whole until the new one is complete. Temporary
// files that an earlier, killed save left there long enough ago are removed
// first. Only a regular file is replaced, but for a node standing at the name
// in the data folder itself, which Keep::Unreadable keeps aside.
// `meanwhile`, when given, runs on this thread once the pieces are written
// (it may change their bytes) while the file is flushed and renamed.
Result<void> replace_file(const HeldTarget& held, std::span<const std::string_view> pieces, Keep keep,
                          const std::function<void()>& meanwhile = {});
