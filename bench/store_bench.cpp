// get_problems and toggle_favorite_problem through invoke_handler on a bank of
// 10,000 problems, against a plain read and write of the same bytes measured
// in the same run. Prints medians and ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include "lib/invoke_handler.hpp"
#include "records/file_reader.hpp"
#include "records/json_writer.hpp"
#include "store/store.hpp"

#include "sample_timing.hpp"

namespace {

namespace fs = std::filesystem;

// Ids, titles and difficulty are all worked out from the index below this count, and main uses the
// same count to name the last problem.
constexpr int k_problems = 10'000;
constexpr int k_rounds = 25;

// Builds the list in memory from copies of the first seed problem, so seed_problems must return at
// least one. Id, title, source address and the end of the statement vary with the index, while
// tags and the added sample are the same in each.
std::vector<Problem> bank()
{
    std::vector<Problem> problems;
    auto seed = seed_problems().front();
    for (int i = 0; i < k_problems; ++i) {
        Problem p = seed;
        // Index 0 gives P1000 and index 9999 gives P10999. The toggle in main forms its id with
        // the same sum, so a change to the numbering here has to be made there too.
        p.id = fmt::format("P{}", 1000 + i);
        p.title = fmt::format("题目 {} 的标题", i);
        p.difficulty = i % 2 ? "普及-" : "入门";
        p.tags = {"模拟", "数学"};
        // p is a fresh copy of the seed on each pass, so the added paragraph follows the seed's
        // own statement and does not pile up from one problem to the next.
        p.descriptionMd += fmt::format("\n\n第 {} 题：给定 $n$ 个整数 $a_1, a_2, \\dots, a_n$，求它们的和。", i);
        p.samples.push_back({.input = "3\n1 2 3\n", .output = "6\n"});
        p.sourceUrl = "https://www.luogu.com.cn/problem/" + p.id;
        problems.push_back(std::move(p));
    }
    return problems;
}

// Reads the whole file into a buffer sized beforehand. A failure aborts, so a broken read cannot
// end up as a fast baseline sample.
std::string read_plain(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        std::abort();
    std::string bytes(fs::file_size(path), '\0');
    std::size_t done = 0;
    // read may return fewer bytes than asked for, so each pass goes on from done. A return of 0
    // before the expected size means the file has ended early, and it aborts like an error, as the
    // loop would otherwise never finish.
    while (done < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return bytes;
}

// Replaces the file's content in place. With flush_to_disk the call also waits for fsync; without
// it the bytes may still be only in the system's cache when the function returns.
void write_plain(const fs::path& path, const std::string& bytes, bool flush_to_disk)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            std::abort();
        done += static_cast<std::size_t>(n);
    }
    if (flush_to_disk)
        ::fsync(fd);
    ::close(fd);
}

} // namespace

