#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include "lib/command.hpp"
#include "records/records.hpp"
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

// The seed problem under another id (and a title of its own).
Problem problem_with_id(std::string id);
// An accepted solve of the seed problem.
SolveRecord solve_with_id(std::string id);

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
// Names in a folder, sorted; empty when the folder does not exist.
std::vector<std::string> folder_names(const std::filesystem::path& dir);
// The names in a folder that hold `part`, sorted.
std::vector<std::string> names_with(const std::filesystem::path& dir, std::string_view part);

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

// The test front end on `home`, driven as the page drives it.
class TestFrontend {
public:
    explicit TestFrontend(const std::filesystem::path& home);
    int port() const { return port_; } // 0 when it did not say where it listens
    const std::string& first_line() const { return first_line_; }
    // Status and body of POST /ipc/<command>; status 0 when there was no answer.
    std::pair<int, std::string> post(const std::string& command, const nlohmann::json& args);
    // The invoke key of the bridge that the start page carries.
    std::string invoke_key();
    // The bridge's answer to the page's call number `seq`, as the page of
    // `session` (one browser tab) sends it.
    nlohmann::json invoke(const std::string& key, std::uint64_t seq, const std::string& command, const nlohmann::json& args,
        const std::string& session = "page");

private:
    ChildProgram child_;
    std::string first_line_;
    int port_ = 0;
};

// Runs `body` in a forked child and gives what it returned. With `as_user`
// the child first becomes that user (the caller must be root), so the kernel
// applies that user's permissions; the child then says so instead.
constexpr uid_t k_user = 65534;  // nobody
constexpr uid_t k_other = 65533; // any other account
constexpr uid_t k_no_user_change = static_cast<uid_t>(-1);
std::string run_in_child(const std::function<std::string()>& body, uid_t as_user = k_no_user_change);

// The answer of a change of `file` turned away by a lock held elsewhere.
std::string busy_text(std::string_view file, const std::filesystem::path& lock);

// Another process that holds a classic POSIX lock on the whole of `path`
// until it is let go, or for 60 s at most; as `uid` when given.
class LockHolder {
public:
    explicit LockHolder(const std::filesystem::path& path, uid_t uid = k_no_user_change);
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() { let_go(); }
    bool holding() const { return holding_; }
    // Still there, and so still holding the lock.
    bool alive() const;
    void let_go();

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool holding_ = false;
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
