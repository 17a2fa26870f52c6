#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/routes.hpp"
#include "runner/run_slots.hpp"
#include "../fixtures/process_tree/stand_in.hpp"
#include "test_support.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

Result<std::string> call(const std::string& name, json args, const CommandEnv& env)
{
    for (const auto& row : runner_rows())
        if (row.name == name)
            return row.body(CommandCall{name, std::move(args)}, env);
    ADD_FAILURE() << name << " is not routed";
    return fail("not routed");
}

CommandEnv env_in(const TempDir& temp, CompileBounds bounds = {})
{
    return {.home = temp.path, .exe_dir = k_launcher.parent_path(), .temp_dir = temp.path, .endpoints = {},
            .emit = {}, .run_slots = {}, .compile = bounds};
}

json run_code(const CommandEnv& env, const std::string& source, json cases = json::array())
{
    auto r = call("run_code", {{"sourceCode", source}, {"testcases", std::move(cases)}}, env);
    return r ? json::parse(*r) : json(r.error());
}

// This process's peak resident memory so far, in KiB.
std::uint64_t peak_kb()
{
    const auto status = read_text("/proc/self/status");
    const auto at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6));
}

// One instantiation error per level, each naming a longer type: the compiler
// prints without end.
const char* const k_output_bomb =
    "template <class T> struct P { typename T::type t; P<T*> operator->(); };\n"
    "int main() { P<int> p; p->x; }\n";

// Five levels of fifty copies: hundreds of millions of statements.
std::string memory_bomb()
{
    std::string text = "#define A0 x += 1;\n";
    for (int level = 1; level <= 4; ++level) {
        text += "#define A" + std::to_string(level);
        for (int i = 0; i < 50; ++i)
            text += " A" + std::to_string(level - 1);
        text += '\n';
    }
    text += "int main() { int x = 0;";
    for (int i = 0; i < 50; ++i)
        text += " A4";
    return text + " return x; }\n";
}

const std::string k_cut_note = "The compiler's output passed 256 KiB and was cut here; the compiler was stopped.";

// Includes itself twice per level, 40 levels down: 2^40 inclusions keep the
// compiler busy for good while it prints nothing.
const char* const k_self_including =
    "#if __INCLUDE_LEVEL__ < 40\n"
    "#include __FILE__\n"
    "#include __FILE__\n"
    "#endif\n"
    "#if __INCLUDE_LEVEL__ == 0\n"
    "int main() {}\n"
    "#endif\n";

// Every file below the folder, as paths relative to it.
std::vector<std::string> files_below(const std::filesystem::path& folder)
{
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (!e.is_directory())
            files.push_back(std::filesystem::relative(e.path(), folder).string());
    return files;
}

