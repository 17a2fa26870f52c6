// Reading and writing problems.json: the record reader against
// nlohmann::json::parse, and the pretty writer against dump(2), on the same
// generated text in the same run.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <malloc.h>
#include <map>
#include <string>

#include "records/file_reader.hpp"
#include "records/json_writer.hpp"

namespace {

constexpr std::size_t k_problem_count = 10'000;

// A statement of about 2 KB in the shape the import gives: Markdown with TeX,
// Chinese text, line breaks, and a few samples.
Problem generated_problem(std::size_t i)
{
    // Built by appending: GCC 12 warns falsely about `"literal" + string`.
    std::string n = std::to_string(i);
    std::string id = "P";
    id += std::to_string(1000 + i);
    std::string statement;
    for (int paragraph = 0; paragraph < 7; ++paragraph) {
        statement += "给定 $n$ 个整数 $a_1, a_2, \\ldots, a_n$，其中 $1 \\le n \\le 10^5$，第 ";
        statement += n;
        statement += " 题要求输出它们的和。\n\n";
        statement += "For each query print the answer modulo $10^9+7$; the \"sum\" of an empty range is $0$.\n\n";
        statement += "$$\\sum_{i=1}^{n} a_i \\bmod p$$\n\n";
    }
    std::string title = "A+B Problem ";
    title += n;
    std::string url = "https://www.luogu.com.cn/problem/";
    url += id;
    return Problem{
        .id = id,
        .title = title,
        .oj = "Luogu",
        .difficulty = "普及-",
        .tags = {"模拟", "数学"},
        .timeLimitMs = 1000,
        .memoryLimitKb = 131072,
        .descriptionMd = statement,
        .inputFormat = "第一行一个整数 $n$。\n第二行 $n$ 个整数 $a_i$。",
        .outputFormat = "输出一行一个整数，表示答案。",
        .samples = {{.input = "3\n1 2 3\n", .output = "6\n"}, {.input = "1\n-5\n", .output = "-5\n"}},
        .hint = "对于 $100\\%$ 的数据，$|a_i| \\le 10^9$。",
        .sourceUrl = url,
        .isFavorite = i % 7 == 0,
        .lastPracticed = std::nullopt,
    };
}

struct Fixture {
    std::vector<Problem> problems;
    std::string text;
    nlohmann::json tree;
};

const Fixture& fixture()
{
    static const Fixture f = [] {
        Fixture made;
        for (std::size_t i = 0; i < k_problem_count; ++i)
            made.problems.push_back(generated_problem(i));
        made.text = write_problem_list_pretty(made.problems).value();
        made.tree = nlohmann::json::parse(made.text);
        return made;
    }();
    return f;
}

void record_reader(benchmark::State& state)
{
    const auto& f = fixture();
    for (auto _ : state) {
        auto problems = parse_problem_text(f.text);
        if (!problems)
            state.SkipWithError(problems.error().c_str());
        benchmark::DoNotOptimize(problems);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void nlohmann_parse(benchmark::State& state)
{
    const auto& f = fixture();
    for (auto _ : state) {
        auto tree = nlohmann::json::parse(f.text);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void pretty_writer(benchmark::State& state)
{
    const auto& f = fixture();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = write_problem_list_pretty(f.problems);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void nlohmann_dump2(benchmark::State& state)
{
    const auto& f = fixture();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = f.tree.dump(2);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(record_reader)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(nlohmann_parse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(pretty_writer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(nlohmann_dump2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's throughput so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates[run.benchmark_name()] = it->second.value;
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Freed memory stays with the process, so that neither side pays on every
    // iteration for the kernel handing out fresh pages again: on a virtual
    // machine a first-touch fault costs tens of microseconds, which would
    // measure the page-fault path instead of the readers and writers.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("problems.json: %zu problems, %.1f MB, %.0f bytes per problem\n", k_problem_count,
                static_cast<double>(fixture().text.size()) / 1e6,
                static_cast<double>(fixture().text.size()) / k_problem_count);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto rate = [&](const char* name) { return reporter.rates.count(name) ? reporter.rates[name] / 1e6 : 0.0; };
    double reader = rate("record_reader/min_time:2.000"), parse = rate("nlohmann_parse/min_time:2.000");
    double writer = rate("pretty_writer/min_time:2.000"), dump = rate("nlohmann_dump2/min_time:2.000");
    std::printf("record reader %.0f MB/s, nlohmann::json::parse %.0f MB/s: %.2fx (goal 3x)\n", reader, parse,
                parse > 0 ? reader / parse : 0.0);
    std::printf("pretty writer %.0f MB/s, dump(2) %.0f MB/s: %.2fx (goal 3x)\n", writer, dump, dump > 0 ? writer / dump : 0.0);
    benchmark::Shutdown();
    return 0;
}
