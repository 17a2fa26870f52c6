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
// missing, so no other user can reach into either. The error is the
// operating system's text.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// A fresh random version-4 UUID, hyphenated, lower case.
std::string new_uuid_text();

// Writes the bytes whole, creating or replacing the file; never through a link.
Result<void> write_whole_file(const std::filesystem::path& file, std::string_view bytes);

// A folder of one compile's own in the user's temporary directory, for the
// compiler's intermediate files ($TMPDIR): a compiler that is killed leaves
// them behind. It is locked while it lives, and removed with everything in
// it when dropped; should this program die first, the lock goes with it,
// and the next compile of any program of the user removes the folder. Also
// registered with the end-signal handlers, which empty it once the runs
// have ended. Move-only.
class CompileScratch {
public:
    // Removes such folders that no live compile holds, then makes one.
    static Result<CompileScratch> make(const std::filesystem::path& temp_dir);

    CompileScratch(CompileScratch&&) noexcept = default;
    CompileScratch& operator=(CompileScratch&&) noexcept = delete;
    ~CompileScratch();

    const std::filesystem::path& path() const { return path_; }

private:
    CompileScratch(std::filesystem::path path, Fd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
    std::filesystem::path path_;
    Fd lock_; // the folder itself, flock()ed
};

// The name every such folder starts with.
inline constexpr std::string_view k_compile_scratch_prefix = "mird_compile_";
