#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "records/result.hpp"

enum class LogLevel { Error, Warn, Info, Debug, Trace };

enum class LogToStdout { No, Yes };

struct LogOptions {
    std::filesystem::path folder;    // created when missing
    std::string file_name;           // "Veltrin IDE.log"
    std::uintmax_t max_file_size = 40000;
    LogToStdout to_stdout = LogToStdout::Yes;
};

// "[2026-12-16][06:30:00][target][INFO] message"
std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level, std::string_view target,
    std::string_view message);

// The logging plugin: every level, to stdout and one size-limited file.
class Logger {
public:
    static Result<std::unique_ptr<Logger>> open(LogOptions options);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void log(LogLevel level, std::string_view target, std::string_view message,
        std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

    const std::filesystem::path& file_path() const { return path_; }

private:
    Logger() = default;
    std::mutex mutex_;
    LogOptions options_;
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    std::uintmax_t size_ = 0;
};

// The log folder of the application identifier under the user's data folder.
std::filesystem::path app_log_folder(std::string_view identifier);
