/*
 * Runs chat_with_ai against HTTP servers on this machine and checks both directions: the exact
 * request that goes out, and the answer or error text made from what comes back. Every test has a
 * temporary home of its own, from which the call takes the settings the caller left out, so tests
 * don't see each other's files. ChatServer records what its handler received on a server thread,
 * and the test thread reads those records under the same lock. Secrets in the session's keyring
 * are the exception to this separation, so the test that saves a key also clears it.
 */
#include <atomic>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/ai.hpp"
#include "http/local_server.hpp"
#include "store/store.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct TempHome {
    fs::path path;
    TempHome()
    {
        std::string pattern = (fs::temp_directory_path() / "veltrin-ai-XXXXXX").string();
        // mkdtemp creates the folder and writes its final name over the six X characters, which is
        // why the pattern must be a writable string and not a temporary.
        path = mkdtemp(pattern.data());
    }
    ~TempHome() { fs::remove_all(path); }
};

// The argument is JSON source, not text: "\"Hi\"" becomes a string, while null and 5 stay a null
// and a number. Text that doesn't complete valid JSON throws here, before a request is made. The
// dump gives one compact form, so its size can serve as a Content-Length.
std::string reply_with(const std::string& content_json)
{
    return json::parse(R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)" + content_json + "}}]}").dump();
}

// Begins with the default settings, so a second save replaces the whole record and keeps nothing
// from the first. The result is handed back unasserted because one caller treats a failed save as
// a reason to skip.
Result<void> save_ai_settings(const fs::path& home, std::string base_url, std::string model, std::string key)
{
    AppSettings settings = default_settings();
    settings.aiBaseUrl = std::move(base_url);
    settings.aiModel = std::move(model);
    settings.aiApiKey = std::move(key);
    return save_settings(home, settings);
}

std::vector<ChatMessage> conversation() { return {{.role = "system", .content = "S"}, {.role = "user", .content = "Q"}}; }

