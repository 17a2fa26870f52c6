/*
 * Helps tests run a program in a separate process and look at what it left behind. A test usually
 * makes a folder with fresh_folder, passes it to Child::start, calls wait for the exit code and
 * reads the captured output with read_text. A Child owns its process, and one dropped before wait
 * kills it.
 */
#pragma once

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

// A program under test, started with its own HOME and output captured to files.
struct Child {
    // -1 means no process is owned; only a positive value is killed by the destructor.
    pid_t pid = -1;
    std::filesystem::path out, err;

    Child() = default;
    // The source gives up the pid, or its destructor would kill the process that has just moved.
    Child(Child&& other) noexcept : pid(other.pid), out(std::move(other.out)), err(std::move(other.err)) { other.pid = -1; }
    // Swaps, so a process held here before lives on in the other object until that one is
    // destroyed.
    Child& operator=(Child&& other) noexcept
    {
        std::swap(pid, other.pid);
        std::swap(out, other.out);
        std::swap(err, other.err);
        return *this;
    }

    // `input`, when given, becomes the program's standard input.
    static Child start(const std::vector<std::string>& argv, const std::filesystem::path& home,
        const std::filesystem::path& logs, const std::vector<std::pair<std::string, std::string>>& env = {},
        int input = -1)
    {
        Child c;
        c.out = logs / "stdout.txt";
        c.err = logs / "stderr.txt";
        c.pid = fork();
        // This branch must end in execv or _exit, which skips the exit handlers copied from the
        // test process. 126 means the set-up failed, 127 that the program could not be started.
        if (c.pid == 0) {
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
            setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
            for (auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            if (!freopen(c.out.c_str(), "w", stdout) || !freopen(c.err.c_str(), "w", stderr))
                _exit(126);
            if (input >= 0 && dup2(input, 0) != 0)
                _exit(126);
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            // execv does not search PATH, so the first argument has to be a path.
            execv(args[0], args.data());
            _exit(127);
        }
        return c;
    }

    // A program ended by a signal gives 128 plus its number, so SIGKILL gives 137.
    int wait()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

inline std::string read_text(const std::filesystem::path& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return {};
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

// The folders this test process made: removed when it ends with every test
// passed (its children have been killed and reaped by then), kept to be
// looked at when one failed. A forked child that exits leaves them alone.
class FreshFolders {
public:
    void add(std::filesystem::path dir)
    {
        std::lock_guard lock(mutex_);
        made_.push_back(std::move(dir));
    }
    ~FreshFolders()
    {
        if (getpid() != owner_ || ::testing::UnitTest::GetInstance()->Failed())
            return;
        for (const auto& dir : made_) {
            // The overload with an error code does not throw, which matters inside a destructor.
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }

private:
    pid_t owner_ = getpid();
    std::mutex mutex_;
    std::vector<std::filesystem::path> made_;
};

inline std::filesystem::path fresh_folder(const std::string& name)
{
    static FreshFolders made;
    // The process id keeps test processes running side by side apart; the same name used again in
    // one process gives the same folder, emptied.
    auto dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    made.add(dir);
    return dir;
}
