#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"
#include "records/result.hpp"

// Finding a working g++ and installing a MinGW-w64 toolchain into the data
// directory. Everything outside (home, executable folder, mirrors, event sink)
// comes in as parameters.

inline constexpr std::string_view k_toolchain_archive_name =
    "MinGW-w64-x86_64-13.1.0-release-posix-seh-msvcrt-rt_v11-rev1.7z";
inline constexpr std::string_view k_toolchain_progress_event = "veltrin://toolchain-progress";
inline constexpr std::uint64_t k_progress_step = 2'000'000;
// The archive is about 69 MB; a mirror that sends more than this is not
// sending it, and is stopped before it fills the disk.
inline constexpr std::uint64_t k_max_archive_bytes = 128ull * 1024 * 1024;
// A mirror that sends nothing for this long is given up for the next one.
inline constexpr std::chrono::milliseconds k_mirror_stall_timeout = std::chrono::seconds(60);

// What unpacking may write: the toolchain takes well under a gigabyte in some
// ten thousand entries, so an archive that unpacks to more is refused.
struct ExtractLimits {
    std::uint64_t max_bytes = 2ull * 1024 * 1024 * 1024;
    std::uint64_t max_entries = 100'000;
};

// "mingw64/bin/g++.exe" beside the executable, when it exists as a non-folder.
std::optional<std::filesystem::path> bundled_gpp_path(const std::filesystem::path& exe_dir);
// "mingw64/bin/g++.exe" in the data directory (created when missing), when it exists.
std::optional<std::filesystem::path> appdata_gpp_path(const std::filesystem::path& home);

// How long a compiler may take to answer "--version": a real one answers at
// once, and the user waits for detection.
inline constexpr std::chrono::milliseconds k_version_probe_bound = std::chrono::seconds(10);

struct ProbeOptions {
    // The launcher program, through which the probe ends with this program
    // however that ends; empty, or one that cannot be started: a direct start.
    std::filesystem::path launcher = {};
    std::chrono::milliseconds bound = k_version_probe_bound;
};

// Runs `program --version` once; the first output line, trimmed, or nothing when
// it cannot start, exits non-zero, prints nothing or does not end within the bound.
std::optional<std::string> probe_compiler_version(const std::string& program, const ProbeOptions& options = {});
// The same, telling a program that cannot be started here at all (the
// system's text, such as a Windows executable on Linux) or that does not
// answer within the bound from one that ran.
Result<std::optional<std::string>> run_version_probe(const std::string& program, const ProbeOptions& options = {});
// The first line of `output` (UTF-8, lossy), with Unicode white space trimmed;
// nothing for empty output.
std::optional<std::string> version_line(std::string_view output);

ToolchainInfo make_toolchain_info(std::string variant, const std::optional<std::filesystem::path>& gpp,
                                  std::optional<std::string> version);

struct DetectOptions {
    std::filesystem::path home;
    std::filesystem::path exe_dir; // empty when the executable's folder is unknown
    ProbeOptions probe = {};
};
ToolchainInfo detect_toolchain(const DetectOptions& options);

using EventSink = std::function<void(std::string_view event, std::string payload_json)>;

struct InstallOptions {
    std::filesystem::path home;
    std::vector<std::string> mirrors; // base URLs ending in "/", tried in order
    std::string expected_digest;      // SHA-256, 64 hex digits, any letter case
    EventSink emit;
    std::uint64_t max_archive_bytes = k_max_archive_bytes;
    std::chrono::milliseconds stall_timeout = k_mirror_stall_timeout;
    ExtractLimits extract_limits{};
    ProbeOptions probe = {}; // of the installed compiler
};
Result<ToolchainInfo> install_toolchain(const InstallOptions& options);

// When to report download progress: the first chunk, then each time at least
// `k_progress_step` more bytes have arrived.
struct DownloadProgress {
    std::optional<std::uint64_t> total;
    std::uint64_t downloaded = 0;
    std::uint64_t next = 0;
    std::optional<ToolchainProgress> add(std::uint64_t chunk_size);
};

// SHA-256 of the whole file as 64 lower-case hex digits, or the system's error
// text. The file is read piece by piece, so its size costs no memory.
Result<std::string> hash_toolchain_archive(const std::filesystem::path& archive);
// Exact length 64 and equal to `expected` with ASCII letter case ignored.
bool digest_matches(std::string_view digest, std::string_view expected);
// Unpacks a 7z archive into `destination`; entries that would land outside it
// are refused, and so is an archive beyond `limits`. It is unpacked into a
// temporary folder inside `destination` first, and its top-level entries are
// moved into place (replacing what stands under their names) only when all
// of it came out; a failure leaves `destination` as it was. Errors begin
// "解压失败: ".
Result<void> extract_toolchain_archive(const std::filesystem::path& archive,
                                       const std::filesystem::path& destination,
                                       const ExtractLimits& limits = {});