// The compiler's own temporaries go to $TMPDIR, here the test's folder, as
// they did before each compile had a folder of its own.
struct TmpdirIn {
    std::string before;
    bool had;
    explicit TmpdirIn(const std::filesystem::path& folder)
    {
        const char* now = std::getenv("TMPDIR");
        had = now != nullptr;
        before = now ? now : "";
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TmpdirIn()
    {
        if (had)
            ::setenv("TMPDIR", before.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
};

} // namespace

// A compiler that prints without end is stopped at the cap: the run is "CE"
// with whole lines of the kept text and the note as its last line, the syntax
// check answers the diagnostics of those lines, and this process holds no
// more than the cap while it waits.
TEST(CompileBounds, AnEndlessOutputIsCutToACompilationErrorWithANote)
{
    TempDir temp;
    const TmpdirIn tmpdir(temp.path);
    ASSERT_EQ(CompileBounds{}.output_limit, 4u << 20);
    const CommandEnv env = env_in(temp, {.output_limit = 256u << 10});
    const std::uint64_t before = peak_kb();

    const json r = run_code(env, k_output_bomb, json::array({{{"id", 1}, {"input", ""}, {"expectedOutput", ""}}}));
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["overallVerdict"], "CE");
    EXPECT_EQ(r["isCompilationError"], true);
    EXPECT_EQ(r["testcases"], json::array());
    const std::string output = r["compilerOutput"];
    ASSERT_TRUE(output.ends_with("\n" + k_cut_note)) << output.substr(output.size() - std::min<std::size_t>(output.size(), 300));
    const std::string kept = output.substr(0, output.size() - k_cut_note.size());
    EXPECT_GT(kept.size(), 128u << 10);
    EXPECT_LE(kept.size(), 256u << 10);
    EXPECT_NE(kept.find("is not a class, struct, or union type"), std::string::npos);

    auto checked = call("check_syntax", {{"sourceCode", k_output_bomb}, {"compilerPath", "g++"}, {"flags", json::array()}},
                        env);
    ASSERT_TRUE(checked) << checked.error();
    json diagnostics = json::parse(*checked);
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics.back(), json({{"line", 1}, {"column", 1}, {"message", k_cut_note}, {"severity", "error"}}));
    diagnostics.erase(diagnostics.size() - 1);
    std::size_t errors = 0;
    for (const json& d : diagnostics) {
        if (d["severity"] != "error")
            continue;
        ++errors;
        // A line the cut ended half way would show as a message cut short.
        EXPECT_TRUE(std::string(d["message"]).ends_with("is not a class, struct, or union type")) << d.dump();
    }
    EXPECT_GT(errors, 10u);
    // Of the two compiles only the syntax check's source is left: the
    // stopped compiler's intermediate file went with its folder.
    const auto left = files_below(temp.path);
    ASSERT_EQ(left.size(), 1u) << fmt::format("{}", fmt::join(left, ", "));
    EXPECT_TRUE(left[0].starts_with("mird_ide_syntax/")) << left[0];

    // The kept text of one stream, its decoded copy and the reply, with room
    // to spare; an output kept whole takes hundreds of MiB.
    EXPECT_LT(peak_kb(), before + 16 * 1024) << "before " << before << " KiB";
}

// Past the address-space cap the compiler fails by itself, as on a judge,
// and the run answers "CE" with its message.
TEST(CompileBounds, ACompilePastTheMemoryCapIsACompilationError)
{
    TempDir temp;
    const json r = run_code(env_in(temp, {.memory_limit = 256ull << 20}), memory_bomb());
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["overallVerdict"], "CE");
    EXPECT_EQ(r["isCompilationError"], true);
    EXPECT_NE(std::string(r["compilerOutput"]).find("memory"), std::string::npos) << r["compilerOutput"];
}

// Every compile goes through the one place, with its bounds: a "compiler"
// that shows what it got, for the judge and for the syntax check.
TEST(CompileBounds, EveryCompileRunsBoundedAndAtBackgroundPriority)
{
    TempDir temp;
    const CommandEnv env =
        env_in(temp, {.output_limit = 1u << 20, .memory_limit = 300ull << 20, .processor_time = 7s});
    // The flags come first; the source path and the rest land in $0 and after.
    // Its temporary directory is a folder of its own, named after no compile.
    const json flags = {"-c", "echo \"x.cpp:1:1: error: $(ulimit -v) $(ulimit -t) $(cut -d' ' -f19 /proc/self/stat) "
                              "${TMPDIR%_*}\" >&2; exit 1"};
    const std::string got = fmt::format("307200 9 10 {}/mird_compile", temp.path.string());
    auto judged = call("run_code", {{"sourceCode", ""}, {"testcases", json::array()}, {"compilerPath", "/bin/sh"},
                                    {"flags", flags}}, env);
    ASSERT_TRUE(judged) << judged.error();
    EXPECT_EQ(json::parse(*judged)["compilerOutput"], "x.cpp:1:1: error: " + got + "\n");
    auto checked = call("check_syntax", {{"sourceCode", ""}, {"compilerPath", "/bin/sh"}, {"flags", flags}}, env);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(json::parse(*checked)[0]["message"], got);
}

