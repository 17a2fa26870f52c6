#pragma once

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

// What a test runs as a user of its own must lie where that user can reach
// it, and a clone may sit under a folder only its owner can enter (/root, a
// mktemp -d). So the programs it runs are copied into a fresh folder of mode
// 0755 in /tmp, which every user can enter; the folder goes when dropped.
class ReachableCopy {
public:
    explicit ReachableCopy(std::initializer_list<std::filesystem::path> programs)
    {
        std::string pattern = "/tmp/veltrin-reachable-XXXXXX";
        if (!::mkdtemp(pattern.data()) || ::chmod(pattern.c_str(), 0755) != 0)
            throw std::runtime_error("cannot make a folder every user can reach");
        dir_ = pattern;
        for (const auto& program : programs) {
            const auto copy = dir_ / program.filename();
            std::filesystem::copy_file(program, copy);
            ::chmod(copy.c_str(), 0755);
        }
    }
    ~ReachableCopy()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ReachableCopy(const ReachableCopy&) = delete;
    ReachableCopy& operator=(const ReachableCopy&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return dir_ / name; }

private:
    std::filesystem::path dir_;
};
