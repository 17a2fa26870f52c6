/*
 * Checks the parts of a chat exchange that need no network: the endpoint URL, the request body,
 * the removal of reasoning blocks from an answer and the fixed hint text. The inputs are plain
 * strings and the results are compared whole, so a changed byte fails. Several reasoning tests use
 * very large inputs, to hold the removal to the same results at any of these sizes.
 */
#include <gtest/gtest.h>

#include "ai/ai.hpp"

namespace {

TEST(ChatUrl, EndsInTheChatCompletionsPathOnce)
{
    // A base that already ends in the path is kept. Otherwise trailing slashes are dropped and the
    // path is added. The test for the ending sees the base as given and heeds case, so a slash
    // after the path, or the path in capitals, gets it a second time. Spaces stay where they are.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://api.example.com/v1", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com/v1/", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com/v1///", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com/v1/chat/completions", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com/v1/chat/completions/", "https://api.example.com/v1/chat/completions/chat/completions"},
        {"https://api.example.com/v1/CHAT/COMPLETIONS", "https://api.example.com/v1/CHAT/COMPLETIONS/chat/completions"},
        {" https://api.example.com/v1 ", " https://api.example.com/v1 /chat/completions"},
        {"", "/chat/completions"},
    };
    for (const auto& [base, url] : cases)
        EXPECT_EQ(chat_completions_url(base), url) << base;
}

TEST(ChatBody, MembersInByteOrderOfTheirNames)
{
    std::vector<ChatMessage> messages = {{.role = "system", .content = "你是教练"}, {.role = "user", .content = "Q \"1\"\n"}};
    EXPECT_EQ(chat_request_body(messages, "deepseek-chat"),
              R"({"max_tokens":2048,"messages":[{"content":"你是教练","role":"system"},{"content":"Q \"1\"\n","role":"user"}],)"
              R"("model":"deepseek-chat","temperature":0.6})");
    EXPECT_EQ(chat_request_body({}, ""), R"({"max_tokens":2048,"messages":[],"model":"","temperature":0.6})");
    // The role is passed through as given, and an empty content keeps its member.
    EXPECT_EQ(chat_request_body({{.role = "tool", .content = ""}}, "m"),
              R"({"max_tokens":2048,"messages":[{"content":"","role":"tool"}],"model":"m","temperature":0.6})");
}

TEST(ChatReasoning, BlocksAreRemovedShortestFirst)
{
    // A block runs from an opening tag to the nearest closing one. In the third case the inner
    // opening tag goes with the first block, and the second closing tag, now without a partner,
    // stays. White space around a block isn't trimmed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<think>plan\nmore</think>\n\nAnswer", "\n\nAnswer"},
        {"one<think>a</think>two<think>b</think>three", "onetwothree"},
        {"<think>a<think>b</think>c</think>d", "c</think>d"},
        {"<think>never closed", "<think>never closed"},
        {"plain 答案", "plain 答案"},
        {"", ""},
        {"<think></think>", ""},
    };
    for (const auto& [content, answer] : cases)
        EXPECT_EQ(remove_reasoning_blocks(content), answer) << content;
}

TEST(ChatReasoning, ManyUnclosedTagsStayAsTheyAre)
{
    // That is 800,000 bytes with 100,000 openings and no closing tag after the first block.
    // Searching to the end again from each opening would take quadratic time.
    std::string content;
    for (int i = 0; i < 100000; ++i)
        content += "<think>x";
    EXPECT_EQ(remove_reasoning_blocks("<think>a</think>" + content), content);
}

TEST(ChatReasoning, EveryOneOfManyBlocksGoesAndTheRestStaysByteForByte)
{
    std::string content, answer;
    for (int i = 0; i < 20000; ++i) {
        content += "<think>第 " + std::to_string(i) + " 步</think>答 " + std::to_string(i) + "\n";
        answer += "答 " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(remove_reasoning_blocks(content + "<think>open"), answer + "<think>open");
    // A text that is not UTF-8 is left whole, blocks after the bad byte included.
    const std::string broken = "<think>a</think>x\xff<think>b</think>";
    EXPECT_EQ(remove_reasoning_blocks(broken), broken);
}

TEST(ChatReasoning, BlocksOfTwelveMegabytesGoLikeSmallOnes)
{
    // 12,582,912 bytes, used inside a block, between blocks and after the last one. In the fourth
    // case the block spans two such runs and the opening tag between them.
    const std::string big(12 * 1024 * 1024, 'r');
    std::string lines;
    for (int i = 0; i < 400'000; ++i)
        lines += "第 " + std::to_string(i) + " 行\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<think>" + big + "</think>END", "END"},
        {"<think>" + lines + "</think>\n\nEND", "\n\nEND"},
        {"a<think>" + big + "</think>b<think>" + big + "</think>c", "abc"},
        {"<think>" + big + "<think>" + big + "</think>x</think>y", "x</think>y"},
        {"<think>a</think>" + big + "<think>open", big + "<think>open"},
    };
    for (const auto& [content, answer] : cases)
        EXPECT_EQ(remove_reasoning_blocks(content), answer) << content.substr(0, 40);
}

TEST(ChatHint, TheFixedHintText)
{
    // The size counts UTF-8 bytes, not characters, so rewording the hint changes it.
    EXPECT_EQ(k_no_key_hint.size(), 255u);
    EXPECT_TRUE(k_no_key_hint.starts_with("💡 请先在「设置」页面中配置你的 AI API Key"));
    EXPECT_NE(k_no_key_hint.find("）。\n\n配置完成后"), std::string_view::npos);
    EXPECT_TRUE(k_no_key_hint.ends_with("调试建议！"));
}

} // namespace
