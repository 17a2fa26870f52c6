#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/command.hpp"
#include "records/result.hpp"

// A fresh home folder under the system temporary directory, removed at the end.
class TempHome {
public:
    TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    ~TempHome();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path data() const { return path_ / ".vizidiz"; }
    std::filesystem::path file(std::string_view name) const { return data() / name; }

private:
    std::filesystem::path path_;
};

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
// Names in a folder, sorted; empty when the folder does not exist.
std::vector<std::string> folder_names(const std::filesystem::path& dir);

// A child program with stdout and stderr on one pipe; killed and reaped at the end.
class ChildProgram {
public:
    // `env` entries "NAME=value" replace or add to this process's environment.
    static ChildProgram start(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    ChildProgram(ChildProgram&& other) noexcept;
    ChildProgram& operator=(ChildProgram&&) = delete;
    ChildProgram(const ChildProgram&) = delete;
    ~ChildProgram();
    bool started() const { return pid_ > 0; }
    // The next line of output (without its line feed), or "" at the end of output.
    std::string read_line();
    std::string read_rest();
    // Exit code, or 128 + signal.
    int wait();

private:
    ChildProgram() = default;
    int pid_ = -1;
    int out_ = -1;
    std::string buffered_;
};

// One call of a routed command through invoke_handler, as the window makes it.
Result<std::string> call_command(std::string_view name, const nlohmann::json& args, const std::filesystem::path& home);

template <class T>
T ok(Result<T> value)
{
    if (!value)
        throw std::runtime_error("unexpected error: " + value.error());
    return std::move(*value);
}
