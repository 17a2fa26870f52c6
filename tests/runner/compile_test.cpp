#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/routes.hpp"
#include "runner/run_slots.hpp"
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

} // namespace

// A compiler that prints without end is stopped at the cap: the run is "CE"
// with whole lines of the kept text and the note as its last line, the syntax
// check answers the diagnostics of those lines, and this process holds no
// more than the cap while it waits.
TEST(CompileBounds, AnEndlessOutputIsCutToACompilationErrorWithANote)
{
    TempDir temp;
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
    const json diagnostics = json::parse(*checked);
    std::size_t errors = 0;
    for (const json& d : diagnostics) {
        if (d["severity"] != "error")
            continue;
        ++errors;
        // A line the cut ended half way would show as a message cut short.
        EXPECT_TRUE(std::string(d["message"]).ends_with("is not a class, struct, or union type")) << d.dump();
    }
    EXPECT_GT(errors, 10u);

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
    const CommandEnv env = env_in(temp, {.output_limit = 1u << 20, .memory_limit = 300ull << 20});
    // The flags come first; the source path and the rest land in $0 and after.
    const json flags = {"-c", "echo \"x.cpp:1:1: error: $(ulimit -v) $(cut -d' ' -f19 /proc/self/stat)\" >&2; exit 1"};
    auto judged = call("run_code", {{"sourceCode", ""}, {"testcases", json::array()}, {"compilerPath", "/bin/sh"},
                                    {"flags", flags}}, env);
    ASSERT_TRUE(judged) << judged.error();
    EXPECT_EQ(json::parse(*judged)["compilerOutput"], "x.cpp:1:1: error: 307200 10\n");
    auto checked = call("check_syntax", {{"sourceCode", ""}, {"compilerPath", "/bin/sh"}, {"flags", flags}}, env);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(json::parse(*checked)[0]["message"], "307200 10");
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
