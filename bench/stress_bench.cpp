// 500 rounds of the default generator and reference templates with a correct
// solution, against the shell loop competitive programmers write and a bare
// C++ loop that starts the three programs with pipes (the floor).
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "judge_floor.hpp"
#include "records/output_compare.hpp"

#ifndef VELTRIN_STRESS_FIXTURES
#error "VELTRIN_STRESS_FIXTURES names the folder of the stress templates"
#endif

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int k_rounds = 500;
constexpr int k_repeats = 3;

std::string read_text(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

int main(int, char** argv)
{
    const fs::path exe_dir = fs::canonical(fs::path(argv[0])).parent_path();
    const fs::path fixtures = VELTRIN_STRESS_FIXTURES;
    char pattern[] = "/tmp/veltrin-stress-bench-XXXXXX";
    const fs::path work = mkdtemp(pattern);
    const CommandEnv env{.home = work, .exe_dir = exe_dir, .temp_dir = work, .endpoints = {}, .emit = {}};

    const std::vector<std::string> flags = {"-O2", "-std=c++17", "-Wall"};
    const auto sol = compile((fixtures / "sol_correct.cpp").string(), work / "sol", flags);
    const auto brute = compile((fixtures / "brute_template.cpp").string(), work / "brute", flags);
    const auto gen = compile((fixtures / "gen_template.cpp").string(), work / "gen", flags);
    const nlohmann::json args = {{"solCode", read_text(fixtures / "sol_correct.cpp")},
                                 {"bruteCode", read_text(fixtures / "brute_template.cpp")},
                                 {"genCode", read_text(fixtures / "gen_template.cpp")}};

    std::vector<double> floor, shell, stressed, compile_only;
    for (int r = 0; r < k_repeats; ++r) {
        auto t = Clock::now();
        for (int i = 0; i < k_rounds; ++i) {
            const auto input = spawn_and_wait(gen, "");
            if (!outputs_agree(spawn_and_wait(sol, input), spawn_and_wait(brute, input)))
                std::puts("floor: outputs differ");
        }
        floor.push_back(ms_since(t));

        const auto loop = fmt::format(
            "cd '{}' && for i in $(seq {}); do ./gen > in; ./sol < in > o1; ./brute < in > o2; diff -w o1 o2 >/dev/null || break; done",
            work.string(), k_rounds);
        t = Clock::now();
        if (std::system(loop.c_str()) != 0)
            std::puts("shell loop failed");
        shell.push_back(ms_since(t));

        auto none = args;
        none["maxRounds"] = 0;
        t = Clock::now();
        auto compiled = call("run_stress_test", none, env);
        compile_only.push_back(ms_since(t));
        auto all = args;
        all["maxRounds"] = k_rounds;
        t = Clock::now();
        auto reply = call("run_stress_test", all, env);
        stressed.push_back(ms_since(t));
        if (!compiled || !reply) {
            std::printf("run_stress_test failed: %s\n", (!compiled ? compiled.error() : reply.error()).c_str());
            return 1;
        }
        if (nlohmann::json::parse(*reply)["passedRounds"] != k_rounds)
            std::printf("run_stress_test: %s\n", reply->c_str());
    }
    const double floor_round = median(floor) / k_rounds;
    const double shell_round = median(shell) / k_rounds;
    const double stress_round = (median(stressed) - median(compile_only)) / k_rounds;
    std::printf("run_stress_test, %d rounds (compile excluded): %.2f ms a round\n", k_rounds, stress_round);
    std::printf("bare C++ loop with pipes (floor):           %.2f ms a round\n", floor_round);
    std::printf("shell loop (gen > in; sol; brute; diff -w): %.2f ms a round\n", shell_round);
    std::printf("ratio run_stress_test / floor: %.2f (goal: at most 1.15); shell / floor: %.2f\n",
                stress_round / floor_round, shell_round / floor_round);
    std::error_code ignored;
    fs::remove_all(work, ignored);
}
