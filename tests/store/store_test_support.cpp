#include "store_test_support.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <stdlib.h>

TempHome::TempHome()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "store-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempHome::~TempHome()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> folder_names(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator(); ++it)
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Result<std::string> call_command(std::string_view name, const nlohmann::json& args, const std::filesystem::path& home)
{
    for (const auto& row : command_table()) {
        if (row.name == name) {
            CommandEnv env{.home = home, .exe_dir = {}, .temp_dir = std::filesystem::temp_directory_path(), .endpoints = {}, .emit = {}};
            return row.body(CommandCall{.name = std::string(name), .args = args}, env);
        }
    }
    return fail("Command " + std::string(name) + " not found");
}