TEST(ChatExchange, ExactRequestBytesAndHeaders)
{
    TempHome home;
    // This server sends a fixed text, so the response head is written by hand. Content-Length is
    // taken from the same reply that follows it; a larger number would leave the client waiting
    // for bytes that never come, and a smaller one would cut the JSON short.
    RawCaptureServer raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(reply_with(R"("<think>x</think>Hi")").size()) + "\r\nConnection: close\r\n\r\n" +
                         reply_with(R"("<think>x</think>Hi")"));
    auto answer = chat_with_ai({.messages = conversation(), .baseUrl = raw.url("/v1/"), .apiKey = " sk-1 ", .model = "m1"}, home.path);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "Hi");

    const std::string& request = raw.request();
    // The length header and the ending of the request are both compared with this text, which
    // together fix the body byte for byte: compact, with members in name order.
    std::string body = R"({"max_tokens":2048,"messages":[{"content":"S","role":"system"},{"content":"Q","role":"user"}],"model":"m1","temperature":0.6})";
    EXPECT_TRUE(request.starts_with("POST /v1/chat/completions HTTP/1.1\r\n")) << request;
    // The key is sent untrimmed: "Bearer " followed by " sk-1 " gives two spaces before the key
    // and one after it.
    EXPECT_NE(request.find("\r\nAuthorization: Bearer  sk-1 \r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << request;
    EXPECT_TRUE(request.ends_with("\r\n\r\n" + body)) << request;
}

// A chat endpoint whose reply is chosen by the test. The handler runs on a server thread, so the
// counter is atomic, and last_body and last_authorization may be touched only while lock is held.
// The handler captures this, so the object has to stay at one address while the server runs.
struct ChatServer {
    LocalServer local;
    std::atomic<int> requests = 0;
    std::mutex lock;
    json last_body;
    std::string last_authorization;

    explicit ChatServer(std::function<void(httplib::Response&)> answer)
    {
        local.server.Post("/v1/chat/completions", [this, answer](const httplib::Request& req, httplib::Response& res) {
            ++requests;
            {
                std::lock_guard guard(lock);
                // With the last argument false, a malformed body gives a discarded value instead
                // of an exception on the server thread.
                last_body = json::parse(req.body, nullptr, false);
                last_authorization = req.get_header_value("Authorization");
            }
            // The answer is made after the lock is released, so a slow one doesn't keep the test
            // from reading the records.
            answer(res);
        });
        local.start();
    }
    std::string base() const { return local.url("/v1"); }
};

TEST(ChatExchange, ResponsesAndTheirTexts)
{
    TempHome home;
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::string content_type;
        Result<std::string> expected;
    };
    // A status other than 200 makes an error that quotes the body, decoded by its charset: the ten
    // GBK bytes become five characters. With 200 the body must be JSON, and the content of the
    // first choice must be a string. An empty string counts as an answer, whereas null, a number
    // or a wrongly shaped document all give the same "Empty content" error.
    const std::vector<Case> cases = {
        {"answer", 200, reply_with(R"("<think>a</think>\n\nAnswer")"), "application/json", "\n\nAnswer"},
        {"empty content is an answer", 200, reply_with(R"("")"), "application/json", ""},
        {"401 with a JSON body", 401, R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})",
         "application/json", fail(R"(AI API returned error: {"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})")},
        {"500 page in GBK", 500, "\xB7\xFE\xCE\xF1\xC6\xF7\xB4\xED\xCE\xF3", "text/plain; charset=gbk", fail("AI API returned error: 服务器错误")},
        {"HTML with 200", 200, "<html><body>Welcome</body></html>", "text/html", fail("Failed to parse AI response: error decoding response body")},
        {"no choices", 200, R"({"choices":[]})", "application/json", fail("Empty content from AI response")},
        {"null content", 200, reply_with("null"), "application/json", fail("Empty content from AI response")},
        {"number content", 200, reply_with("5"), "application/json", fail("Empty content from AI response")},
        {"no choices key", 200, R"({"object":"chat.completion"})", "application/json", fail("Empty content from AI response")},
        {"top-level array", 200, R"([{"message":{"content":"x"}}])", "application/json", fail("Empty content from AI response")},
        {"choice not an object", 200, R"({"choices":["x"]})", "application/json", fail("Empty content from AI response")},
    };
    for (const auto& c : cases) {
        // A new server for each case starts the counter at zero, so the count of one below shows
        // that no failure, not even a 401 or 500, leads to a second attempt.
        ChatServer server([&](httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, c.content_type);
        });
        auto answer = chat_with_ai({.messages = conversation(), .baseUrl = server.base(), .apiKey = "k", .model = "m"}, home.path);
        EXPECT_EQ(answer, c.expected) << c.name;
        EXPECT_EQ(server.requests, 1) << c.name;
    }
}

TEST(ChatExchange, RequestFailures)
{
    TempHome home;
    std::string nowhere = fmt::format("http://127.0.0.1:{}/v1", closed_port());
    auto ask = [&](std::string base, std::string key) {
        return chat_with_ai({.messages = conversation(), .baseUrl = std::move(base), .apiKey = std::move(key), .model = "m"}, home.path);
    };
    // A connection that fails names the full URL, path included. The other two fail while the
    // request is being built, so their text holds no URL: an empty base leaves no scheme or host,
    // and a line break inside the key can't be part of a header value.
    EXPECT_EQ(ask(nowhere, "k").error(), "AI request failed: error sending request for url (" + nowhere + "/chat/completions)");
    EXPECT_EQ(ask("", "k").error(), "AI request failed: builder error");
    EXPECT_EQ(ask("https://api.example.com/v1", "k\nX-Injected: 1").error(), "AI request failed: builder error");
}

TEST(ChatExchange, BlankKeyAnswersTheHintWithoutTraffic)
{
    TempHome home;
    ChatServer server([](httplib::Response& res) { res.set_content(reply_with(R"("x")"), "application/json"); });
    // The last key is a tab and the ideographic space U+3000, so blank covers Unicode white space
    // as well as ASCII. The hint arrives as a successful answer, not as an error.
    for (std::string key : {"", "   ", "\t\u3000"}) {
        auto answer = chat_with_ai({.messages = conversation(), .baseUrl = server.base(), .apiKey = key, .model = "m"}, home.path);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, k_no_key_hint);
    }
    EXPECT_EQ(server.requests, 0);
}

