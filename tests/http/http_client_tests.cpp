#include <atomic>

#include <gtest/gtest.h>

#include "http/http.hpp"
#include "http/local_server.hpp"

namespace {

// Checks with EXPECT because a failing ASSERT returns without a value, which does not compile in a
// function that returns a client.
http::Client make_client(http::ClientOptions options = {})
{
    auto client = http::Client::make(std::move(options));
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

TEST(HttpClient, GetAnswersStatusHeadersAndBody)
{
    LocalServer local;
    local.server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Probe", "yes");
        res.set_content("hello", "text/plain");
    });
    local.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("gone", "text/plain");
    });
    local.start();
    auto client = make_client();

    auto ok = client.send({.url = local.url("/page")});
    ASSERT_TRUE(ok.has_value()) << ok.error().describe();
    EXPECT_EQ(ok->head.status, 200);
    // Set as "X-Probe" and asked for in lower case: finding a header must not depend on how the
    // server spelled it.
    EXPECT_EQ(ok->head.header("x-probe"), "yes");
    EXPECT_EQ(ok->head.content_length, 5u);
    EXPECT_EQ(ok->body, "hello");

    auto missing = client.send({.url = local.url("/missing")});
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->head.status, 404);
    EXPECT_EQ(http::status_text(missing->head.status), "404 Not Found");
    // The fallback "?" differs from the body, so a failing text() shows up as a mismatch.
    EXPECT_EQ(missing->text().value_or("?"), "gone");
}

TEST(HttpClient, PostSendsBodyAndHeadersExactly)
{
    // The server takes a single connection and then closes it, and the canned reply says so itself
    // with "Connection: close".
    RawCaptureServer raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    auto client = make_client({.default_headers = {{"User-Agent", "probe/1"}}});
    std::string body(5000, 'x'); // above libcurl's threshold for "Expect: 100-continue"
    // Two blanks inside a value, a blank at its end, a tab and UTF-8 bytes must all reach the wire
    // unchanged.
    auto response = client.send({
        .method = http::Method::Post,
        .url = raw.url("/echo"),
        .headers = {{"Authorization", "Bearer  k "}, {"Content-Type", "application/json"}, {"X-Note", "密钥\t1"}},
        .body = body,
    });
    ASSERT_TRUE(response.has_value()) << response.error().describe();
    EXPECT_EQ(response->body, "{}");
    // Joins the server's thread first, so the captured bytes are complete and no longer being
    // written when they are compared.
    const std::string& request = raw.request();
    EXPECT_TRUE(request.starts_with("POST /echo HTTP/1.1\r\n")) << request.substr(0, 200);
    EXPECT_NE(request.find("\r\nAuthorization: Bearer  k \r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nUser-Agent: probe/1\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nX-Note: 密钥\t1\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nContent-Length: 5000\r\n"), std::string::npos);
    // With that header libcurl would hold the body back for an interim answer, which the capturing
    // server does not send.
    EXPECT_EQ(request.find("Expect:"), std::string::npos);
    // The blank line, then exactly the 5000 bytes and nothing after them: the body is neither
    // re-encoded nor chunked.
    EXPECT_TRUE(request.ends_with("\r\n\r\n" + body));
}

TEST(HttpClient, CookieStoreCarriesCookiesAcrossRedirectsOnlyWhenOn)
{
    LocalServer local;
    local.server.Get("/set", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "session=abc; Path=/");
        res.set_redirect("/check");
    });
    // Echoes the Cookie header, so the final body tells what the client sent after the redirect. A
    // request without cookies gives an empty body.
    local.server.Get("/check", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    local.start();

    auto with = make_client({.cookies = http::Cookies::On}).send({.url = local.url("/set")});
    ASSERT_TRUE(with.has_value());
    // A 200 here, and not the status of the redirect, shows that the client followed it to /check.
    EXPECT_EQ(with->head.status, 200);
    EXPECT_EQ(with->body, "session=abc");

    auto without = make_client({.cookies = http::Cookies::Off}).send({.url = local.url("/set")});
    ASSERT_TRUE(without.has_value());
    EXPECT_EQ(without->body, "");
}

