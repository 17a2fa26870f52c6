#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "records/result.hpp"

// The temporary directory is shared by every user, so a work folder is used
// only as a real folder (not a link) owned by us, with mode 0700; it is made
// so when missing. The error is the operating system's text.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// A fresh random version-4 UUID, hyphenated, lower case.
std::string new_uuid_text();

// Writes the bytes whole, creating or replacing the file; never through a link.
Result<void> write_whole_file(const std::filesystem::path& file, std::string_view bytes);
