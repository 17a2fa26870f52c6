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

// Stream buffer iterators copy every byte, white space included, which formatted reading would
// skip. A file that does not open gives an empty string.
std::string read_text(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

int main(int, char** argv)
{
    // argv[0] must resolve as a path from the current folder, since canonical throws when the file
    // is not found. The folder is handed to the command through env.
    const fs::path exe_dir = fs::canonical(fs::path(argv[0])).parent_path();
    const fs::path fixtures = VELTRIN_STRESS_FIXTURES;
    char pattern[] = "/tmp/veltrin-stress-bench-XXXXXX";
    const fs::path work = mkdtemp(pattern);
    const CommandEnv env{.home = work, .exe_dir = exe_dir, .temp_dir = work, .endpoints = {}, .emit = {}};

    // All three programs are built once with the same flags, and each loop runs these same builds,
    // so the loops differ only in how they start and connect the programs.
    const std::vector<std::string> flags = {"-O2", "-std=c++17", "-Wall"};
    compile((fixtures / "sol_correct.cpp").string(), work / "solution", flags);
    compile((fixtures / "brute_template.cpp").string(), work / "brute", flags);
    compile((fixtures / "gen_template.cpp").string(), work / "generator", flags);
    const auto sol = (work / "solution").string(), brute = (work / "brute").string(), gen = (work / "generator").string();
    // A stand-in compiler that copies the programs already built, so that the
    // figure is the rounds' time; the machine's load is shared out fairly by
    // alternating the three loops in small slices.
    const auto copier = work / "copy-compiler.sh";
    // The script takes the last argument ending in .cpp as the source and the very last argument
    // as the output. A source named brute.cpp makes it copy the built program brute from the work
    // folder, so source names must match the three programs above. The temporary stream closes at
    // the end of the statement, which completes the file before it is run.
    std::ofstream(copier) << "#!/bin/sh\nfor a; do case $a in *.cpp) src=$a;; esac; out=$a; done\n"
                          << "exec cp '" << work.string() << "'/\"$(basename \"$src\" .cpp)\" \"$out\"\n";
    // A newly written file has no execute permission, and the script has to be startable like a
    // compiler.
    fs::permissions(copier, fs::perms::owner_all);
    nlohmann::json args = {{"solCode", read_text(fixtures / "sol_correct.cpp")},
                           {"bruteCode", read_text(fixtures / "brute_template.cpp")},
                           {"genCode", read_text(fixtures / "gen_template.cpp")},
                           {"compilerPath", copier.string()}};

    // Five slices of 100 rounds make up the 500. k_rounds must stay a multiple of k_slices: 503
    // would still run 100 a slice, yet the averages would be divided by 503.
    constexpr int k_slices = 5;
    constexpr int k_slice = k_rounds / k_slices;
    double floor_ms = 0, shell_ms = 0, stress_ms = 0, compile_ms = 0;
    for (int s = 0; s < k_slices; ++s) {
        auto t = Clock::now();
        for (int i = 0; i < k_slice; ++i) {
            // The generator's output stays in memory and is fed to both programs, so this loop
            // writes no files of its own.
            const auto input = spawn_and_wait(gen, "");
            if (!outputs_agree(spawn_and_wait(sol, input), spawn_and_wait(brute, input)))
                std::puts("floor: outputs differ");
        }
        floor_ms += ms_since(t);

        // The same work through files in the work folder. Each slice also pays for starting one
        // shell, a cost spread over its 100 rounds.
        const auto loop = fmt::format(
            "cd '{}' && for i in $(seq {}); do ./generator > in; ./solution < in > o1; ./brute < in > o2; diff -w o1 o2 >/dev/null || break; done",
            work.string(), k_slice);
        t = Clock::now();
        if (std::system(loop.c_str()) != 0)
            std::puts("shell loop failed");
        shell_ms += ms_since(t);

        // A call with no rounds measures what run_stress_test spends outside them. It is repeated
        // in every slice, so its total can be taken from the total of the full calls.
        args["maxRounds"] = 0u;
        t = Clock::now();
        auto compiled = call("run_stress_test", args, env);
        compile_ms += ms_since(t);
        args["maxRounds"] = static_cast<unsigned>(k_slice);
        t = Clock::now();
        auto reply = call("run_stress_test", args, env);
        stress_ms += ms_since(t);
        if (!compiled || !reply) {
            std::printf("run_stress_test failed: %s\n", (!compiled ? compiled.error() : reply.error()).c_str());
            return 1;
        }
        // The average assumes that every round ran and passed, so any other count prints the whole
        // reply beside the figures.
        if (nlohmann::json::parse(*reply)["passedRounds"] != k_slice)
            std::printf("run_stress_test: %s\n", reply->c_str());
    }
    const double floor_round = floor_ms / k_rounds;
    const double shell_round = shell_ms / k_rounds;
    // If the five empty calls took 200 ms together and the five full ones 2700 ms, the result is
    // (2700 - 200) / 500 = 5 ms a round.
    const double stress_round = (stress_ms - compile_ms) / k_rounds;
    std::printf("run_stress_test, %d rounds (compile excluded): %.2f ms a round\n", k_rounds, stress_round);
    std::printf("bare C++ loop with pipes (floor):           %.2f ms a round\n", floor_round);
    std::printf("shell loop (gen > in; sol; brute; diff -w): %.2f ms a round\n", shell_round);
    std::printf("ratio run_stress_test / floor: %.2f (goal: at most 1.15); shell / floor: %.2f\n",
                stress_round / floor_round, shell_round / floor_round);
    std::error_code ignored;
    fs::remove_all(work, ignored);
}
