/*
 * Exercises ingest_problem over real HTTP on this machine: a test starts a local server, points
 * the origin in the options at it, and compares the returned Problem or the exact error text. Most
 * tests go through JudgeServer, registering their routes before start() and asking for the options
 * after it. The identifier test uses a raw capturing server instead, because it compares the
 * request line as it was sent, before a server library has decoded it. The defaults test only
 * reads IngestOptions and fetches nothing.
 */
#include <iconv.h>

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/local_server.hpp"
#include "ingest/ingest.hpp"

namespace {

using json = nlohmann::json;

// Converts in a single iconv call. GBK needs one byte for ASCII and two for other characters, so a
// buffer of twice the input size cannot run out. Text that iconv rejects fails the expectation,
// but the caller still goes on with what was written.
std::string to_gbk(std::string_view utf8)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    std::string out(utf8.size() * 2, '\0');
    // iconv takes a non-const input pointer although it only reads the text, hence the cast.
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    EXPECT_NE(iconv(cd, &in, &in_left, &dst, &dst_left), static_cast<std::size_t>(-1));
    iconv_close(cd);
    // Cuts off the bytes iconv did not use: for the three UTF-8 bytes of 数 the buffer has 6, GBK
    // takes 2, dst_left is 4 and 2 remain.
    out.resize(out.size() - dst_left);
    return out;
}

struct JudgeServer {
    LocalServer local;
    std::mutex lock;
    std::vector<httplib::Request> requests;

    // Runs on a thread of the server while the test body may read the list, so both sides take the
    // lock.
    void record(const httplib::Request& req)
    {
        std::lock_guard guard(lock);
        requests.push_back(req);
    }
    IngestOptions options() const { return {.origin = local.origin(), .stall_timeout = std::chrono::seconds(30)}; }
};

TEST(IngestFetch, JsonPageBecomesAProblem)
{
    JudgeServer judge;
    judge.local.server.Get(R"(/problem/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
        judge.record(req);
        // The samples are parsed from text because a braced list of string pairs would turn into a
        // JSON object, {"1 2": "3"}, and not into an array of arrays.
        json page = {{"currentData", {{"problem", {{"title", "A+B Problem"}, {"difficulty", 1}, {"samples", json::parse(R"([["1 2", "3"]])")}}}}}};
        res.set_content(page.dump(), "application/json");
    });
    judge.local.start();

    // The blanks and the lower case must be gone before the address is built, which the recorded
    // path below confirms.
    auto problem = ingest_problem(" p1001 ", judge.options());
    ASSERT_TRUE(problem.has_value()) << problem.error();
    EXPECT_EQ(problem->id, "P1001");
    EXPECT_EQ(problem->title, "A+B Problem");
    EXPECT_EQ(problem->sourceUrl, judge.local.url("/problem/P1001"));
    EXPECT_EQ(problem->samples.size(), 1u);
    std::lock_guard guard(judge.lock);
    // One request is the whole exchange. The assertion also protects the index 0 used below.
    ASSERT_EQ(judge.requests.size(), 1u);
    EXPECT_EQ(judge.requests[0].path, "/problem/P1001");
    EXPECT_EQ(judge.requests[0].get_header_value("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36");
}

TEST(IngestFetch, PageAddressOfTheConfiguredJudge)
{
    JudgeServer judge;
    judge.local.server.Get(R"(/problem/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
        judge.record(req);
        // An empty problem object is still a readable page, so every value checked below is a
        // fallback.
        res.set_content(R"({"data":{"problem":{}}})", "application/json");
    });
    judge.local.start();
    // An address is recognised by the host of the configured origin, here the local server's, and
    // not by a fixed host name. The query is dropped and p1002 becomes P1002.
    auto problem = ingest_problem(judge.local.url("/problem/p1002?tab=1"), judge.options());
    ASSERT_TRUE(problem.has_value()) << problem.error();
    EXPECT_EQ(problem->id, "P1002");
    // Without a title in the page the identifier stands in for it.
    EXPECT_EQ(problem->title, "P1002");
    EXPECT_EQ(problem->timeLimitMs, 1000u);
    EXPECT_EQ(problem->memoryLimitKb, 128000u);
}

TEST(IngestFetch, GbkPageWithThePageContextElement)
{
    JudgeServer judge;
    json page = {{"data", {{"problem", {{"title", "数字三角形"}, {"content", {{"description", "观察下面的数字金字塔。"}}}}}}}};
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"gbk\"><title>洛谷</title></head><body>"
                       "<script id=\"lentille-context\" type=\"application/json\">" +
                       page.dump() + "</script></body></html>";
    std::string body = to_gbk(html);
    // Makes sure the conversion changed the bytes; otherwise the test would pass without any
    // decoding of GBK.
    ASSERT_NE(body, html);
    judge.local.server.Get(R"(/problem/(.*))", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/html; charset=GBK");
    });
    judge.local.start();
    auto problem = ingest_problem("P1216", judge.options());
    ASSERT_TRUE(problem.has_value()) << problem.error();
    EXPECT_EQ(problem->title, "数字三角形");
    EXPECT_EQ(problem->descriptionMd, "观察下面的数字金字塔。");
}

