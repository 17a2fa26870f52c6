// run_code with 200 cases of an a+b program against the floor of starting the
// same program 200 times with pipes, and check_syntax on a 200-line source
// against a bare g++ -fsyntax-only of it.
#include <cstdio>
#include <fstream>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "judge_floor.hpp"

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int k_cases = 200;
constexpr int k_repeats = 5;

// The sum is printed with a newline, which the floor's comparison includes. The cases'
// expectedOutput has none, so an AC verdict relies on the judge not counting that last newline.
const char* k_ab = R"(#include <iostream>
int main() {
    long long a, b;
    std::cin >> a >> b;
    std::cout << a + b << "\n";
}
)";

const char* k_fork_loop = "#include <unistd.h>\nint main() { for (;;) fork(); }\n";

// Processes of a real user id, the caller excluded.
int processes_of(uid_t uid)
{
    // Counts the all-digit entries of /proc owned by `uid`. A process that ends during the walk
    // makes stat fail and is not counted. The caller leaves itself out, so the fork-loop child,
    // which runs as that user, can ask what remains besides itself.
    int count = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        struct stat st;
        if (name.find_first_not_of("0123456789") == std::string::npos && name != std::to_string(::getpid()) &&
            ::stat(e.path().c_str(), &st) == 0 && st.st_uid == uid)
            ++count;
    }
    return count;
}