TEST(HttpClient, FailuresSpeakTheClientPhrases)
{
    LocalServer local;
    local.server.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    local.start();
    std::string refused = fmt::format("http://127.0.0.1:{}/x", closed_port());

    // A request that must end without a response, and the full text its error has to give.
    struct Case {
        http::Request request;
        std::string expected;
    };
    // Whether the text names the URL depends on the failure. A relative or empty URL and a bad
    // header name or value give the bare phrase, even where the URL itself is fine. An unsupported
    // scheme, a refused connection and an endless redirect add the URL. The value with a line
    // break must be refused, since on the wire it would begin a second header.
    std::vector<Case> cases = {
        {{.url = refused}, "error sending request for url (" + refused + ")"},
        {{.url = "/chat/completions"}, "builder error"},
        {{.url = ""}, "builder error"},
        {{.url = "ftp://127.0.0.1/x"}, "builder error for url (ftp://127.0.0.1/x)"},
        // The URL is shown as the parser reads it: no default port, a path of at least "/".
        {{.url = "ftp://127.0.0.1:21"}, "builder error for url (ftp://127.0.0.1/)"},
        {{.url = local.url("/x"), .headers = {{"Authorization", "Bearer a\r\nX-Evil: 1"}}}, "builder error"},
        {{.url = local.url("/x"), .headers = {{"Authorization", "Bearer a\x7F"}}}, "builder error"},
        {{.url = local.url("/x"), .headers = {{"Bad Name", "v"}}}, "builder error"},
        {{.url = local.url("/loop")}, "error following redirect for url (" + local.url("/loop") + ")"},
    };
    // Each case gets a fresh client, so nothing carries over from the failure before it.
    for (const auto& c : cases) {
        auto response = make_client().send(c.request);
        ASSERT_FALSE(response.has_value()) << c.request.url;
        EXPECT_EQ(response.error().describe(), c.expected);
    }
}

TEST(HttpClient, UrlParserEncodesBlanksAndKeepsQueries)
{
    LocalServer local;
    // Answers with the request target as it arrived, so the body shows what the client put on the
    // wire: the blank as %20, the query kept, and no "#frag", since a fragment is not sent to a
    // server.
    local.server.Get(R"(/problem/(.*))", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.target, "text/plain");
    });
    local.start();
    auto response = make_client().send({.url = local.url("/problem/A B?x=1#frag")});
    ASSERT_TRUE(response.has_value()) << response.error().describe();
    EXPECT_EQ(response->body, "/problem/A%20B?x=1");
}

TEST(HttpClient, StreamHandsOverChunksAndDeclaredLength)
{
    LocalServer local;
    std::string payload(300000, 'a');
    // The cycling alphabet lets the final comparison notice pieces that arrive out of order, which
    // a run of one letter would hide.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>('a' + i % 26);
    local.server.Get("/sized", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(payload, "application/octet-stream");
    });
    local.server.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
        // Called again and again with the offset reached so far: 0, 100000 and 200000 each send
        // 100000 bytes, and at 300000 done() ends the body. Returning true keeps the transfer
        // going.
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset < payload.size())
                sink.write(payload.data() + offset, std::min<std::size_t>(100000, payload.size() - offset));
            else
                sink.done();
            return true;
        });
    });
    local.start();

    // Both routes carry the same bytes, but a chunked answer declares no length, so content_length
    // must be 300000 for the first and empty for the second.
    for (auto [path, length] : {std::pair{"/sized", std::optional<std::uint64_t>(payload.size())},
                                std::pair{"/chunked", std::optional<std::uint64_t>()}}) {
        std::string received;
        std::optional<http::ResponseHead> head;
        int chunks = 0;
        auto outcome = make_client({.connect_timeout = std::chrono::seconds(20)})
                           .stream({.url = local.url(path)},
                                   {.on_head = [&](const http::ResponseHead& h) { head = h; return http::Flow::Go; },
                                    .on_chunk = [&](std::span<const char> chunk) {
                                        EXPECT_TRUE(head.has_value()) << "a chunk came before the head";
                                        ++chunks;
                                        received.append(chunk.data(), chunk.size());
                                        return http::Flow::Go;
                                    }});
        ASSERT_TRUE(outcome.has_value()) << outcome.error().describe();
        EXPECT_EQ(outcome->end, http::StreamEnd::Complete);
        ASSERT_TRUE(head.has_value());
        EXPECT_EQ(head->status, 200);
        EXPECT_EQ(head->content_length, length) << path;
        // Rules out a client that gathers the whole body and hands it over in one piece.
        EXPECT_GT(chunks, 1);
        EXPECT_EQ(received, payload) << path;
    }
}

