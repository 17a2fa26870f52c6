#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/routes.hpp"
#include "runner/run_slots.hpp"
#include "test_support.hpp"

namespace {

using nlohmann::json;

// Busy for as many steps as its input says, then prints them.
const char* const k_busy = R"(#include <cstdio>
int main() {
    unsigned long long n = 0;
    if (std::scanf("%llu", &n) != 1) return 1;
    volatile unsigned long long x = 0;
    for (unsigned long long i = 0; i < n; ++i) x = x + i;
    std::printf("%llu\n", n);
})";

json run_code(const CommandEnv& env, unsigned long long steps, std::uint64_t limit_ms)
{
    const auto& rows = runner_rows();
    const auto row = std::find_if(rows.begin(), rows.end(), [](const CommandRow& r) { return r.name == "run_code"; });
    const json args = {{"sourceCode", k_busy},
        {"testcases", json::array({{{"id", 1}, {"input", std::to_string(steps)}, {"expectedOutput", std::to_string(steps)}}})},
        {"timeLimitMs", limit_ms}};
    auto reply = row->body(CommandCall{"run_code", args}, env);
    return reply ? json::parse(*reply) : json(reply.error());
}

} // namespace

// However many runs are in flight, a judged program has its processor to
// itself, and the wait for one is not its time: four times as many CPU-bound
// runs as there are processors, each some 400 ms alone under a limit of
// 1000 ms, all pass.
TEST(RunSlots, FourRunsPerProcessorAtOnceAllKeepTheirTime)
{
    TempDir temp;
    const CommandEnv env{.home = temp.path, .exe_dir = k_launcher.parent_path(), .temp_dir = temp.path,
        .endpoints = {}, .emit = {}, .run_slots = std::make_shared<RunSlots>(processor_count())};

    // Steps for about 400 ms alone, measured here, on this machine as loaded as it is.
    const unsigned long long probe = 100'000'000;
    std::vector<std::uint64_t> alone;
    for (int i = 0; i < 3; ++i) {
        const json r = run_code(env, probe, 60000);
        ASSERT_EQ(r["overallVerdict"], "AC") << r.dump();
        alone.push_back(r["testcases"][0]["timeMs"].get<std::uint64_t>());
    }
    std::sort(alone.begin(), alone.end());
    const unsigned long long steps = probe * 400 / std::max<std::uint64_t>(alone[1], 1);

    const unsigned runs = 4 * env.run_slots->count();
    std::vector<json> replies(runs);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < runs; ++i)
        threads.emplace_back([&, i] { replies[i] = run_code(env, steps, 1000); });
    for (auto& t : threads)
        t.join();
    unsigned passed = 0;
    std::string failures;
    for (const json& r : replies) {
        if (r.is_object() && r["overallVerdict"] == "AC")
            ++passed;
        else
            failures += r.dump() + "\n";
    }
    EXPECT_EQ(passed, runs) << runs - passed << " of " << runs << " failed (" << steps << " steps, about 400 ms alone)\n"
                            << failures;
}
