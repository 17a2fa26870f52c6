// The floor the judge and the stress tester are measured against: a program
// started with three pipes, its input written, both outputs read, and waited
// for, with nothing else around it.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "lib/command.hpp"
#include "lib/routes.hpp"

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

// The clock is steady, so a change of the system time during a run does not distort the figure.
inline double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so the caller's order is kept. An even count gives the upper middle value: 4, 1,
// 3, 2 answers 3. The vector must not be empty.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Starts `program` with `input` on its standard input; answers its output.
inline std::string spawn_and_wait(const std::string& program, const std::string& input)
{
    int in[2], out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the program; the copies made by dup2 stay
    // open. If it inherited in[1], it would never see its own input end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the program's ends. While it held a write end of out or err, the loop below
    // would never see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Inputs here are small enough for the pipe's buffer.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    }
    // Closing is what signals end of input to a program that reads until then.
    close(in[1]);
    std::string output;
    char buffer[65536];
    // Both pipes are drained together, since a program blocked on a full error pipe would never
    // finish. Only standard output is kept.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        poll(fds, 2, -1);
        for (auto& f : fds) {
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = read(f.fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(f.fd);
                // poll skips negative descriptors, so a finished pipe no longer wakes the loop.
                f.fd = -1;
                --open;
            } else if (&f == &fds[0]) {
                output.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    int status;
    waitpid(pid, &status, 0);
    return output;
}

inline std::string compile(const std::string& source_file, const std::filesystem::path& program,
                           const std::vector<std::string>& flags)
{
    std::string command = "g++";
    for (const auto& f : flags)
        command += " " + f;
    // Quotes let the paths contain spaces but not a single quote; flags go to the shell unquoted.
    // An empty answer means that g++ failed.
    command += " '" + source_file + "' -o '" + program.string() + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    return program.string();
}

inline Result<std::string> call(std::string_view name, nlohmann::json args, const CommandEnv& env)
{
    // The rows are built anew for each call, so that cost is part of the time callers measure. The
    // first row with a matching name is run, the runner's before the stress tester's.
    auto rows = runner_rows();
    for (auto& row : stress_rows())
        rows.push_back(std::move(row));
    for (const auto& row : rows)
        if (row.name == name)
            return row.body(CommandCall{std::string(name), std::move(args)}, env);
    return fail("not routed");
}

} // namespace bench