// Compiles hold no run slot: with a compile that never ends (an include of a
// FIFO nobody writes) for every slot, a plain run and a syntax check still
// answer, and the stuck compiles end once their input comes.
TEST(CompileBounds, CompilesThatNeverEndHoldUpNoOtherRun)
{
    TempDir temp;
    CommandEnv env = env_in(temp);
    env.run_slots = std::make_shared<RunSlots>(2);
    const unsigned stuck = env.run_slots->count();

    std::vector<std::future<json>> stuck_runs;
    std::atomic<unsigned> answered{0};
    // Held open unwritten, a FIFO keeps its compiler waiting; closed, it lets
    // it end, also when the test stops early.
    struct Writers {
        std::vector<int> fds;
        void close_all()
        {
            for (int fd : fds)
                ::close(fd);
            fds.clear();
        }
        ~Writers() { close_all(); }
    } writers;
    for (unsigned i = 0; i < stuck; ++i) {
        const auto fifo = temp.path / ("never-" + std::to_string(i));
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::string source = "#include \"" + fifo.string() + "\"\nint main() {}\n";
        stuck_runs.push_back(std::async(std::launch::async, [&env, &answered, source] {
            json r = run_code(env, source);
            ++answered;
            return r;
        }));
        // This open succeeds only once the compiler has the FIFO open for reading.
        int fd = -1;
        for (int tries = 0; fd < 0 && tries < 12000; ++tries) {
            fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                std::this_thread::sleep_for(10ms);
        }
        ASSERT_GE(fd, 0) << "the compiler never opened " << fifo;
        writers.fds.push_back(fd);
    }

    auto plain = std::async(std::launch::async, [&env] {
        return run_code(env,
                        "#include <cstdio>\nint main() { long a, b; std::scanf(\"%ld %ld\", &a, &b); "
                        "std::printf(\"%ld\\n\", a + b); }\n",
                        json::array({{{"id", 1}, {"input", "2 3\n"}, {"expectedOutput", "5"}}}));
    });
    const bool plain_answered = plain.wait_for(120s) == std::future_status::ready;
    const unsigned stuck_answered = answered.load();
    writers.close_all();
    ASSERT_TRUE(plain_answered) << "a plain run waited behind compiles that never end";
    EXPECT_EQ(plain.get()["overallVerdict"], "AC");
    EXPECT_EQ(stuck_answered, 0u);
    for (auto& r : stuck_runs)
        EXPECT_EQ(r.get()["overallVerdict"], "AC");
}

// A compile that keeps the processor busy is stopped at the processor-time
// bound: "CE" with the note as the last line, soon after the bound; the
// syntax check of it answers the note as its mark, and neither leaves its
// folder behind.
TEST(CompileBounds, ACompileThatNeverEndsIsStoppedAtTheProcessorBound)
{
    TempDir temp;
    ASSERT_EQ(CompileBounds{}.processor_time, 30s);
    ASSERT_EQ(CompileBounds{}.wall_time, 120s);
    const CommandEnv env = env_in(temp, {.processor_time = 2s});

    const auto started = std::chrono::steady_clock::now();
    const json r = run_code(env, k_self_including);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["overallVerdict"], "CE");
    EXPECT_EQ(r["isCompilationError"], true);
    const std::string output = r["compilerOutput"];
    // Stopped here, by the watch of its whole tree, it printed nothing (a
    // stage ended by its own limit would have made the compiler say so).
    EXPECT_EQ(output, "The compiler ran for more than 2 s and was stopped.");
    // Far below the wall bound, which would give its own note.
    EXPECT_LT(took, 60s);

    auto checked = call("check_syntax", {{"sourceCode", k_self_including}, {"compilerPath", "g++"},
                                         {"flags", json::array()}}, env);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(json::parse(*checked),
              json::array({{{"line", 1}, {"column", 1}, {"message", "The compiler ran for more than 2 s and was stopped."},
                            {"severity", "error"}}}))
        << *checked;
    for (const auto& e : std::filesystem::directory_iterator(temp.path))
        EXPECT_FALSE(e.path().filename().string().starts_with("mird_compile_")) << e.path();
}

