#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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