// A fork loop with a limit of 1000 ms, run as a user of its own (no process
// uses that uid) under a process limit of 5000: the time from the deadline to
// the reply, and what is left of the user's processes then. Needs root.
void fork_loop_line(const fs::path& work, const fs::path& copier, const CommandEnv& env)
{
    if (::geteuid() != 0) {
        std::puts("fork loop: skipped (needs root to run as a user of its own)");
        return;
    }
    // The user passes through the bench's folder to its own and to the programs,
    // the launcher among them: the build may sit where only its owner can enter.
    fs::permissions(work, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    fs::copy_file(env.exe_dir / "veltrin_launcher", work / "veltrin_launcher", fs::copy_options::overwrite_existing);
    // The uid is derived from the pid: pid 1234 gives 2000001234, and if that user has processes,
    // 2004195538 is tried next. It has to be unused, since the process limit and the final count
    // both go by user.
    uid_t user = 2'000'000'000u + static_cast<uid_t>(::getpid());
    while (processes_of(user) != 0)
        user += 4'194'304u;
    int report[2];
    if (::pipe(report) != 0)
        return;
    // The identity change cannot be undone, so it happens in a child. The parent stays root for
    // the rest of the bench and gets two doubles back through the pipe.
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit limit{.rlim_cur = 5000, .rlim_max = 5000};
        // A temporary folder of the user's own: the judge's work folder there is its.
        CommandEnv own = env;
        // The launcher was copied into `work`, so that folder stands in for the build folder,
        // which this user may be unable to enter.
        own.exe_dir = work;
        own.temp_dir = work / "fork-loop";
        fs::create_directories(own.temp_dir);
        // The order matters: chown, setgroups and setgid need root, which setuid gives up. The
        // limit comes last and is inherited by what the judge starts. A failing step ends the
        // child without a report, which the parent shows as a failed run.
        if (::chown(own.temp_dir.c_str(), user, user) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 ||
            ::setuid(user) != 0 || ::setrlimit(RLIMIT_NPROC, &limit) != 0)
            ::_exit(1);
        const nlohmann::json empty = nlohmann::json::array();
        const nlohmann::json one = {{{"id", 1}, {"input", ""}, {"expectedOutput", ""}}};
        auto t = Clock::now();
        // With no test cases this call costs only the compile step and the judge's fixed work,
        // which is subtracted from the real run below. For 40 ms here and 1340 ms there, the reply
        // came 1340 - 40 - 1000 = 300 ms after the deadline.
        auto none = call("run_code", {{"sourceCode", k_fork_loop}, {"testcases", empty}, {"compilerPath", copier.string()}}, own);
        const double compile_ms = ms_since(t);
        t = Clock::now();
        auto run = call("run_code", {{"sourceCode", k_fork_loop}, {"testcases", one}, {"compilerPath", copier.string()},
                                     {"timeLimitMs", 1000}}, own);
        const double reply_ms = ms_since(t) - compile_ms - 1000;
        const bool timed_out = run && none && nlohmann::json::parse(*run)["overallVerdict"] == "TLE";
        if (!timed_out)
            std::printf("fork loop: %s\n", !none ? none.error().c_str() : !run ? run.error().c_str() : run->c_str());
        std::fflush(stdout);
        // A first figure of -1 tells the parent that the verdict was not TLE. The processes are
        // counted right after the reply, before anything else could clear them away.
        const double figures[2] = {timed_out ? reply_ms : -1, static_cast<double>(processes_of(user))};
        (void)!::write(report[1], figures, sizeof figures);
        ::_exit(0);
    }
    ::close(report[1]);
    double figures[2] = {-1, -1};
    // The parent's own write end is closed by now, so a child that exits without writing gives end
    // of file here instead of a wait without end. After a failed fork nothing is read.
    const bool got = child > 0 && ::read(report[0], figures, sizeof figures) == sizeof figures;
    ::close(report[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    if (!got || figures[0] < 0)
        std::puts("fork loop: the run failed");
    else
        std::printf("fork loop, process limit 5000: %.0f ms from the deadline to the reply (goal: under 1000), "
                    "%.0f processes left (goal: 0)\n", figures[0], figures[1]);
}

std::string two_hundred_lines()
{
    // Two includes, 49 functions of four lines and main make 199 lines. Doubled braces are fmt's
    // escape for a single one.
    std::string s = "#include <vector>\n#include <string>\n";
    for (int i = 0; i < 49; ++i)
        s += fmt::format("int f{0}(int x) {{\n    std::vector<int> v(x, {0});\n    return v.empty() ? 0 : v[0];\n}}\n", i);
    s += "int main() { return f1(2); }\n";
    return s;
}

} // namespace

int main(int, char** argv)
{
    // argv[0] must resolve as a path from the current folder, as canonical throws otherwise. The
    // launcher is expected beside this executable.
    const fs::path exe_dir = fs::canonical(fs::path(argv[0])).parent_path();
    char pattern[] = "/tmp/veltrin-judge-bench-XXXXXX";
    const fs::path work = mkdtemp(pattern);
    const CommandEnv env{.home = work, .exe_dir = exe_dir, .temp_dir = work, .endpoints = {}, .emit = {}};

    nlohmann::json cases = nlohmann::json::array();
    // For i = 7 the input is "7 14" and the expected output "21"; ids start at 1.
    for (int i = 0; i < k_cases; ++i)
        cases.push_back({{"id", i + 1}, {"input", fmt::format("{} {}\n", i, 2 * i)}, {"expectedOutput", fmt::format("{}", 3 * i)}});
    const nlohmann::json empty = nlohmann::json::array();

    // The temporary stream closes at the end of the statement, so the source is on disk before g++
    // reads it.
    std::ofstream(work / "ab.cpp") << k_ab;
    const auto program = compile((work / "ab.cpp").string(), work / "ab", {"-O2", "-std=c++17", "-Wall", "-Wextra"});
    // A stand-in compiler that copies the program already built, so that the
    // figure is the cases' time; the machine's load is shared out fairly by
    // alternating the judge and the floor in small slices.
    const auto copier = work / "copy-compiler.sh";
    // The script shifts its arguments away until one is left and copies the program there, so it
    // works only while the output path is the last argument.
    std::ofstream(copier) << "#!/bin/sh\nwhile [ $# -gt 1 ]; do shift; done\nexec cp '" << program << "' \"$1\"\n";
    fs::permissions(copier, fs::perms::owner_all);

    constexpr int k_slices = 10;
    // 200 cases in 10 slices give 20 each; slice 3 covers cases 60 to 79. k_slices must divide
    // k_cases, or the remainder would go unmeasured while the averages still divide by k_cases.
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
        // The same request without cases, made in each slice, so that the fixed cost is sampled
        // under the same load as the run it is subtracted from.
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
        // Each reply covers one slice only: times add up over the slices, while memory keeps the
        // highest peak.
        total_time_ms += reply["totalTimeMs"].get<std::uint64_t>();
        max_memory_kb = std::max(max_memory_kb, reply["maxMemoryKb"].get<std::uint64_t>());
    }
    // With 900 ms judged and 100 ms for the empty runs, the cases took 800 ms, or 4 ms each;
    // against a floor of 600 ms the ratio is 1.33.
    const double cases_ms = judged_ms - compile_ms;
    std::printf("run_code, %d a+b cases (compile excluded): %.1f ms (%.2f ms a case; totalTimeMs %llu, maxMemoryKb %llu)\n",
                k_cases, cases_ms, cases_ms / k_cases, static_cast<unsigned long long>(total_time_ms),
                static_cast<unsigned long long>(max_memory_kb));
    std::printf("floor, %d starts with pipes and a wait:       %.1f ms (%.2f ms a start)\n", k_cases, floor_ms,
                floor_ms / k_cases);
    std::printf("ratio run_code / floor: %.2f (goal: at most 1.50)\n", cases_ms / floor_ms);

    std::ofstream(work / "fork_loop.cpp") << k_fork_loop;
    const auto loop = compile((work / "fork_loop.cpp").string(), work / "fork_loop", {"-O2"});
    const auto loop_copier = work / "copy-fork-loop.sh";
    std::ofstream(loop_copier) << "#!/bin/sh\nwhile [ $# -gt 1 ]; do shift; done\nexec cp '" << loop << "' \"$1\"\n";
    // The shell has to read the script as well as execute it, and the fork-loop user is neither
    // its owner nor in its group.
    fs::permissions(loop_copier, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                     fs::perms::group_read | fs::perms::others_read);
    fork_loop_line(work, loop_copier, env);

    const auto source = two_hundred_lines();
    std::ofstream(work / "lines.cpp") << source;
    std::vector<double> checked, bare;
    for (int r = 0; r < k_repeats; ++r) {
        auto t = Clock::now();
        // Both ways of checking run in each round, so a change in load touches both medians. The
        // reply "[]" means no diagnostics, which this source should give.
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
    // The error_code overload keeps a failed removal from throwing after the results are printed.
    std::error_code ignored;
    fs::remove_all(work, ignored);
}
