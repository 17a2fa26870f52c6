/*
 * Builds and inspects the files the toolchain tests work on: temporary folders, scripts that act
 * as compilers, archives and sorted listings. Setup that fails throws, so a test stops there
 * instead of judging half-made data. pack_7z and sha256sum run outside programs through
 * run_capture, so 7zz and sha256sum must be on PATH, while craft_7z writes its archives with
 * libarchive.
 */
#include "fixtures.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <sys/resource.h>

namespace fs = std::filesystem;

TempDir::TempDir()
{
    // mkdtemp writes the chosen name over the six X's, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "toolchain-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports a failure there instead of throwing; an exception
    // leaving a destructor would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A read that fails (a process of /proc that ended meanwhile) gives what was
// read; iterating the stream's buffer directly would throw instead.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_fake_compiler(const fs::path& path, std::string_view first_line, int code)
{
    // The second line of output lets a test see that only the first becomes the version.
    // first_line goes between single quotes in the script, so it must not contain one. A call
    // without --version exits with 9.
    write_file(path, fmt::format("#!/bin/sh\n[ \"$1\" = --version ] || exit 9\nprintf '%s\\n' '{}'\n"
                                 "echo 'Copyright (C) test'\nexit {}\n",
                                 first_line, code));
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                              | fs::perms::others_read | fs::perms::others_exec);
}

static std::string quoted(const fs::path& path)
{
    std::string out = "'";
    // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote and
    // opens them again: a'b becomes 'a'\''b'.
    for (char c : path.string())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

static std::string run_capture(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("popen failed: " + command);
    std::string out;
    char buffer[4096];
    // Read to the end before pclose, or a command still writing would find its pipe closed and
    // fail.
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, got);
    if (::pclose(pipe) != 0)
        throw std::runtime_error("command failed: " + command + "\n" + out);
    return out;
}

void pack_7z(const fs::path& root, const fs::path& archive, Filter filter)
{
    std::string method = filter == Filter::Bcj2 ? "-mf=BCJ2" : filter == Filter::Bcj ? "-mf=BCJ -m0=LZMA" : "-mf=off";
    // Packing from inside root keeps its path out of the entry names; archive must then be
    // absolute and lie outside root. -snl stores links as links.
    run_capture(fmt::format("cd {} && 7zz a -t7z -snl {} {} . 2>&1", quoted(root), method, quoted(archive)));
}

void craft_7z(const fs::path& archive, const std::vector<CraftedEntry>& entries)
{
    // The parameter named archive hides the library's type of that name, hence the word struct.
    struct archive* out = archive_write_new();
    archive_write_set_format_7zip(out);
    if (archive_write_open_filename(out, archive.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(out));
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        // A link_target that is not empty makes the entry a link. A file's size has to be set
        // before the header is written.
        if (item.link_target.empty()) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, item.mode);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        } else {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0777);
            archive_entry_set_symlink(entry, item.link_target.c_str());
        }
        if (archive_write_header(out, entry) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(out));
        if (!item.content.empty())
            archive_write_data(out, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    // The 7z index is written at the close, so a failure may show only here.
    if (archive_write_close(out) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(out));
    archive_write_free(out);
}

std::string sha256sum(const fs::path& path)
{
    // The output starts with the digest, 32 bytes as 64 hex digits, and the file name follows.
    return run_capture("sha256sum " + quoted(path)).substr(0, 64);
}

std::vector<std::string> tree(const fs::path& root)
{
    std::vector<std::string> names;
    std::error_code ec;
    if (!fs::exists(root, ec))
        return names;
    // is_directory follows links, so a link to a folder is listed only thanks to the second test.
    // The walk does not go down into such links, and real folders are left out, empty ones too.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory() || it->is_symlink())
            names.push_back(it->path().lexically_relative(root).string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> top_level(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A folder is read in no fixed order, so the names are sorted to be compared with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

long peak_memory_kib()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives this in KiB: the highest value so far for this process, without its children.
    return usage.ru_maxrss;
}
