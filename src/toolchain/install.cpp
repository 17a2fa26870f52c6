/*
 * Installs the compiler in one pass: mirrors are tried in turn until one delivers the archive into
 * the data directory, then its digest is checked, it is unpacked there and the compiler found is
 * run once. The digest check has to stay ahead of the unpacking, and the settings are touched
 * last, after the compiler has been started. Progress goes to the event sink along the way, and a
 * failed step ends the install with its text.
 */
#include <cerrno>
#include <exception>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "http/http.hpp"
#include "records/json_writer.hpp"
#include "store/store.hpp"
#include "process/fd.hpp"
#include "process/os_error.hpp"
#include "records/utf8.hpp"
#include "toolchain/toolchain.hpp"

namespace fs = std::filesystem;

namespace {

constexpr auto k_connect_timeout = std::chrono::seconds(20);

// The archive being downloaded, written chunk by chunk.
class ArchiveFile {
public:
    // Truncating drops whatever an earlier mirror or run left under this name, so the new download
    // starts at byte zero.
    static Result<ArchiveFile> create(const fs::path& path)
    {
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd.valid())
            return fail(os_error_text(errno));
        return ArchiveFile(std::move(fd));
    }

    Result<void> write_all(std::span<const char> bytes)
    {
        while (!bytes.empty()) {
            // A write may take less than it was given: if 10000 of 16384 bytes go out, the loop
            // comes round with the last 6384.
            ssize_t put = ::write(fd_.get(), bytes.data(), bytes.size());
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return fail(os_error_text(errno));
            // Zero bytes written would leave the span unchanged and the loop would never end.
            if (put == 0)
                return fail("failed to write whole buffer");
            bytes = bytes.subspan(static_cast<std::size_t>(put));
        }
        return {};
    }