int main()
{
    // mkdtemp writes the chosen name over the six X characters, so it needs a string it can
    // change, and pattern holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "store-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return 1;
    fs::path home = pattern;
    if (auto saved = save_problems(home, bank()); !saved) {
        std::fprintf(stderr, "%s\n", saved.error().c_str());
        return 1;
    }
    fs::path file = data_dir(home) / "problems.json";
    fs::path copy = home / "plain-copy.json";
    // Taken before any toggle runs, so the size printed at the end is that of the file as
    // save_problems left it.
    auto bytes_on_disk = fs::file_size(file);

    auto runtime = TaskRuntime::start(1);
    CommandEnv env{.home = home, .exe_dir = {}, .temp_dir = fs::temp_directory_path(), .endpoints = {}, .emit = {}};
    // Turns the callback style of invoke_handler into a blocking call, so a sample lasts until the
    // reply has arrived. The callback holds the promise by reference, which is why this frame has
    // to wait in get. A failed command ends the program and leaves no sample behind.
    auto invoke = [&](const char* name, nlohmann::json args) {
        std::promise<Result<std::string>> replied;
        auto reply = replied.get_future();
        invoke_handler(command_table(), CommandCall{.name = name, .args = std::move(args)}, env,
            [&replied](Result<std::string> r) { replied.set_value(std::move(r)); }, *runtime);
        Result<std::string> answer = reply.get();
        if (!answer) {
            std::fprintf(stderr, "%s failed: %s\n", name, answer.error().c_str());
            std::exit(1);
        }
        return answer->size();
    };

    std::vector<double> plain, plain_synced, get, toggle, parse, pretty, compact;
    std::size_t reply_bytes = 0;
    // Every pass adds one sample to each of the four lists, so equal indexes belong to the same
    // round. median_ratio relies on that.
    for (int round = 0; round < k_rounds; ++round) {
        // The baseline reads the live problems.json, which the toggles change, but writes to a
        // separate copy, so it never alters what the commands work on.
        plain.push_back(time_ms([&] { write_plain(copy, read_plain(file), false); }));
        plain_synced.push_back(time_ms([&] { write_plain(copy, read_plain(file), true); }));
        get.push_back(time_ms([&] { reply_bytes = invoke("get_problems", nlohmann::json::object()); }));
        // The last problem, so the walk covers the whole list.
        toggle.push_back(time_ms([&] { invoke("toggle_favorite_problem", {{"problemId", fmt::format("P{}", 1000 + k_problems - 1)}}); }));
    }
    // The parts of a toggle that are not file work, on the same bytes, in a
    // phase of their own so that their allocations do not disturb the above.
    {
        auto text = read_plain(file);
        std::vector<Problem> list;
        std::string out;
        for (int round = 0; round < k_rounds; ++round) {
            // From the second round on, the assignment also frees the previous round's list inside
            // the timed span. The two writers below then work on the list just parsed.
            parse.push_back(time_ms([&] { list = parse_problem_text(text).value(); }));
            pretty.push_back(time_ms([&] { out = write_problem_list_pretty(list).value(); }));
            compact.push_back(time_ms([&] { out = encode_problem_list_response(list).value(); }));
        }
    }

    // Each round measures the baseline right beside the commands, so the
    // median of the per-round ratios stands up to a machine whose load drifts.
    auto median_ratio = [&](const std::vector<double>& samples) {
        std::vector<double> ratios;
        // Sample i is divided by the plain sample of the same round, so only lists filled in the
        // first loop belong here. The separate parts come from a later phase and are divided by
        // the overall median instead.
        for (std::size_t i = 0; i < samples.size(); ++i)
            ratios.push_back(samples[i] / plain[i]);
        return median_ms(ratios);
    };
    double base = median_ms(plain);
    double base_synced = median_ms(plain_synced);
    double get_ms = median_ms(get);
    double toggle_ms = median_ms(toggle);
    std::printf("bank: %d problems, problems.json %.1f MB, get_problems reply %.1f MB, %d rounds (medians; ratios: median of per-round ratios)\n", k_problems,
        static_cast<double>(bytes_on_disk) / 1e6, static_cast<double>(reply_bytes) / 1e6, k_rounds);
    std::printf("plain read + write             %8.2f ms  (baseline)\n", base);
    std::printf("plain read + write + fsync     %8.2f ms  %5.2fx baseline\n", base_synced, median_ratio(plain_synced));
    std::printf("get_problems (invoke_handler)  %8.2f ms  %5.2fx baseline\n", get_ms, median_ratio(get));
    // Kept in a variable so that the printed figure and the verdict use one value. The verdict
    // looks at the unrounded ratio: 3.004 prints as 3.00x and is still NOT met.
    double toggle_ratio = median_ratio(toggle);
    std::printf("toggle_favorite_problem        %8.2f ms  %5.2fx baseline (goal: at most 3x) %s\n", toggle_ms, toggle_ratio,
        toggle_ratio <= 3 ? "met" : "NOT met");
    std::printf("parts alone: parse %.2f ms (%.2fx), pretty writer %.2f ms (%.2fx), compact reply %.2f ms (%.2fx)\n",
        median_ms(parse), median_ms(parse) / base, median_ms(pretty), median_ms(pretty) / base, median_ms(compact),
        median_ms(compact) / base);
    // With an error code, a failed removal does not throw, and the figures already printed keep
    // their exit status of 0.
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
