// remove_reasoning_blocks on answers of 20,000, 80,000 and 200,000 blocks,
// against a plain find-and-copy pass that removes the same blocks, measured
// in the same run. Prints medians, the ratio to that baseline and how the
// time per block changes with the number of blocks (1.0 when linear).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ai/ai.hpp"

#include "sample_timing.hpp"

namespace {

constexpr int k_rounds = 5;

std::string answer_with_blocks(int blocks)
{
    std::string text;
    for (int i = 0; i < blocks; ++i)
        text += fmt::format("<think>第 {} 步：先看边界，再想复杂度。</think>答案 {}\n", i, i);
    return text;
}

std::string expected_without_blocks(int blocks)
{
    std::string text;
    for (int i = 0; i < blocks; ++i)
        text += fmt::format("答案 {}\n", i);
    return text;
}

// The same removal done by hand: the least any removal of these blocks costs.
std::string plain_removal(std::string_view text)
{
    std::string out;
    std::size_t at = 0;
    for (;;) {
        std::size_t open = text.find("<think>", at);
        if (open == std::string_view::npos)
            break;
        std::size_t close = text.find("</think>", open + 7);
        if (close == std::string_view::npos)
            break;
        out.append(text.substr(at, open - at));
        at = close + 8;
    }
    out.append(text.substr(at));
    return out;
}

} // namespace

int main()
{
    const int sizes[] = {20'000, 80'000, 200'000};
    double first_per_block = 0;
    std::printf("remove_reasoning_blocks, %d rounds (medians; ratio: median of per-round ratios)\n", k_rounds);
    for (int blocks : sizes) {
        const std::string text = answer_with_blocks(blocks);
        const std::string expected = expected_without_blocks(blocks);
        std::vector<double> plain, strip, ratios;
        for (int round = 0; round < k_rounds; ++round) {
            std::string by_hand, stripped;
            plain.push_back(time_ms([&] { by_hand = plain_removal(text); }));
            strip.push_back(time_ms([&] { stripped = remove_reasoning_blocks(text); }));
            if (stripped != expected || by_hand != expected) {
                std::fprintf(stderr, "%d blocks: wrong result\n", blocks);
                return 1;
            }
            ratios.push_back(strip.back() / plain.back());
        }
        double ms = median_ms(strip);
        double per_block = ms / blocks;
        if (first_per_block == 0)
            first_per_block = per_block;
        std::printf("%7d blocks (%5.1f MB): plain %8.2f ms (baseline), remove_reasoning_blocks %9.2f ms  %6.1fx baseline, "
                    "time per block %.2fx that of %d blocks\n",
            blocks, static_cast<double>(text.size()) / 1e6, median_ms(plain), ms, median_ms(ratios), per_block / first_per_block,
            sizes[0]);
    }
    return 0;
}