    Result<void> close()
    {
        // The descriptor is released first so that the destructor cannot close it a second time.
        // The result matters because some file systems report a failed write only at close.
        if (::close(fd_.release()) != 0)
            return fail(os_error_text(errno));
        return {};
    }

private:
    explicit ArchiveFile(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
};

void send_progress(const EventSink& emit, const ToolchainProgress& progress)
{
    if (!emit)
        return;
    // A page that cannot be told is no reason to stop installing.
    try {
        emit(k_toolchain_progress_event, toolchain_progress_to_json(progress));
    } catch (const std::exception&) {
    }
}

void remove_quietly(const fs::path& path)
{
    std::error_code ec;
    fs::remove(path, ec);
}

// NextMirror lets the caller go on to another source; Fatal ends the install, for a failure that
// another mirror would not cure.
enum class Attempt { Delivered, NextMirror, Fatal };

struct MirrorOutcome {
    Attempt attempt;
    std::string error; // the last error text, or the command's text when Fatal
};

// Fetches the archive from one URL. The handlers can only answer Go or Stop, so they leave their
// reasons in the locals here, which are read once the stream has returned.
MirrorOutcome download_from(http::Client& client, const std::string& url, const fs::path& archive,
                            const EventSink& emit)
{
    std::optional<ArchiveFile> file;
    std::optional<std::string> refused; // a status error, or the archive file that could not be made
    Attempt refusal = Attempt::NextMirror;
    std::optional<std::string> write_error;
    DownloadProgress progress;

    http::StreamHandlers handlers{
        .on_head = [&](const http::ResponseHead& head) {
            if (auto status = http::status_failure(head.status, url)) {
                refused = fmt::format("{}: {}", url, status->describe());
                return http::Flow::Stop;
            }
            progress.total = head.content_length;
            // Created only after the status was accepted, so a mirror that answers with an error
            // leaves the disk alone.
            auto created = ArchiveFile::create(archive);
            if (!created) {
                refused = fmt::format("无法写入 {}: {}", archive.string(), created.error());
                refusal = Attempt::Fatal;
                return http::Flow::Stop;
            }
            file.emplace(std::move(*created));
            return http::Flow::Go;
        },
        .on_chunk = [&](std::span<const char> chunk) {
            if (chunk.empty())
                return http::Flow::Go;
            // The file is set by the head handler before it answers Go, so a chunk must not arrive
            // ahead of the head.
            if (auto written = file->write_all(chunk); !written) {
                write_error = fmt::format("写入失败: {}", written.error());
                return http::Flow::Stop;
            }
            if (auto event = progress.add(chunk.size()))
                send_progress(emit, *event);
            return http::Flow::Go;
        },
    };

    http::Request request;
    request.url = url;
    auto streamed = client.stream(request, handlers);
    // Looked at before the stream's own result, so the recorded reason is the one reported.
    if (refused)
        return {refusal, *refused};
    if (!streamed || write_error) {
        // A write error comes first; without one, this branch is reached only when the stream
        // failed, so its error can be read.
        std::string error = write_error ? *write_error : fmt::format("{}: {}", url, streamed.error().describe());
        bool created = file.has_value();
        // Closes the partial file before it is deleted, and the flag keeps a file this attempt did
        // not create from being removed.
        file.reset();
        if (created)
            remove_quietly(archive);
        return {Attempt::NextMirror, std::move(error)};
    }
    if (auto closed = file->close(); !closed) {
        remove_quietly(archive);
        return {Attempt::NextMirror, fmt::format("写入失败: {}", closed.error())};
    }
    return {Attempt::Delivered, {}};
}

// The digest and the unpacking are heavy; a failure of the step itself (memory)
// is reported with its own text.
template <class Step>
auto run_blocking(Step step) -> decltype(step())
{
    try {
        return step();
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

// The installed compiler's answer, or the command's failure when it cannot even
// be started on this system (the Windows build on Linux): the user would
// otherwise be left with a compiler path that breaks every later run.
Result<ToolchainInfo> installed_info(const fs::path& gpp, const ProbeOptions& probe)
{
    // Only the outer result is tested: a compiler that started but gave no version line is
    // accepted with an empty version.
    auto version = run_version_probe(gpp.string(), probe);
    if (!version)
        return fail(fmt::format("解压完成但编译器无法在本机运行: {}", version.error()));
    return make_toolchain_info("appdata", gpp, std::move(*version));
}

} // namespace

std::optional<ToolchainProgress> DownloadProgress::add(std::uint64_t chunk_size)
{
    downloaded += chunk_size;
    // As `next` starts at 0, the first chunk is reported. With chunks of 1,500,000 bytes, that
    // sets `next` to 3,500,000; the second, at 3,000,000, is silent and the third, at 4,500,000,
    // is reported. The final bytes may go unreported when they fall short of `next`.
    if (downloaded < next)
        return std::nullopt;
    next = downloaded + k_progress_step;
    return ToolchainProgress{.phase = "download", .downloaded = downloaded, .total = total};
}

Result<ToolchainInfo> install_toolchain(const InstallOptions& options)
{
    // A compiler file already in place ends the work here: it is probed, but nothing is downloaded
    // and the settings stay as they are.
    if (auto existing = appdata_gpp_path(options.home))
        return installed_info(*existing, options.probe);

    const fs::path archive = data_dir(options.home) / k_toolchain_archive_name;

    http::ClientOptions client_options;
    client_options.connect_timeout = k_connect_timeout;
    client_options.stall_timeout = options.stall_timeout;
    client_options.max_body_bytes = options.max_archive_bytes;
    auto client = http::Client::make(std::move(client_options));
    if (!client)
        return fail(client.error().describe());

    // This text survives only when the mirror list is empty.
    std::string last_error = "no mirror attempted";
    bool delivered = false;
    for (const auto& base : options.mirrors) {
        std::string url = base + std::string(k_toolchain_archive_name);
        auto outcome = download_from(*client, url, archive, options.emit);
        if (outcome.attempt == Attempt::Fatal)
            return fail(outcome.error);
        if (outcome.attempt == Attempt::Delivered) {
            delivered = true;
            break;
        }
        last_error = std::move(outcome.error);
    }
    if (!delivered)
        return fail(fmt::format("所有下载源均失败。最后一个错误: {}", last_error));

    send_progress(options.emit, {.phase = "verify", .downloaded = 0, .total = std::nullopt});
    auto digest = run_blocking([&] { return hash_toolchain_archive(archive); });
    if (!digest)
        return fail(digest.error());
    // The digest is taken from the file on disk, so it also covers damage while writing. A
    // mismatch ends the install without trying the remaining mirrors.
    if (!digest_matches(*digest, options.expected_digest)) {
        remove_quietly(archive);
        return fail("下载文件校验失败（sha256 不匹配），已删除。请重试或手动配置编译器。");
    }

    send_progress(options.emit, {.phase = "extract", .downloaded = 0, .total = std::nullopt});
    auto extracted = run_blocking([&] { return extract_toolchain_archive(archive, data_dir(options.home), options.extract_limits); });
    if (!extracted)
        return fail(extracted.error());
    remove_quietly(archive);

    // Searched for again because a matching digest and a full unpacking do not prove that the
    // compiler lies at the expected path.
    auto gpp = appdata_gpp_path(options.home);
    if (!gpp)
        return fail("解压完成但未找到 mingw64/bin/g++.exe");
    auto info = installed_info(*gpp, options.probe);
    if (!info)
        return info;

    // Only the untouched default is replaced; a path the user chose stays.
    if (load_settings(options.home).compilerPath == "g++") {
        const std::string chosen = decode_utf8_lossy(gpp->string());
        auto saved = modify_settings(options.home, [&chosen](AppSettings& settings) {
            // Tested again on the settings being modified, since the path may have been changed
            // after the first look.
            if (settings.compilerPath == "g++")
                settings.compilerPath = chosen;
        });
        if (!saved)
            return fail(saved.error());
    }
    return info;
}
