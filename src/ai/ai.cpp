/*
 * Sends one chat request to an OpenAI-compatible endpoint and returns the answer's text without
 * its reasoning blocks. chat_with_ai fills the gaps in the request from the saved settings, and a
 * blank key ends the call there with a hint instead of a connection. Otherwise it builds the
 * address and body, posts them, and picks the answer out of the reply's JSON. Failures in
 * transport, status, parsing or content come back as a failed Result with a text for that step,
 * and no state is kept here between calls.
 */
#include "ai/ai.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "http/http.hpp"
#include "records/arg_reader.hpp"
#include "records/utf8.hpp"
#include "records/white_space.hpp"
#include "store/store.hpp"

// A const at namespace scope is private to its source file by default; the extern declaration in
// the included header is what makes this one visible to others.
const std::string_view k_no_key_hint =
    "💡 请先在「设置」页面中配置你的 AI API Key（支持 DeepSeek / OpenAI / Claude / Ollama / 任何兼容 OpenAI 接口的模型服务）。"
    "\n\n"
    "配置完成后即可向 AI 竞赛教练询问算法思路、时间复杂度分析与调试建议！";

namespace {

constexpr std::string_view k_endpoint_path = "/chat/completions";
constexpr std::string_view k_think_open = "<think>";
constexpr std::string_view k_think_close = "</think>";

// Follows choices[0].message.content and checks the type at each step, so a reply of another shape
// gives nullopt instead of an exception. A null content counts as missing, while an empty string
// is returned as an answer.
std::optional<std::string> answer_content(const nlohmann::json& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto choices = value.find("choices");
    if (choices == value.end() || !choices->is_array() || choices->empty())
        return std::nullopt;
    const nlohmann::json& first = choices->front();
    if (!first.is_object())
        return std::nullopt;
    auto message = first.find("message");
    if (message == first.end() || !message->is_object())
        return std::nullopt;
    auto content = message->find("content");
    if (content == message->end() || !content->is_string())
        return std::nullopt;
    return content->get<std::string>();
}

} // namespace

std::string chat_completions_url(std::string_view base_url)
{
    // A full endpoint address is kept as it is. Otherwise all trailing slashes go before the path
    // is added, so host/v1// becomes host/v1/chat/completions.
    if (base_url.ends_with(k_endpoint_path))
        return std::string(base_url);
    while (base_url.ends_with('/'))
        base_url.remove_suffix(1);
    return std::string(base_url) + std::string(k_endpoint_path);
}

std::string chat_request_body(const std::vector<ChatMessage>& messages, const std::string& model)
{
    // nlohmann::json keeps object members sorted by name, which gives the byte order.
    nlohmann::json body = nlohmann::json::object();
    body["model"] = model;
    body["messages"] = nlohmann::json::array();
    for (const ChatMessage& message : messages)
        body["messages"].push_back(chat_message_to_json(message));
    body["temperature"] = 0.6;
    body["max_tokens"] = 2048;
    // The -1 asks for compact output and false leaves non-ASCII text unescaped. The replace
    // handler turns invalid UTF-8 into replacement characters, where the default handler would
    // throw.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What "(?s)<think>.*?</think>" removes, found by two plain searches: from
// the leftmost opening tag to the first closing tag after it. When no closing
// tag follows an opening one, none follows any later one either, so the scan
// ends there; it is linear however long a block is.
std::string remove_reasoning_blocks(std::string_view content)
{
    // A text that is not UTF-8 is not read as text at all; it stays whole.
    if (!is_valid_utf8(content))
        return std::string(content);
    std::string out;
    // Marks the start of the text not yet copied. For a<think>b</think>c the tags are found at 1
    // and 9, so "a" is copied and the mark moves to 9 + 8 = 17, where "c" begins.
    std::size_t kept_from = 0;
    for (;;) {
        std::size_t open = content.find(k_think_open, kept_from);
        if (open == std::string_view::npos)
            break;
        std::size_t close = content.find(k_think_close, open + k_think_open.size());
        if (close == std::string_view::npos)
            break;
        out.append(content.substr(kept_from, open - kept_from));
        kept_from = close + k_think_close.size();
    }
    // Copies whatever follows the last removed block, including an opening tag that was never
    // closed.
    out.append(content.substr(kept_from));
    return out;
}

Result<std::string> chat_with_ai(const ChatRequest& request, const std::filesystem::path& home, const ChatOptions& options)
{
    AppSettings saved = load_settings(home);
    // Only an absent field falls back to the settings. An empty string in the request counts as
    // given, so an empty apiKey hides a saved key and leads to the hint.
    std::string base_url = request.baseUrl.value_or(saved.aiBaseUrl);
    std::string key = request.apiKey.value_or(saved.aiApiKey);
    std::string model = request.model.value_or(saved.aiModel);

    // The trimmed view only decides whether the key is blank; the header below is built from key
    // itself.
    std::string_view trimmed = key;
    trimmed.remove_prefix(leading_white_space(trimmed));
    trimmed.remove_suffix(trailing_white_space(trimmed));
    // The hint is returned as a success, so a caller receives it the same way as an answer.
    if (trimmed.empty())
        return std::string(k_no_key_hint);

    std::string url = chat_completions_url(base_url);
    auto client = http::Client::make({.stall_timeout = options.stall_timeout});
    if (!client)
        return fail(fmt::format("AI request failed: {}", client.error().describe()));
    auto response = client->send({
        .method = http::Method::Post,
        .url = url,
        .headers = {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}},
        .body = chat_request_body(request.messages, model),
    });
    if (!response)
        return fail(fmt::format("AI request failed: {}", response.error().describe()));
    // The endpoint's own reply becomes the error text, or an empty string stands in when the body
    // cannot be had as text.
    if (!response->head.is_success())
        return fail(fmt::format("AI API returned error: {}", response->text().value_or("")));
    auto value = response->json();
    if (!value)
        return fail(fmt::format("Failed to parse AI response: {}", value.error().describe()));
    auto content = answer_content(*value);
    if (!content)
        return fail("Empty content from AI response");
    return remove_reasoning_blocks(*content);
}
