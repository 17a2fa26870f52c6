#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/result.hpp"

// The one HTTP client of the program, over libcurl. A client is made for one
// call and dropped with it: no connection, cookie or setting outlives it.
// Proxies come from the system (the standard proxy variables, which libcurl
// reads itself); redirects are followed, at most ten; HTTP/2 is used where the
// server offers it.

namespace http {

// What went wrong, in the words the commands quote.
enum class FailureKind {
    Builder,  // "builder error": the URL or a header value is unusable
    Send,     // "error sending request": connection, name, TLS, proxy, time-out
    Redirect, // "error following redirect"
    Body,     // "request or response body error"
    Decode,   // "error decoding response body"
    Status,   // "HTTP status client error (404 Not Found)" and its server twin
};

struct Failure {
    FailureKind kind;
    std::optional<std::string> url{}; // the request's URL, when the failure carries it
    int status = 0;                 // for FailureKind::Status
    std::string detail{};           // libcurl's own words, for logs only; not in describe()

    // The phrase, then " for url (URL)" when there is a URL.
    std::string describe() const;
};

template <class T>
using Outcome = std::expected<T, Failure>;

struct Header {
    std::string name;
    std::string value;
};

enum class Cookies { Off, On };

struct ClientOptions {
    std::vector<Header> default_headers{}; // sent with every request (User-Agent, …)
    Cookies cookies = Cookies::Off;      // an in-memory store for this client only
    // Zero: the stall time-out when one is set, else libcurl's default (300 s).
    std::chrono::milliseconds connect_timeout{0};
    // Give up when no byte moves for this long, also while connecting (zero: never).
    std::chrono::milliseconds stall_timeout{0};
    // A body beyond this is a Body failure, held whole or streamed; a success
    // declaring a length beyond it fails at its head, before a byte is taken.
    std::uint64_t max_body_bytes = 64ull * 1024 * 1024;
};

enum class Method { Get, Post };

struct Request {
    Method method = Method::Get;
    std::string url{};
    std::vector<Header> headers{};
    std::string body{};
};

// The final response head, after redirects.
struct ResponseHead {
    int status = 0;
    std::vector<Header> headers{}; // as received, names in their own case
    std::optional<std::uint64_t> content_length{};

    // First header of that name, compared without letter case.
    std::optional<std::string_view> header(std::string_view name) const;
    bool is_success() const { return status >= 200 && status <= 299; }
};

struct Response {
    ResponseHead head{};
    std::string body{}; // raw bytes
    // Set when the head arrived but the body did not come in whole; `body`
    // then holds what came.
    std::optional<Failure> body_failure{};

    // The body decoded by the Content-Type charset (see decode_text).
    Outcome<std::string> text() const;
    // The body bytes read as one JSON value; a Decode failure when they are not.
    Outcome<nlohmann::json> json() const;
};

// One JSON value from the whole text, or the reader's message. Nesting deeper
// than 128 levels is refused, so a hostile body costs no more than its size.
Result<nlohmann::json> parse_json_text(std::string_view text);

// "404 Not Found"; "<unknown status code>" after the code when it has no phrase.
std::string status_text(int status);
std::optional<std::string_view> canonical_reason(int status);
// A Status failure for 400 to 599, none otherwise.
std::optional<Failure> status_failure(int status, std::string url);

// `text` as one path segment of a URL: letters, digits, "-", "_" and "~" as
// they are, every other byte percent-encoded ("." too), so that it can neither
// add a segment nor be a "." or ".." one.
std::string path_segment(std::string_view text);

// Bytes to UTF-8: a byte-order mark (UTF-8, UTF-16LE, UTF-16BE) decides first,
// then the charset parameter of `content_type` (a WHATWG label), else UTF-8.
// Malformed sequences become U+FFFD.
std::string decode_text(std::string_view bytes, std::string_view content_type);

// Callbacks of a streamed GET. Returning Flow::Stop ends the transfer; the
// call then answers what it had, without a failure.
enum class Flow { Go, Stop };
struct StreamHandlers {
    std::function<Flow(const ResponseHead&)> on_head{};
    std::function<Flow(std::span<const char>)> on_chunk{};
};
enum class StreamEnd { Complete, StoppedAtHead, StoppedAtChunk };
struct StreamOutcome {
    ResponseHead head{};
    StreamEnd end = StreamEnd::Complete;
};

struct ClientState;

class Client {
public:
    // Fails with a Builder failure when libcurl cannot give a handle or an
    // option is refused.
    static Outcome<Client> make(ClientOptions options);

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    // The whole exchange; the body is read completely (up to max_body_bytes).
    Outcome<Response> send(const Request& request);
    // A GET whose body is handed over chunk by chunk as it arrives; the chunk
    // that would pass max_body_bytes is not. A failure before the head is a
    // Send/Builder/Redirect failure; after it, Body.
    Outcome<StreamOutcome> stream(const Request& request, const StreamHandlers& handlers);

private:
    explicit Client(std::unique_ptr<ClientState> state);
    std::unique_ptr<ClientState> state_;
};

} // namespace http
