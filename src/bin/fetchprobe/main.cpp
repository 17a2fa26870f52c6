#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include "bin/fetchprobe/probe.hpp"
#include "ingest/ingest.hpp"

namespace {

// Imports the fixed problem from the compiled-in judge and prints the report.
// Answers false when standard output would not take it.
bool run_probe()
{
    std::string report = probe_report(ingest_problem("P1005"));
    return std::fwrite(report.data(), 1, report.size(), stdout) == report.size() && std::fflush(stdout) == 0;
}

int fetchprobe_main()
{
    std::optional<asio::thread_pool> runtime;
    try {
        runtime.emplace(std::max(1u, std::thread::hardware_concurrency()));
    } catch (const std::exception& error) {
        fmt::print(stderr, "Failed building the runtime: {}\n", error.what());
        return 101;
    }
    bool written = false;
    int write_error = 0;
    asio::post(*runtime, [&] {
        written = run_probe();
        write_error = errno;
    });
    runtime->join();
    if (!written) {
        fmt::print(stderr, "failed printing to stdout: {}\n", std::strerror(write_error));
        return 101;
    }
    return 0;
}

} // namespace

int main()
{
    // A closed pipe is a failed write with its own message, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    return fetchprobe_main();
}