TEST(HttpClient, StreamStopsWhereTheCallerSays)
{
    LocalServer local;
    local.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    local.server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1 << 20, 'z'), "application/octet-stream");
    });
    local.start();

    int chunks = 0;
    // Stop from on_head ends the transfer before the body is delivered. That is the caller's
    // choice and no failure, so the outcome is a value that still holds the head, and on_chunk is
    // not called.
    auto at_head = make_client().stream({.url = local.url("/missing")},
                                        {.on_head = [](const http::ResponseHead& h) {
                                             return h.status >= 400 ? http::Flow::Stop : http::Flow::Go;
                                         },
                                         .on_chunk = [&](std::span<const char>) { ++chunks; return http::Flow::Go; }});
    ASSERT_TRUE(at_head.has_value());
    EXPECT_EQ(at_head->end, http::StreamEnd::StoppedAtHead);
    EXPECT_EQ(at_head->head.status, 404);
    EXPECT_EQ(chunks, 0);
    // The wording follows the class of the status: 404 is a client error and 503 a server error,
    // while 302 gives no failure at all. The URL is passed in only for the text, as "u" shows.
    EXPECT_EQ(http::status_failure(404, local.url("/missing"))->describe(),
              "HTTP status client error (404 Not Found) for url (" + local.url("/missing") + ")");
    EXPECT_EQ(http::status_failure(503, "u")->describe(), "HTTP status server error (503 Service Unavailable) for url (u)");
    EXPECT_FALSE(http::status_failure(302, "u").has_value());

    // An empty on_head is allowed and counts as going on, so the transfer reaches the first chunk
    // and is stopped there.
    auto at_chunk = make_client().stream({.url = local.url("/big")},
                                         {.on_head = {}, .on_chunk = [](std::span<const char>) { return http::Flow::Stop; }});
    ASSERT_TRUE(at_chunk.has_value());
    EXPECT_EQ(at_chunk->end, http::StreamEnd::StoppedAtChunk);
}

TEST(HttpClient, BodyCutShortIsABodyFailure)
{
    LocalServer local;
    local.server.Get("/short", [](const httplib::Request&, httplib::Response& res) {
        // Declares more than it sends, then the connection closes.
        res.set_content_provider(1000, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            // Sends 3 of the 1000 declared bytes; returning false then makes httplib give up the
            // transfer.
            sink.write("abc", 3);
            return false;
        });
    });
    local.server.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(4096, 'h'), "text/plain");
    });
    local.start();

    // The head did arrive, so send returns a value and records the break in body_failure. text()
    // then gives the error and not the three bytes that came.
    auto short_body = make_client().send({.url = local.url("/short")});
    ASSERT_TRUE(short_body.has_value()) << short_body.error().describe();
    ASSERT_TRUE(short_body->body_failure.has_value());
    EXPECT_EQ(short_body->text().error().describe(), "request or response body error");

    // A body over the limit, here 4096 bytes against 1000, ends like one cut short: the response
    // is there, its text is an error.
    auto huge = make_client({.max_body_bytes = 1000}).send({.url = local.url("/huge")});
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(huge->text().error().describe(), "request or response body error");
}

TEST(HttpClient, SilentServerEndsAfterTheStallTimeout)
{
    LocalServer local;
    std::atomic<bool> release = false;
    local.server.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        // Stays silent for at most 100 times 50 ms, five seconds, which is well beyond the stall
        // timeout of one second. The bound ends the handler even if `release` is never set.
        for (int i = 0; i < 100 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        res.set_content("late", "text/plain");
    });
    local.start();
    auto response = make_client({.stall_timeout = std::chrono::seconds(1)}).send({.url = local.url("/silent")});
    release = true;
    ASSERT_FALSE(response.has_value());
    // No head had come when the timeout struck, so this is a failure of sending and not of the
    // body.
    EXPECT_EQ(response.error().describe(), "error sending request for url (" + local.url("/silent") + ")");
}

TEST(HttpClient, ReasonPhrases)
{
    EXPECT_EQ(http::status_text(200), "200 OK");
    EXPECT_EQ(http::status_text(418), "418 I'm a teapot");
    EXPECT_EQ(http::status_text(500), "500 Internal Server Error");
    // A code without a known phrase still gives the number and a fixed text, not an empty string.
    EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
}

} // namespace
