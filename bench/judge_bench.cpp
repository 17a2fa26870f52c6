// run_code with 200 cases of an a+b program against the floor of starting the
// same program 200 times with pipes, and check_syntax on a 200-line source
// against a bare g++ -fsyntax-only of it.
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "judge_floor.hpp"

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int k_cases = 200;
constexpr int k_repeats = 5;

const char* k_ab = R"(#include <iostream>
int main() {
    long long a, b;
    std::cin >> a >> b;
    std::cout << a + b << "\n";
}
)";

std::string two_hundred_lines()
{
    std::string s = "#include <vector>\n#include <string>\n";
    for (int i = 0; i < 49; ++i)
        s += fmt::format("int f{0}(int x) {{\n    std::vector<int> v(x, {0});\n    return v.empty() ? 0 : v[0];\n}}\n", i);
    s += "int main() { return f1(2); }\n";
    return s;
}

} // namespace

int main(int, char** argv)
{
    const fs::path exe_dir = fs::canonical(fs::path(argv[0])).parent_path();
    char pattern[] = "/tmp/veltrin-judge-bench-XXXXXX";
    const fs::path work = mkdtemp(pattern);
    const CommandEnv env{.home = work, .exe_dir = exe_dir, .temp_dir = work, .endpoints = {}, .emit = {}};

    nlohmann::json cases = nlohmann::json::array();
    for (int i = 0; i < k_cases; ++i)
        cases.push_back({{"id", i + 1}, {"input", fmt::format("{} {}\n", i, 2 * i)}, {"expectedOutput", fmt::format("{}", 3 * i)}});
    const nlohmann::json empty = nlohmann::json::array();

    std::ofstream(work / "ab.cpp") << k_ab;
    const auto program = compile((work / "ab.cpp").string(), work / "ab", {"-O2", "-std=c++17", "-Wall", "-Wextra"});
    // A stand-in compiler that copies the program already built, so that the
    // figure is the cases' time; the machine's load is shared out fairly by
    // alternating the judge and the floor in small slices.
    const auto copier = work / "copy-compiler.sh";
    std::ofstream(copier) << "#!/bin/sh\nwhile [ $# -gt 1 ]; do shift; done\nexec cp '" << program << "' \"$1\"\n";
    fs::permissions(copier, fs::perms::owner_all);

    constexpr int k_slices = 10;
    constexpr int k_slice = k_cases / k_slices;
    double floor_ms = 0, judged_ms = 0, compile_ms = 0;
    std::uint64_t total_time_ms = 0, max_memory_kb = 0;
    for (int s = 0; s < k_slices; ++s) {
        nlohmann::json slice = nlohmann::json::array();
        for (int i = s * k_slice; i < (s + 1) * k_slice; ++i)
            slice.push_back(cases[i]);

        auto t = Clock::now();
        for (int i = s * k_slice; i < (s + 1) * k_slice; ++i)
            if (spawn_and_wait(program, cases[i]["input"].get<std::string>()) != fmt::format("{}\n", 3 * i))
                std::puts("floor: wrong output");
        floor_ms += ms_since(t);

        t = Clock::now();
        auto none = call("run_code", {{"sourceCode", k_ab}, {"testcases", empty}, {"compilerPath", copier.string()}}, env);
        compile_ms += ms_since(t);

        t = Clock::now();
        auto all = call("run_code", {{"sourceCode", k_ab}, {"testcases", slice}, {"compilerPath", copier.string()}}, env);
        judged_ms += ms_since(t);
        if (!none || !all) {
            std::printf("run_code failed: %s\n", (!none ? none.error() : all.error()).c_str());
            return 1;
        }
        const auto reply = nlohmann::json::parse(*all);
        if (reply["overallVerdict"] != "AC")
            std::printf("run_code: verdict %s\n", reply["overallVerdict"].get<std::string>().c_str());
        total_time_ms += reply["totalTimeMs"].get<std::uint64_t>();
        max_memory_kb = std::max(max_memory_kb, reply["maxMemoryKb"].get<std::uint64_t>());
    }
    const double cases_ms = judged_ms - compile_ms;
    std::printf("run_code, %d a+b cases (compile excluded): %.1f ms (%.2f ms a case; totalTimeMs %llu, maxMemoryKb %llu)\n",
                k_cases, cases_ms, cases_ms / k_cases, static_cast<unsigned long long>(total_time_ms),
                static_cast<unsigned long long>(max_memory_kb));
    std::printf("floor, %d starts with pipes and a wait:       %.1f ms (%.2f ms a start)\n", k_cases, floor_ms,
                floor_ms / k_cases);
    std::printf("ratio run_code / floor: %.2f (goal: at most 1.50)\n", cases_ms / floor_ms);

    const auto source = two_hundred_lines();
    std::ofstream(work / "lines.cpp") << source;
    std::vector<double> checked, bare;
    for (int r = 0; r < k_repeats; ++r) {
        auto t = Clock::now();
        auto d = call("check_syntax", {{"sourceCode", source}, {"compilerPath", "g++"}, {"flags", empty}}, env);
        checked.push_back(ms_since(t));
        if (!d || *d != "[]")
            std::printf("check_syntax: %s\n", d ? d->c_str() : d.error().c_str());
        t = Clock::now();
        if (std::system(("g++ -fsyntax-only -fdiagnostics-color=never '" + (work / "lines.cpp").string() + "'").c_str()) != 0)
            std::puts("bare g++: failed");
        bare.push_back(ms_since(t));
    }
    std::printf("check_syntax, 200 lines: %.1f ms; bare g++ -fsyntax-only: %.1f ms; ratio %.2f\n", median(checked),
                median(bare), median(checked) / median(bare));
    std::error_code ignored;
    fs::remove_all(work, ignored);
}