TEST(IngestFetch, CookiesOfTheJudgeAreKeptWithinTheCall)
{
    JudgeServer judge;
    // The first request gets a cookie and a redirect. The second, marked by the parameter again,
    // sends back the Cookie header it received as the title, so the title shows what the client
    // kept.
    judge.local.server.Get("/problem/P1", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("again")) {
            json page = {{"data", {{"problem", {{"title", req.get_header_value("Cookie")}}}}}};
            res.set_content(page.dump(), "application/json");
            return;
        }
        res.set_header("Set-Cookie", "C3VK=abc; Path=/");
        res.set_redirect("/problem/P1?again=1");
    });
    judge.local.start();
    auto problem = ingest_problem("P1", judge.options());
    ASSERT_TRUE(problem.has_value()) << problem.error();
    EXPECT_EQ(problem->title, "C3VK=abc");
    // The record keeps the address first asked for, not the one the redirect led to.
    EXPECT_EQ(problem->sourceUrl, judge.local.url("/problem/P1"));
}

TEST(IngestFetch, StatusAndNetworkFailures)
{
    JudgeServer judge;
    // The routes are in upper case because the identifiers are upper-cased before they are sent.
    judge.local.server.Get("/problem/GONE", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<html>404</html>", "text/html");
    });
    judge.local.server.Get("/problem/ODD", [](const httplib::Request&, httplib::Response& res) {
        res.status = 599;
        res.set_content("x", "text/plain");
    });
    judge.local.server.Get("/problem/SHORT", [](const httplib::Request&, httplib::Response& res) {
        // Announces 1000 bytes, writes 6 and returns false to break off, so the client meets a
        // body shorter than its Content-Length after a good status.
        res.set_content_provider(1000, "text/html", [](std::size_t, std::size_t, httplib::DataSink& sink) {
            sink.write("<html>", 6);
            return false;
        });
    });
    judge.local.start();

    EXPECT_EQ(ingest_problem("gone", judge.options()).error(), "Luogu server returned status 404 Not Found");
    // 599 has no standard reason phrase, so a fixed placeholder takes its place.
    EXPECT_EQ(ingest_problem("odd", judge.options()).error(), "Luogu server returned status 599 <unknown status code>");
    EXPECT_EQ(ingest_problem("short", judge.options()).error(), "Failed to read response body: request or response body error");

    std::string nowhere = fmt::format("http://127.0.0.1:{}", closed_port());
    // With no server answering there is no status to report; the error names the upper-cased
    // identifier and the full address.
    EXPECT_EQ(ingest_problem("p1005", {.origin = nowhere}).error(),
              fmt::format("Network error fetching problem P1005: error sending request for url ({}/problem/P1005)", nowhere));
}

TEST(IngestFetch, SilentJudgeIsGivenUpAsANetworkError)
{
    JudgeServer judge;
    std::atomic<bool> release = false;
    judge.local.server.Get("/problem/P1", [&](const httplib::Request&, httplib::Response& res) {
        // Stays silent for up to 100 × 50 ms = 5 s, well beyond the one second the client allows,
        // and looks at release in each round so that the test need not wait for the rest.
        for (int i = 0; i < 100 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        res.set_content("{}", "application/json");
    });
    judge.local.start();
    auto problem = ingest_problem("P1", {.origin = judge.local.origin(), .stall_timeout = std::chrono::seconds(1)});
    release = true;
    ASSERT_FALSE(problem.has_value());
    EXPECT_EQ(problem.error(), fmt::format("Network error fetching problem P1: error sending request for url ({})",
                                           judge.local.url("/problem/P1")));
}

TEST(IngestFetch, TheIdentifierAsksForOnePageUnderProblem)
{
    const std::string page = R"({"data":{"problem":{"title":"t"}}})";
    const std::string reply = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
                                          "Connection: close\r\n\r\n{}", page.size(), page);
    struct Case {
        std::string input, id, target;
    };
    // The identifier has to stay one path segment. A bare slash would split it, a bare ? or #
    // would begin a query or fragment, and dot segments could be resolved away, so all of these
    // are escaped while the underscore stays. A percent sign is escaped too: a b%2f is upper-cased
    // to A B%2F and sent as A%20B%252F.
    const std::vector<Case> cases = {
        {"p1001", "P1001", "/problem/P1001"},
        {"at_abc001_a", "AT_ABC001_A", "/problem/AT_ABC001_A"},
        {"cf1a", "CF1A", "/problem/CF1A"},
        {"../../etc/passwd", "../../ETC/PASSWD", "/problem/%2E%2E%2F%2E%2E%2FETC%2FPASSWD"},
        {"P1001/../../admin", "P1001/../../ADMIN", "/problem/P1001%2F%2E%2E%2F%2E%2E%2FADMIN"},
        {"..", "..", "/problem/%2E%2E"},
        {".", ".", "/problem/%2E"},
        {"p1?x=1#y", "P1?X=1#Y", "/problem/P1%3FX%3D1%23Y"},
        {"a b%2f", "A B%2F", "/problem/A%20B%252F"},
        {"题 ", "题", "/problem/%E9%A2%98"},
    };
    for (const auto& c : cases) {
        // A new server for each case, so the captured request belongs to this input alone.
        RawCaptureServer judge(reply);
        const std::string origin = fmt::format("http://127.0.0.1:{}", judge.port);
        auto problem = ingest_problem(c.input, {.origin = origin});
        ASSERT_TRUE(problem.has_value()) << c.input << ": " << problem.error();
        EXPECT_EQ(problem->id, c.id);
        EXPECT_EQ(problem->sourceUrl, origin + c.target);
        EXPECT_TRUE(judge.request().starts_with("GET " + c.target + " HTTP/1.1\r\n")) << judge.request();
    }
}

TEST(IngestFetch, DefaultOptionsPointAtTheJudgeWithTheMendedTimeOut)
{
    IngestOptions defaults;
    EXPECT_EQ(defaults.origin, "https://www.luogu.com.cn");
    EXPECT_EQ(defaults.stall_timeout, std::chrono::seconds(30));
}

} // namespace
