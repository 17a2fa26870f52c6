/*
 * Checks the fetchprobe program from outside and its report text from inside. Two tests go through
 * run_offline, which spawns the built program with a dead proxy in its environment and returns a
 * ProbeRun with its output and exit code. The others call probe_report in this process, on values
 * made by hand or on what ingest_problem returns for a local server.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bin/fetchprobe/probe.hpp"
#include "http/local_server.hpp"
#include "ingest/ingest.hpp"

namespace {

struct ProbeRun {
    std::string out;
    std::string err;
    // Stays -1 for a child that did not exit normally, such as one ended by a signal.
    int exit_code = -1;
};

enum class Output { Read, ClosedEarly };

// Reads to the end of the stream, which a pipe reports only once every write end is closed. A read
// error ends the loop too, with the text gathered so far.
std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    while (true) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Runs the real program offline: every request goes to a proxy on a port
// where nobody listens, so nothing can reach the internet from here.
ProbeRun run_offline(Output output)
{
    std::string proxy = fmt::format("http://127.0.0.1:{}", closed_port());
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "https_proxy=" + proxy, "HTTPS_PROXY=" + proxy,
                                            "http_proxy=" + proxy, "ALL_PROXY=" + proxy};
    // These pointers lead into the strings of `environment`, so that vector must stay unchanged
    // until posix_spawn has returned. The closing null marks the end of the list.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child gets the pipes as descriptors 1 and 2 and then drops the four originals. If it
    // kept out[0], it would be a reader of its own output, and closing the parent's end would not
    // make its writes fail.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    char program[] = FETCHPROBE_PATH;
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copies of the write ends have to go before reading, or read_all would wait for
    // an end that never comes.
    close(out[1]);
    close(err[1]);
    ProbeRun run;
    if (output == Output::ClosedEarly)
        close(out[0]);
    else
        run.out = read_all(out[0]);
    run.err = read_all(err[0]);
    if (output == Output::Read)
        close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(Fetchprobe, OfflineRunPrintsOneErrorLineAndExitsZero)
{
    ProbeRun run = run_offline(Output::Read);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out,
              "Error: Network error fetching problem P1005: error sending request for url (https://www.luogu.com.cn/problem/P1005)\n");
    EXPECT_EQ(run.err, "");
}

TEST(Fetchprobe, ClosedOutputStopsWithAMessageAndExit101)
{
    ProbeRun run = run_offline(Output::ClosedEarly);
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_NE(run.err.find("failed printing to stdout"), std::string::npos) << run.err;
}

TEST(FetchprobeReport, FiveLinesOrOneErrorLine)
{
    Problem problem;
    problem.title = "[NOIP 2002 普及组] 过河卒";
    problem.timeLimitMs = 1000;
    problem.memoryLimitKb = 125000;
    problem.descriptionMd = "棋盘上有一个过河卒子"; // ten characters, thirty bytes
    problem.samples = {{"6 6 3 3", "6"}, {"1 1 1 1", "0"}};
    EXPECT_EQ(probe_report(problem), "Success: [NOIP 2002 普及组] 过河卒\nTime limit: 1000 ms\nMemory limit: 125000 kb\nSamples: 2\nDesc len: 30\n");
    Problem bare;
    bare.title = "t";
    EXPECT_EQ(probe_report(bare), "Success: t\nTime limit: 0 ms\nMemory limit: 0 kb\nSamples: 0\nDesc len: 0\n");
    EXPECT_EQ(probe_report(fail("Luogu server returned status 404 Not Found")), "Error: Luogu server returned status 404 Not Found\n");
}

TEST(FetchprobeReport, ErrorStatusOfTheJudge)
{
    LocalServer judge;
    judge.server.Get("/problem/P1005", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content("busy", "text/plain");
    });
    judge.start();
    // The origin setting sends the request to the local server, so the 503 passes through the real
    // fetching code before it becomes the error line.
    EXPECT_EQ(probe_report(ingest_problem("P1005", {.origin = judge.origin()})),
              "Error: Luogu server returned status 503 Service Unavailable\n");
}

} // namespace
