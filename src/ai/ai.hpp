#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"
#include "records/result.hpp"

// The AI coach's one chat-completion exchange with an OpenAI-compatible endpoint.

struct ChatRequest {
    std::vector<ChatMessage> messages{};
    // Absent: the saved setting of the same name is used.
    std::optional<std::string> baseUrl{};
    std::optional<std::string> apiKey{};
    std::optional<std::string> model{};
};

struct ChatOptions {
    // An endpoint that sends nothing for this long is given up as a failed request.
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(300)};
};

// Reads the settings under `home` on every call for what `request` leaves out.
Result<std::string> chat_with_ai(const ChatRequest& request, const std::filesystem::path& home, const ChatOptions& options = {});

// The answer when no key is set.
extern const std::string_view k_no_key_hint;

std::string chat_completions_url(std::string_view base_url);
// Compact, every object's members in byte order of their names.
std::string chat_request_body(const std::vector<ChatMessage>& messages, const std::string& model);
// The content with every <think>…</think> block taken out, each from its
// opening tag to the first closing tag after it; nothing else is touched.
std::string remove_reasoning_blocks(std::string_view content);
