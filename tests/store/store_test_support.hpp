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

// One call of a routed command, as the dispatcher makes it.
Result<std::string> call_command(std::string_view name, const nlohmann::json& args, const std::filesystem::path& home);

template <class T>
T ok(Result<T> value)
{
    if (!value)
        throw std::runtime_error("unexpected error: " + value.error());
    return std::move(*value);
}
