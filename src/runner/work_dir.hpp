#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "process/fd.hpp"
#include "records/result.hpp"

// This user's temporary directory: a folder of the user's own ("veltrin-"
// and the user id) in the system's, which every user shares here. Named, not
// made: a work folder's first use makes it.
std::filesystem::path user_temp_dir();

// A work folder, and the temporary directory it sits in, are used only as
// real folders (not links) owned by us, with mode 0700; they are made so when
// missing, so no other user can reach into either. The error names the
// folder and what is wrong with it.
Result<void> ensure_private_dir(const std::filesystem::path& dir);
// The same for the temporary directory alone.
Result<void> ensure_temp_dir(const std::filesystem::path& temp);

// A fresh random version-4 UUID, hyphenated, lower case.
std::string new_uuid_text();

// Writes the bytes whole, creating or replacing the file; never through a link.
Result<void> write_whole_file(const std::filesystem::path& file, std::string_view bytes);

// A folder of one run's own in the user's temporary directory, named by a
// prefix and a fresh UUID: a compile's for the compiler's intermediate files
// ($TMPDIR), which a compiler that is killed leaves behind, or a stress run's.
// It is locked while it lives, and removed with everything in it when
// dropped; should this program die first, the lock goes with it, and the next
// such folder made with the same prefix, by any program of the user, removes
// it. Also registered with the end-signal handlers, which empty it once the
// runs have ended. Move-only.
class WorkFolder {
public:
    // Removes the folders of this prefix that no live run holds, then makes one.
    static Result<WorkFolder> make(const std::filesystem::path& temp_dir, std::string_view prefix);

    WorkFolder(WorkFolder&&) noexcept = default;
    WorkFolder& operator=(WorkFolder&&) noexcept = delete;
    ~WorkFolder();

    const std::filesystem::path& path() const { return path_; }

private:
    WorkFolder(std::filesystem::path path, Fd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
    std::filesystem::path path_;
    Fd lock_; // the folder itself, flock()ed
};

// The name every compile's folder starts with.
inline constexpr std::string_view k_compile_scratch_prefix = "mird_compile_";
