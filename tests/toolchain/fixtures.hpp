#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// A fresh folder under the system temporary directory, removed when dropped.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);
// A shell script that answers "--version" with `first_line` and exits `code`.
void write_fake_compiler(const std::filesystem::path& path, std::string_view first_line, int code = 0);

enum class Filter { None, Bcj, Bcj2 };
// Packs everything inside `root` (relative names, links kept as links) into a
// 7z archive with the `7zz` tool.
void pack_7z(const std::filesystem::path& root, const std::filesystem::path& archive, Filter filter);

struct CraftedEntry {
    std::string name = {};
    std::string content = {};     // file data
    std::string link_target = {}; // a symbolic link when not empty
    unsigned mode = 0644;          // permission bits of a file
};
// A 7z archive written with libarchive, whose entry names are taken exactly as given.
void craft_7z(const std::filesystem::path& archive, const std::vector<CraftedEntry>& entries);

// SHA-256 by the sha256sum tool, so the digest under test is checked independently.
std::string sha256sum(const std::filesystem::path& path);

// Every file and link under `root`, as relative names, sorted.
std::vector<std::string> tree(const std::filesystem::path& root);
// The names directly in `folder`, folders too, sorted.
std::vector<std::string> top_level(const std::filesystem::path& folder);

// The highest resident memory of this process so far, in KiB.
long peak_memory_kib();