TEST(ChatExchange, SavedSettingsFillWhatTheCallLeavesOut)
{
    TempHome home;
    ChatServer server([](httplib::Response& res) { res.set_content(reply_with(R"("ok")"), "application/json"); });
    ASSERT_TRUE(save_ai_settings(home.path, server.base(), "saved-model", "").has_value());

    // Saved key empty and none given: the hint, nothing sent.
    EXPECT_EQ(chat_with_ai({.messages = conversation()}, home.path), std::string(k_no_key_hint));
    EXPECT_EQ(server.requests, 0);

    // Only the key is given, so the address and the model must both come from the saved settings
    // for this to reach the server.
    EXPECT_EQ(chat_with_ai({.messages = conversation(), .apiKey = "given"}, home.path), "ok");
    {
        // The block ends the lock before the next chat call. Held any longer, it would stop the
        // handler at its own lock and the call would get no answer.
        std::lock_guard guard(server.lock);
        EXPECT_EQ(server.last_authorization, "Bearer given");
        EXPECT_EQ(server.last_body["model"], "saved-model");
        EXPECT_EQ(server.last_body["messages"].size(), 2u);
    }
    // A given empty model is the value.
    EXPECT_EQ(chat_with_ai({.messages = conversation(), .apiKey = "given", .model = ""}, home.path), "ok");
    {
        std::lock_guard guard(server.lock);
        EXPECT_EQ(server.last_body["model"], "");
    }
    // Every call reads the settings afresh.
    ASSERT_TRUE(save_ai_settings(home.path, server.base(), "changed-model", "").has_value());
    EXPECT_EQ(chat_with_ai({.messages = conversation(), .apiKey = "given"}, home.path), "ok");
    std::lock_guard guard(server.lock);
    EXPECT_EQ(server.last_body["model"], "changed-model");
}

TEST(ChatExchange, SavedKeyIsUsedWhenNoneIsGiven)
{
    TempHome home;
    ChatServer server([](httplib::Response& res) { res.set_content(reply_with(R"("ok")"), "application/json"); });
    auto saved = save_ai_settings(home.path, server.base(), "saved-model", "sk-saved");
    if (!saved)
        GTEST_SKIP() << "no Secret Service in this session: " << saved.error();
    // The answer is kept here and compared only after the key has been cleared.
    auto answer = chat_with_ai({.messages = conversation()}, home.path);
    // The keyring is the session's, shared by every home: leave no key behind.
    EXPECT_TRUE(save_ai_settings(home.path, server.base(), "saved-model", "").has_value());
    EXPECT_EQ(answer, "ok");
    std::lock_guard guard(server.lock);
    EXPECT_EQ(server.last_authorization, "Bearer sk-saved");
}

TEST(ChatExchange, SilentEndpointIsGivenUpAsAFailedRequest)
{
    TempHome home;
    std::atomic<bool> release = false;
    ChatServer server([&](httplib::Response& res) {
        // Waits in steps of 50 ms, at most 100 of them, so up to 5 seconds: well past the 1 second
        // the client is given, yet bounded if release is never set.
        for (int i = 0; i < 100 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        res.set_content(reply_with(R"("late")"), "application/json");
    });
    auto answer = chat_with_ai({.messages = conversation(), .baseUrl = server.base(), .apiKey = "k", .model = "m"}, home.path,
                               {.stall_timeout = std::chrono::seconds(1)});
    // Lets the handler finish at its next step, so that stopping the server needn't wait out the
    // rest of the 5 seconds.
    release = true;
    EXPECT_EQ(answer, fail("AI request failed: error sending request for url (" + server.base() + "/chat/completions)"));
    // The real default is checked as a value, since waiting for it would take five minutes.
    EXPECT_EQ(ChatOptions{}.stall_timeout, std::chrono::seconds(300));
}

} // namespace
