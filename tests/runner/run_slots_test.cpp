#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/routes.hpp"
#include "runner/run_slots.hpp"
#include "test_support.hpp"

namespace {

using nlohmann::json;

// Busy for as many steps as its input says, then prints them. While it runs
// it counts itself in the file its input names, which keeps the most that
// ever ran at once.
const char* const k_busy = R"(#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
static void count(const char* path, int by) {
    int fd = open(path, O_RDWR);
    flock(fd, LOCK_EX);
    int now = 0, most = 0;
    char text[64] = {};
    if (pread(fd, text, sizeof text - 1, 0) > 0) std::sscanf(text, "%d %d", &now, &most);
    now += by;
    if (now > most) most = now;
    int n = std::snprintf(text, sizeof text, "%d %d\n", now, most);
    ftruncate(fd, 0);
    pwrite(fd, text, n, 0);
    flock(fd, LOCK_UN);
    close(fd);
}
int main() {
    unsigned long long n = 0;
    char path[4096];
    if (std::scanf("%llu %4095s", &n, path) != 2) return 1;
    count(path, 1);
    volatile unsigned long long x = 0;
    for (unsigned long long i = 0; i < n; ++i) x = x + i;
    count(path, -1);
    std::printf("%llu\n", n);
})";

json run_code(const CommandEnv& env, unsigned long long steps, const std::filesystem::path& counter,
    std::uint64_t limit_ms)
{
    const auto& rows = runner_rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [](const CommandRow& r) { return r.name == "run_code"; });
    const json args = {{"sourceCode", k_busy},
        {"testcases", json::array({{{"id", 1}, {"input", std::to_string(steps) + " " + counter.string()},
            {"expectedOutput", std::to_string(steps)}}})},
        {"timeLimitMs", limit_ms}};
    auto reply = row->body(CommandCall{"run_code", args}, env);
    return reply ? json::parse(*reply) : json(reply.error());
}

std::vector<json> at_once(unsigned runs, const CommandEnv& env, unsigned long long steps,
    const std::filesystem::path& counter, std::uint64_t limit_ms)
{
    std::vector<json> replies(runs);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < runs; ++i)
        threads.emplace_back([&, i] { replies[i] = run_code(env, steps, counter, limit_ms); });
    for (auto& t : threads)
        t.join();
    return replies;
}

} // namespace

// However many runs are in flight, a judged program has its processor to
// itself, and the wait for one is not its time: four times as many CPU-bound
// runs as there are processors, each some 400 ms when every processor runs
// one, all pass under a limit of 1000 ms, and no more of them ever run at
// once than there are processors.
TEST(RunSlots, FourRunsPerProcessorAtOnceAllKeepTheirTime)
{
    TempDir temp;
    const CommandEnv env{.home = temp.path, .exe_dir = k_launcher.parent_path(), .temp_dir = temp.path,
        .endpoints = {}, .emit = {}, .run_slots = std::make_shared<RunSlots>(processor_count())};
    const unsigned processors = env.run_slots->count();
    const auto counter = temp.path / "running";
    std::ofstream(counter) << "";

    // Steps for about 400 ms with every processor busy with one, measured
    // here, on this machine as loaded as it is.
    const unsigned long long probe = 50'000'000;
    std::uint64_t slowest = 1;
    for (const json& r : at_once(processors, env, probe, counter, 60000)) {
        ASSERT_EQ(r["overallVerdict"], "AC") << r.dump();
        slowest = std::max(slowest, r["testcases"][0]["timeMs"].get<std::uint64_t>());
    }
    const unsigned long long steps = probe * 400 / slowest;
    std::ofstream(counter) << "";

    const unsigned runs = 4 * processors;
    unsigned passed = 0;
    std::string failures;
    for (const json& r : at_once(runs, env, steps, counter, 1000)) {
        if (r.is_object() && r["overallVerdict"] == "AC")
            passed += 1;
        else
            failures += r.dump() + "\n";
    }
    EXPECT_EQ(passed, runs) << runs - passed << " of " << runs << " failed (" << steps << " steps)\n" << failures;
    int now = -1, most = -1;
    std::ifstream(counter) >> now >> most;
    EXPECT_EQ(now, 0);
    EXPECT_GE(most, 1);
    EXPECT_LE(most, static_cast<int>(processors));
}
