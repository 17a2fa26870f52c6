/*
 * Formats log records as single lines, appends them to one file of limited size and can echo them
 * to stdout. A logger comes from open, which makes the folder, opens the file for appending and
 * notes how full it already is. From then on log keeps its own running size instead of asking the
 * file system. One mutex covers both outputs and that size, so lines from several threads do not
 * mix.
 */
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <glib.h>

#include "platform/log.hpp"

namespace {

const char* level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
    }
    // Reached only when the value is none of the enumerators, such as one cast from an integer.
    return "TRACE";
}

} // namespace

std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level, std::string_view target,
    std::string_view message)
{
    // Rounding down, not toward zero, keeps the time of day non-negative before 1970 too. No time
    // zone is applied, so the stamp is UTC.
    auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    auto day = std::chrono::floor<std::chrono::days>(seconds);
    std::chrono::year_month_day date{day};
    std::chrono::hh_mm_ss time{seconds - day};
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
        time.minutes().count(), time.seconds().count(), target, level_name(level), message);
}

std::filesystem::path app_log_folder(std::string_view identifier)
{
    return std::filesystem::path(g_get_user_data_dir()) / identifier / "logs";
}

Result<std::unique_ptr<Logger>> Logger::open(LogOptions options)
{
    std::error_code ec;
    std::filesystem::create_directories(options.folder, ec);
    if (ec)
        return fail(fmt::format("cannot create log folder {}: {}", options.folder.string(), ec.message()));
    std::unique_ptr<Logger> logger(new Logger());
    logger->path_ = options.folder / options.file_name;
    // Close-on-exec: children started from here must not hold the log open.
    logger->file_ = std::fopen(logger->path_.c_str(), "abe");
    if (!logger->file_)
        return fail(fmt::format("cannot open log file {}: {} (os error {})", logger->path_.string(),
            std::strerror(errno), errno));
    // The file is opened for appending, so what earlier runs left counts toward the limit.
    logger->size_ = std::filesystem::file_size(logger->path_, ec);
    if (ec)
        logger->size_ = 0;
    logger->options_ = std::move(options);
    return logger;
}

Logger::~Logger()
{
    if (file_)
        std::fclose(file_);
}

void Logger::log(LogLevel level, std::string_view target, std::string_view message,
    std::chrono::system_clock::time_point when)
{
    std::string line = format_log_line(when, level, target, message) + "\n";
    std::lock_guard lock(mutex_);
    if (options_.to_stdout == LogToStdout::Yes) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (!file_)
        return;
    // One file only: a line that would take it past the limit starts a fresh file.
    if (size_ + line.size() > options_.max_file_size) {
        // With a limit of 40000, a size of 39990 and a 20-byte line, 40010 is over and the file is
        // emptied first. freopen closes the old stream even when it fails, so the old pointer must
        // not be kept; a null one ends file logging while stdout goes on.
        std::FILE* fresh = std::freopen(path_.c_str(), "wbe", file_);
        file_ = fresh;
        size_ = 0;
        if (!file_)
            return;
        // A limit of 0 cuts each line to nothing, which leaves the file empty.
        if (line.size() > options_.max_file_size)
            line.resize(static_cast<std::size_t>(options_.max_file_size));
    }
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    size_ += line.size();
}