// A compile that waits instead of working (its include is a FIFO nobody
// writes) is stopped at the wall bound, with its own note.
TEST(CompileBounds, ACompileThatWaitsIsStoppedAtTheWallBound)
{
    TempDir temp;
    const auto fifo = temp.path / "never";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const CommandEnv env = env_in(temp, {.wall_time = 2s});

    const auto started = std::chrono::steady_clock::now();
    const json r = run_code(env, "#include \"" + fifo.string() + "\"\nint main() {}\n");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["overallVerdict"], "CE");
    EXPECT_EQ(r["compilerOutput"], "The compiler did not finish within 2 s and was stopped.");
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 60s);
}

// A compile's folder that no live compile holds was left by a program that
// died, and the next compile removes it; one still held stays.
TEST(CompileBounds, FoldersLeftByAnEndedProgramAreRemoved)
{
    TempDir temp;
    const auto stale = temp.path / "mird_compile_left1";
    const auto held = temp.path / "mird_compile_held1";
    for (const auto& folder : {stale, held}) {
        std::filesystem::create_directories(folder / "inner");
        std::ofstream(folder / "ccAbCdEf.o") << "left";
    }
    // Another front end's compile under way holds its folder's lock.
    const int lock = ::open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    const json r = run_code(env_in(temp), "int main() {}\n");
    ::close(lock);
    EXPECT_EQ(r["overallVerdict"], "AC") << r.dump();
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(held / "ccAbCdEf.o"));
}

// The plain-time bound is for a compile that waits: one that keeps working,
// however slowly, past it is not stopped, and answers as it ends.
TEST(CompileBounds, ACompileThatWorksSlowlyPastThePlainTimeBoundIsNotStopped)
{
    TempDir temp;
    const auto stand_in = stand_in_copy(temp.path);
    const CommandEnv env = env_in(temp, {.wall_time = 2s});

    const auto started = std::chrono::steady_clock::now();
    auto judged = call("run_code", {{"sourceCode", ""}, {"testcases", json::array()}, {"compilerPath", stand_in.string()},
                                    {"flags", {"slow", "4"}}}, env);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 4s);
    ASSERT_TRUE(judged) << judged.error();
    const json r = json::parse(*judged);
    EXPECT_EQ(r["overallVerdict"], "AC") << r.dump();
    EXPECT_EQ(r["compilerOutput"], "");
}

// A compiler whose process tree is a thousand levels deep, or thousands of
// children wide, waits: it is stopped at the plain-time bound, as soon after
// it as the watch of its tree allows, and nothing of it is left.
TEST(CompileBounds, DeepAndWideProcessTreesAreStoppedAtThePlainTimeBound)
{
    TempDir temp;
    const auto stand_in = stand_in_copy(temp.path);
    const CommandEnv env = env_in(temp, {.wall_time = 2s});
    for (const auto& [shape, count] : {std::pair{"deep", "1000"}, std::pair{"wide", "6000"}}) {
        SCOPED_TRACE(shape);
        const auto started = std::chrono::steady_clock::now();
        auto judging = std::async(std::launch::async, [&] {
            return call("run_code", {{"sourceCode", ""}, {"testcases", json::array()},
                                     {"compilerPath", stand_in.string()}, {"flags", {shape, count}}}, env);
        });
        const bool answered = judging.wait_for(120s) == std::future_status::ready;
        if (!answered)
            for (const pid_t pid : processes_of(stand_in))
                ::kill(pid, SIGKILL);
        auto judged = judging.get();
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(answered) << "the compile was not stopped";
        ASSERT_TRUE(judged) << judged.error();
        const json r = json::parse(*judged);
        EXPECT_EQ(r["overallVerdict"], "CE");
        std::string note = r["compilerOutput"];
        // What the tree printed once it was whole, if it was by then.
        if (note.starts_with("ready\n"))
            note.erase(0, 6);
        EXPECT_TRUE(note == "The compiler did not finish within 2 s and was stopped." ||
                    note == "The compiler used no processor time for 2 s and was stopped.")
            << note;
        EXPECT_GE(took, 2s);
        EXPECT_LT(took, 60s);
        EXPECT_EQ(processes_of(stand_in), std::vector<pid_t>{});
    }
}
