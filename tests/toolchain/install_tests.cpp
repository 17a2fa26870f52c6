/*
 * Runs the toolchain install end to end against loopback HTTP servers and a temporary home folder,
 * then checks the result, the progress events, the saved settings and what is left on disk. A test
 * gives a mirror name a handler, calls the install with options from the fixture, and reads back
 * the recorded events, the request log and the file system. The fixture packs one good archive
 * before each test. Tests of unpacking build their own archive and pass its true digest, so that
 * the install gets past the digest check to the step under test. The last part reaches the same
 * code through the command table.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "http/local_server.hpp"
#include "lib/command.hpp"
#include "store/store.hpp"
#include "toolchain/toolchain.hpp"

namespace fs = std::filesystem;

namespace {

using Handler = std::function<void(httplib::Response&)>;

// Stands in for the two download mirrors: "/m1/<file>" and "/m2/<file>".
class Mirrors {
public:
    // The route has to be registered before the server starts. The first capture of the pattern is
    // the key into both tables, the second the file name that goes into the log.
    Mirrors()
    {
        local_.server.Get(R"(/(m1|m2)/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
            std::string mirror = request.matches[1];
            Handler handler;
            {
                // The scope ends before the handler is called, so the lock covers only the table
                // accesses. The handler is copied out because on() may replace the entry while the
                // answer is being made.
                std::lock_guard lock(mutex_);
                // Logged before the handler is looked up, so a request to a mirror without a
                // handler counts as well.
                hits_[mirror].push_back(request.matches[2]);
                // For a mirror that was never set, operator[] inserts an empty function, which the
                // test below turns into a 404.
                handler = handlers_[mirror];
            }
            if (handler)
                handler(response);
            else
                response.status = 404;
        });
        local_.start();
    }

    void on(const std::string& mirror, Handler handler)
    {
        std::lock_guard lock(mutex_);
        handlers_[mirror] = std::move(handler);
    }
    // Returns a copy, since a server thread may append while the caller looks at it. A mirror that
    // was never asked gives an empty list; operator[] inserts it, which is why the method is not
    // const.
    std::vector<std::string> hits(const std::string& mirror)
    {
        std::lock_guard lock(mutex_);
        return hits_[mirror];
    }
    std::string base(const std::string& mirror) const { return local_.url("/" + mirror + "/"); }

private:
    // Guards both tables: the server's threads use them in the route while the test thread uses
    // on() and hits().
    std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, std::vector<std::string>> hits_;
    LocalServer local_; // last: it stops serving before the tables go
};

// Gives the complete body with its Content-Length. The closure owns the bytes and can answer any
// number of requests.
Handler serve(std::string bytes)
{
    return [bytes = std::move(bytes)](httplib::Response& response) {
        response.set_content(bytes, "application/octet-stream");
    };
}

// Chunked transfer: no Content-Length.
Handler serve_chunked(std::string bytes)
{
    return [bytes = std::move(bytes)](httplib::Response& response) {
        // The provider runs after the handler has returned, so it captures its own copy of the
        // bytes.
        response.set_chunked_content_provider("application/octet-stream",
                                              [bytes](std::size_t offset, httplib::DataSink& sink) {
                                                  // done() closes the chunked body properly. Returning
                                                  // true without it would only have the provider
                                                  // called again.
                                                  if (offset >= bytes.size()) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  // At most 64 KiB at a time, and the remainder in the
                                                  // last piece. Without the cap by the remaining size
                                                  // the write would run past the end of the string.
                                                  std::size_t n = std::min<std::size_t>(65536, bytes.size() - offset);
                                                  return sink.write(bytes.data() + offset, n);
                                              });
    };
}

// Declares twice the length, sends half and drops the connection.
Handler serve_truncated(std::string bytes)
{
    return [bytes = std::move(bytes)](httplib::Response& response) {
        // For a body of 4,600,000 bytes this declares 9,200,000 and sends 2,300,000 in the first
        // call. The second call starts at offset 2,300,000 and returns false, which makes the
        // server give up the connection.
        response.set_content_provider(bytes.size() * 2, "application/octet-stream",
                                      [bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset >= bytes.size() / 2)
                                              return false;
                                          return sink.write(bytes.data(), bytes.size() / 2);
                                      });
    };
}

// A body that never ends, made as it is sent, with or without a declared length.
Handler serve_endless(std::optional<std::uint64_t> declared)
{
    return [declared](httplib::Response& response) {
        // One shared 64 KiB block serves the whole stream, however often the provider is copied.
        // The server lives in the process whose peak memory a test measures, so a body built in
        // full would spoil that figure.
        auto block = std::make_shared<std::string>(65536, 'e');
        // write() returns false once the client has hung up. Passing that on is what ends the
        // stream.
        auto provide = [block](httplib::DataSink& sink) { return sink.write(block->data(), block->size()); };
        if (declared)
            response.set_content_provider(*declared, "application/octet-stream",
                                          [provide](std::size_t, std::size_t, httplib::DataSink& sink) { return provide(sink); });
        else
            response.set_chunked_content_provider("application/octet-stream",
                                                  [provide](std::size_t, httplib::DataSink& sink) { return provide(sink); });
    };
}

// Sends a body along with the status, so a test can tell that the text of an error answer is not
// taken for download data.
Handler answer(int status)
{
    return [status](httplib::Response& response) {
        response.status = status;
        response.set_content("no archive here", "text/plain");
    };
}

// The raw text is kept beside the parsed payload because parsing loses the order of the keys, and
// some tests compare the exact JSON.
struct Sent {
    std::string event;
    nlohmann::json payload;
    std::string text;
};

class InstallTest : public ::testing::Test {
protected:
    // Runs before each test, so every test has its own home, mirrors and event list. The home
    // starts without a .vizidiz folder.
    void SetUp() override
    {
        fs::create_directories(home());
        // A shell script under the Windows name, so the installed "g++.exe" can really be run on
        // Linux and asked for its version.
        write_fake_compiler(dir.path() / "pack" / "mingw64" / "bin" / "g++.exe", "g++ (MinGW-W64 test) 13.1.0");
        // Incompressible padding makes the archive large enough for several progress events.
        std::mt19937 random(7);
        // With a step of 2,000,000 bytes, 4,500,000 bytes of padding allow three events: the first
        // chunk, one past 2,000,000 and one past 4,000,000. The fixed seed gives the same padding
        // in every run.
        std::string padding(4'500'000, '\0');
        for (auto& c : padding)
            c = static_cast<char>(random());
        write_file(dir.path() / "pack" / "mingw64" / "lib" / "padding.bin", padding);
        // Packed from the parent of mingw64, so the entry names begin with "mingw64/" and land
        // where installed() looks.
        pack_7z(dir.path() / "pack", dir.path() / "good.7z", Filter::Bcj2);
        good_archive = read_file(dir.path() / "good.7z");
        good_digest = sha256sum(dir.path() / "good.7z");
    }

    fs::path home() const { return dir.path() / "home"; }
    fs::path data() const { return home() / ".vizidiz"; }
    fs::path archive_path() const { return data() / std::string(k_toolchain_archive_name); }
    fs::path installed() const { return data() / "mingw64" / "bin" / "g++.exe"; }
    // The full address of the archive on a mirror, as the error messages quote it.
    std::string url(const std::string& mirror) const { return mirrors.base(mirror) + std::string(k_toolchain_archive_name); }

    // The mirrors are tried in the order listed. The emit callback holds a pointer to the fixture,
    // so the options must not outlive the test.
    InstallOptions options(std::string digest)
    {
        return {
            .home = home(),
            .mirrors = {mirrors.base("m1"), mirrors.base("m2")},
            .expected_digest = std::move(digest),
            .emit = [this](std::string_view event, std::string payload) {
                // A payload that is not valid JSON makes parse() throw, which fails the test.
                sent.push_back({std::string(event), nlohmann::json::parse(payload), payload});
            },
        };
    }
    Result<ToolchainInfo> install(std::string digest) { return install_toolchain(options(std::move(digest))); }

    // A failed assertion leaves only this helper: the test is marked as failed but carries on
    // after the call.
    void save_compiler_path(const std::string& compiler)
    {
        AppSettings settings = default_settings();
        settings.compilerPath = compiler;
        auto saved = save_settings(home(), settings);
        ASSERT_TRUE(saved) << saved.error();
    }

    // Filters by phase and keeps the order of arrival. The size of the result is also the index in
    // `sent` where the verify event is expected.
    std::vector<Sent> downloads() const
    {
        std::vector<Sent> out;
        for (const auto& s : sent)
            if (s.payload["phase"] == "download")
                out.push_back(s);
        return out;
    }

    // The download events of one mirror: the first chunk, then at least 2,000,000 bytes apart.
    void expect_download_events(const std::vector<Sent>& events, const nlohmann::json& total) const
    {
        // Stops here on an empty list. `total` is the declared length as a number, or null when
        // the mirror declared none.
        ASSERT_FALSE(events.empty());
        std::uint64_t last = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].event, k_toolchain_progress_event);
            EXPECT_EQ(events[i].payload["total"], total);
            std::uint64_t downloaded = events[i].payload["downloaded"];
            EXPECT_GT(downloaded, 0u);
            if (i > 0) {
                // Holds from the second event on; the first one reports whatever the first chunk
                // brought.
                EXPECT_GE(downloaded, last + k_progress_step);
            }
            last = downloaded;
        }
        EXPECT_LE(last, good_archive.size());
        EXPECT_GE(events.size(), 2u);
        // The first chunk plus one event for each full step: an archive of 4,600,000 bytes gives
        // at most 1 + 2 = 3.
        EXPECT_LE(events.size(), 1 + good_archive.size() / k_progress_step);
    }

    // `from` is the number of download events. Finding exactly two more events, at the end, shows
    // that the downloads all came before them and that nothing followed the extract event.
    void expect_verify_then_extract(std::size_t from) const
    {
        ASSERT_EQ(sent.size(), from + 2);
        EXPECT_EQ(sent[from].text, R"({"phase":"verify","downloaded":0,"total":null})");
        EXPECT_EQ(sent[from + 1].text, R"({"phase":"extract","downloaded":0,"total":null})");
    }

    // Declared first and so destroyed last: the mirrors stop serving before the folder is removed.
    TempDir dir;
    Mirrors mirrors;
    std::string good_archive;
    std::string good_digest;
    std::vector<Sent> sent;
};

TEST_F(InstallTest, mirror_one_missing_then_mirror_two_delivers)
{
    mirrors.on("m1", answer(404));
    mirrors.on("m2", serve(good_archive));

    auto info = install(good_digest);

    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(*info, (ToolchainInfo{"appdata", installed().string(), "g++ (MinGW-W64 test) 13.1.0"}));
    // Exactly one request to each mirror: a 404 is not tried again.
    EXPECT_EQ(mirrors.hits("m1"), std::vector<std::string>{std::string(k_toolchain_archive_name)});
    EXPECT_EQ(mirrors.hits("m2"), std::vector<std::string>{std::string(k_toolchain_archive_name)});
    // All download events carry the good archive's size as total, so the 404 of the first mirror
    // produced none.
    expect_download_events(downloads(), good_archive.size());
    expect_verify_then_extract(downloads().size());
    EXPECT_FALSE(fs::exists(archive_path()));
    // No settings file existed before, so the install itself put the new path there.
    EXPECT_EQ(load_settings(home()).compilerPath, installed().string());
}

TEST_F(InstallTest, a_body_without_declared_length_reports_no_total)
{
    mirrors.on("m1", serve_chunked(good_archive));
    auto info = install(good_digest);
    ASSERT_TRUE(info) << info.error();
    expect_download_events(downloads(), nullptr);
    expect_verify_then_extract(downloads().size());
    EXPECT_TRUE(mirrors.hits("m2").empty());
}

TEST_F(InstallTest, a_body_cut_short_is_dropped_and_the_next_mirror_counts_from_zero)
{
    mirrors.on("m1", serve_truncated(good_archive));
    mirrors.on("m2", serve(good_archive));
    auto info = install(good_digest);
    ASSERT_TRUE(info) << info.error();
    auto events = downloads();
    // Mirror 1's events declare twice the size; mirror 2's start again at its first chunk.
    auto second = std::find_if(events.begin(), events.end(),
                               [&](const Sent& s) { return s.payload["total"] == good_archive.size(); });
    // Mirror 1 must have reported something before it broke off, or there would be no count to
    // start again from.
    ASSERT_NE(second, events.begin());
    ASSERT_NE(second, events.end());
    EXPECT_EQ(events.front().payload["total"], good_archive.size() * 2);
    expect_download_events({second, events.end()}, good_archive.size());
    // Mirror 1 sent over 2,000,000 bytes. A counter carried over from it would already stand
    // beyond one step here.
    EXPECT_LT((*second).payload["downloaded"].get<std::uint64_t>(), k_progress_step);
}

TEST_F(InstallTest, bodies_cut_short_on_both_mirrors_name_the_last_read_error)
{
    mirrors.on("m1", serve_truncated(good_archive));
    mirrors.on("m2", serve_truncated(good_archive));
    auto info = install(good_digest);
    EXPECT_EQ(info, fail("所有下载源均失败。最后一个错误: " + url("m2") + ": request or response body error"));
    EXPECT_FALSE(fs::exists(archive_path()));
    EXPECT_FALSE(downloads().empty());
    // Only download events were sent: a body cut short never reaches the digest check.
    EXPECT_EQ(downloads().size(), sent.size());
}

TEST_F(InstallTest, a_chunk_that_cannot_be_written_drops_the_mirror)
{
    fs::create_directories(data());
    // /dev/full can be opened but refuses every write with "No space left on device", which gives
    // a full disk without filling one.
    fs::create_symlink("/dev/full", archive_path());
    mirrors.on("m1", serve(good_archive));
    // The emit callback is empty here, so the install must also work when nobody listens for
    // progress.
    auto info = install_toolchain({.home = home(), .mirrors = {mirrors.base("m1")}, .expected_digest = good_digest,
                                   .emit = {}});
    EXPECT_EQ(info, fail("所有下载源均失败。最后一个错误: 写入失败: No space left on device (os error 28)"));
    // symlink_status looks at the link itself. A plain exists() would follow it to /dev/full and
    // report true even after a dangling or wrong cleanup of the link's target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(archive_path())));
}

// An endless body with its declared length; nullopt means chunked transfer without one.
struct GreedyMirror {
    const char* name;
    std::optional<std::uint64_t> declared;
};

// GoogleTest picks this up by argument type and shows the case name in its messages instead of a
// dump of the bytes.
void PrintTo(const GreedyMirror& c, std::ostream* os) { *os << c.name; }

class GreedyMirrorTest : public InstallTest, public testing::WithParamInterface<GreedyMirror> {};

TEST_P(GreedyMirrorTest, is_cut_off_at_the_ceiling_and_the_next_mirror_delivers)
{
    // Twice the good archive leaves room for mirror 2's body, while an endless one must run into
    // it.
    const std::uint64_t ceiling = 2 * good_archive.size();
    mirrors.on("m1", serve_endless(GetParam().declared));
    mirrors.on("m2", serve(good_archive));
    auto chosen = options(good_digest);
    chosen.max_archive_bytes = ceiling;

    auto info = install_toolchain(chosen);

    ASSERT_TRUE(info) << info.error();
    auto events = downloads();
    auto second = std::find_if(events.begin(), events.end(),
                               [&](const Sent& s) { return s.payload["total"] == good_archive.size(); });
    ASSERT_NE(second, events.end());
    // A declared length beyond the ceiling is refused before a byte is written.
    EXPECT_EQ(second == events.begin(), GetParam().declared.has_value());
    for (auto it = events.begin(); it != second; ++it) {
        EXPECT_EQ(it->payload["total"], nullptr);
        EXPECT_LE(it->payload["downloaded"].get<std::uint64_t>(), ceiling);
    }
    expect_download_events({second, events.end()}, good_archive.size());
    EXPECT_EQ(mirrors.hits("m2").size(), 1u);
}

// 1ull << 40 is 1,099,511,627,776 bytes, far above the ceiling of some 9 MB used here. The case
// names become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(InstallTest, GreedyMirrorTest,
    testing::Values(GreedyMirror{"endless_without_a_length", std::nullopt},
                    GreedyMirror{"declaring_a_terabyte", 1ull << 40}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallTest, an_endless_mirror_costs_no_more_disk_or_memory_than_the_archive_may)
{
    mirrors.on("m1", serve_endless(std::nullopt));
    auto chosen = options(good_digest);
    chosen.mirrors = {mirrors.base("m1")};
    // The peak never falls, so what SetUp used is already in this figure and only growth during
    // the install is counted.
    const long memory_before = peak_memory_kib();

    auto info = install_toolchain(chosen);

    EXPECT_EQ(info, fail("所有下载源均失败。最后一个错误: " + url("m1") + ": request or response body error"));
    ASSERT_FALSE(downloads().empty());
    EXPECT_LE(downloads().back().payload["downloaded"].get<std::uint64_t>(), k_max_archive_bytes);
    // With steps of 2,000,000 and chunks of up to 65,536 bytes, the last event lies less than
    // 2,065,536 bytes below the ceiling. Giving up much earlier would fail here.
    EXPECT_GT(downloads().back().payload["downloaded"].get<std::uint64_t>(), k_max_archive_bytes - k_progress_step - 65536);
    // The limit is 64 MiB, or 67,108,864 bytes. The ceiling is over 100,000,000 bytes, so a body
    // gathered in memory would not fit under it.
    EXPECT_LT(peak_memory_kib() - memory_before, 64 * 1024);
    // The partly written archive is gone too.
    EXPECT_EQ(top_level(data()), std::vector<std::string>{});
}

// `total` is the length declared in `first`. It is empty when the mirror sends nothing and so
// causes no progress event.
struct StallingMirror {
    const char* name;
    std::string first; // what it sends before it falls silent
    std::optional<std::uint64_t> total;
};

void PrintTo(const StallingMirror& c, std::ostream* os) { *os << c.name; }

class StallingMirrorTest : public InstallTest, public testing::WithParamInterface<StallingMirror> {};

TEST_P(StallingMirrorTest, is_given_up_after_the_stall_time_for_the_next)
{
    HoldingServer silent(GetParam().first);
    mirrors.on("m2", serve(good_archive));
    auto chosen = options(good_digest);
    chosen.mirrors = {silent.url("/m1/"), mirrors.base("m2")};
    // Replaces the default of a minute to keep the test short. The 30 seconds allowed below lie
    // between the two, so an install that ignored this setting would be noticed.
    chosen.stall_timeout = std::chrono::seconds(2);
    const auto started = std::chrono::steady_clock::now();

    auto info = install_toolchain(chosen);

    ASSERT_TRUE(info) << info.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    // One connection only: a mirror that stalled is not asked a second time.
    EXPECT_EQ(silent.taken(), 1u);
    auto events = downloads();
    ASSERT_FALSE(events.empty());
    // The mirror that sent 1000 bytes caused one event of its own. It is checked and taken out, so
    // that the rest are mirror 2's events alone.
    if (GetParam().total) {
        EXPECT_EQ(events.front().text, fmt::format(R"({{"phase":"download","downloaded":1000,"total":{}}})", *GetParam().total));
        events.erase(events.begin());
    }
    expect_download_events(events, good_archive.size());
    EXPECT_EQ(mirrors.hits("m2").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(InstallTest, StallingMirrorTest,
    testing::Values(StallingMirror{"never_answering", "", std::nullopt},
                    StallingMirror{"silent_after_a_thousand_bytes",
                                   "HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\n" + std::string(1000, 's'), 5'000'000}),
    [](const auto& info) { return std::string(info.param.name); });

// A byte every tenth of a second is no download: given up as a silent mirror is.
TEST_F(InstallTest, a_mirror_that_trickles_is_given_up_for_the_next)
{
    // At ten bytes a second the declared 5,000,000 would take 500,000 seconds. A time limit that
    // started afresh with each byte would never give this mirror up.
    HoldingServer trickling("HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\n", std::chrono::milliseconds(100));
    mirrors.on("m2", serve(good_archive));
    auto chosen = options(good_digest);
    chosen.mirrors = {trickling.url("/m1/"), mirrors.base("m2")};
    chosen.stall_timeout = std::chrono::seconds(2);
    const auto started = std::chrono::steady_clock::now();

    auto info = install_toolchain(chosen);

    ASSERT_TRUE(info) << info.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(trickling.taken(), 1u);
    EXPECT_EQ(mirrors.hits("m2").size(), 1u);
}

TEST_F(InstallTest, mirrors_that_all_stall_name_the_last_and_leave_nothing)
{
    // One server plays both mirrors, told apart only by path, so it must be reached twice.
    HoldingServer silent("HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\npart");
    auto chosen = options(good_digest);
    chosen.mirrors = {silent.url("/m1/"), silent.url("/m2/")};
    chosen.stall_timeout = std::chrono::seconds(2);

    auto info = install_toolchain(chosen);

    const std::string last = silent.url("/m2/") + std::string(k_toolchain_archive_name);
    // A stall is reported as a failed request even though the headers and four bytes of the body
    // had arrived. A body cut short gives the body error instead.
    EXPECT_EQ(info, fail("所有下载源均失败。最后一个错误: " + last + ": error sending request for url (" + last + ")"));
    EXPECT_EQ(silent.taken(), 2u);
    EXPECT_EQ(top_level(data()), std::vector<std::string>{});
}

TEST(InstallDefaults, a_mirror_gets_a_minute_of_silence_and_twice_the_archive_size_at_most)
{
    const InstallOptions defaults;
    EXPECT_EQ(defaults.stall_timeout, std::chrono::seconds(60));
    EXPECT_EQ(defaults.max_archive_bytes, k_max_archive_bytes);
    // The archive is about 69 MB.
    EXPECT_GT(k_max_archive_bytes, 100'000'000u);
    // Twice 69 MB is about 138 MB, which fits under this bound.
    EXPECT_LT(k_max_archive_bytes, 140'000'000u);
}

TEST_F(InstallTest, an_upper_case_digest_is_accepted)
{
    mirrors.on("m1", serve(good_archive));
    std::string upper = good_digest;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto info = install(upper);
    ASSERT_TRUE(info) << info.error();
}

TEST_F(InstallTest, both_mirrors_failing_names_the_last_one)
{
    mirrors.on("m1", answer(404));
    mirrors.on("m2", answer(500));
    auto info = install(good_digest);
    ASSERT_FALSE(info);
    // Only the last mirror is named; the 404 of the first does not appear.
    EXPECT_EQ(info.error(), "所有下载源均失败。最后一个错误: " + url("m2") + ": HTTP status server error (500 Internal Server Error) for url (" + url("m2") + ")");
    // Both answers had a body, yet neither was counted as download progress.
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(fs::exists(archive_path()));
}

TEST_F(InstallTest, an_unreachable_mirror_is_skipped)
{
    // A port that was just free: nothing listens there.
    int port = closed_port();
    const std::string dead = "http://127.0.0.1:" + std::to_string(port) + "/m0/";
    auto info = install_toolchain({.home = home(), .mirrors = {dead}, .expected_digest = good_digest, .emit = {}});
    ASSERT_FALSE(info);
    const std::string dead_url = dead + std::string(k_toolchain_archive_name);
    EXPECT_EQ(info.error(), "所有下载源均失败。最后一个错误: " + dead_url + ": error sending request for url (" + dead_url + ")");

    // With an empty list there is no mirror to blame, so a fixed text takes the place of the last
    // error.
    auto none = install_toolchain({.home = home(), .mirrors = {}, .expected_digest = good_digest, .emit = {}});
    EXPECT_EQ(none, fail("所有下载源均失败。最后一个错误: no mirror attempted"));
}

TEST_F(InstallTest, a_digest_mismatch_deletes_the_archive)
{
    // Saved beforehand to show at the end that a failed install leaves the chosen compiler alone.
    save_compiler_path("g++");
    mirrors.on("m1", serve(good_archive));
    std::string wrong = good_digest;
    // Changes one digit so that the digest stays well-formed and is sure to differ: 'a' becomes
    // 'b', anything else becomes 'a'.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    auto info = install(wrong);
    EXPECT_EQ(info, fail("下载文件校验失败（sha256 不匹配），已删除。请重试或手动配置编译器。"));
    EXPECT_FALSE(fs::exists(archive_path()));
    EXPECT_FALSE(fs::exists(data() / "mingw64"));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().text, R"({"phase":"verify","downloaded":0,"total":null})");
    EXPECT_EQ(load_settings(home()).compilerPath, "g++");

    // The first 63 of the 64 digits are right, so comparing only a prefix would wrongly accept
    // this.
    EXPECT_FALSE(install(good_digest.substr(0, 63)));
}

TEST_F(InstallTest, an_archive_that_cannot_be_unpacked_is_kept)
{
    const std::string garbage(100000, 'g');
    write_file(dir.path() / "garbage", garbage);
    mirrors.on("m1", serve(garbage));
    // The digest is the true one of the garbage, so the check passes and the failure comes from
    // unpacking.
    auto info = install(sha256sum(dir.path() / "garbage"));
    ASSERT_FALSE(info);
    EXPECT_TRUE(info.error().starts_with("解压失败: ")) << info.error();
    // Unlike after a digest mismatch, the archive stays, byte for byte as it was served.
    EXPECT_EQ(read_file(archive_path()), garbage);
    expect_verify_then_extract(downloads().size());
}

TEST_F(InstallTest, an_archive_without_the_compiler)
{
    write_file(dir.path() / "other" / "mingw64" / "bin" / "gcc.exe", "not it");
    pack_7z(dir.path() / "other", dir.path() / "other.7z", Filter::None);
    mirrors.on("m1", serve(read_file(dir.path() / "other.7z")));
    auto info = install(sha256sum(dir.path() / "other.7z"));
    EXPECT_EQ(info, fail("解压完成但未找到 mingw64/bin/g++.exe"));
    // Unpacking itself succeeded, so the archive is deleted and the unpacked folder stays,
    // although the compiler is missing.
    EXPECT_FALSE(fs::exists(archive_path()));
    EXPECT_TRUE(fs::exists(data() / "mingw64" / "bin" / "gcc.exe"));
}

// The script prints its version line whatever it is asked. The execute bits in the mode are needed
// for it to run once unpacked.
const CraftedEntry k_packed_compiler{.name = "mingw64/bin/g++.exe",
                                     .content = "#!/bin/sh\necho 'g++ (packed) 13.1.0'\n", .mode = 0755};

// The entries to pack, the limits to unpack them under, and the complete error text expected.
struct BrokenArchive {
    const char* name;
    std::vector<CraftedEntry> entries;
    ExtractLimits limits;
    std::string error;
};

void PrintTo(const BrokenArchive& c, std::ostream* os) { *os << c.name; }

class BrokenArchiveTest : public InstallTest, public testing::WithParamInterface<BrokenArchive> {};

TEST_P(BrokenArchiveTest, fails_part_way_and_leaves_no_toolchain)
{
    const auto& c = GetParam();
    craft_7z(dir.path() / "broken.7z", c.entries);
    const std::string served = read_file(dir.path() / "broken.7z");
    mirrors.on("m1", serve(served));
    auto chosen = options(sha256sum(dir.path() / "broken.7z"));
    chosen.extract_limits = c.limits;

    EXPECT_EQ(install_toolchain(chosen), fail(c.error));
    // Only the archive remains: neither a mingw64 folder nor a half-filled one under another name,
    // although each case begins with a good compiler entry.
    EXPECT_EQ(top_level(data()), std::vector<std::string>{std::string(k_toolchain_archive_name)});
    EXPECT_EQ(read_file(archive_path()), served);
}

// The compiler comes first, followed by `count` files of `size` bytes, so the archive holds count
// + 1 entries.
std::vector<CraftedEntry> compiler_and_files(int count, std::size_t size)
{
    std::vector<CraftedEntry> entries{k_packed_compiler};
    for (int i = 0; i < count; ++i)
        entries.push_back({.name = fmt::format("mingw64/lib/part{}.bin", i), .content = std::string(size, 'p')});
    return entries;
}

// Of the two byte limit cases, one has a single file of 300,000 bytes; the other has five of
// 30,000, which pass 100,000 only as a sum of 150,000. The entry limit case holds 21 entries where
// 10 are allowed.
INSTANTIATE_TEST_SUITE_P(InstallTest, BrokenArchiveTest,
    testing::Values(
        BrokenArchive{"a_later_entry_leaving_the_folder",
            {k_packed_compiler, {.name = "mingw64/lib/ok.a", .content = "ok"}, {.name = "../escaped.txt", .content = "evil"}},
            {}, "解压失败: entry leaves the destination folder: ../escaped.txt"},
        BrokenArchive{"one_entry_beyond_the_byte_limit", compiler_and_files(1, 300'000),
            {.max_bytes = 100'000}, "解压失败: archive unpacks to more than 100000 bytes"},
        BrokenArchive{"entries_together_beyond_the_byte_limit", compiler_and_files(5, 30'000),
            {.max_bytes = 100'000}, "解压失败: archive unpacks to more than 100000 bytes"},
        BrokenArchive{"more_entries_than_allowed", compiler_and_files(20, 10),
            {.max_entries = 10}, "解压失败: archive holds more than 10 entries"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallTest, a_folder_left_without_a_compiler_is_replaced_whole)
{
    // The folder exists but has no g++.exe, so it does not count as installed and the download
    // goes ahead.
    write_file(data() / "mingw64" / "lib" / "stale.a", "from before");
    mirrors.on("m1", serve(good_archive));
    auto info = install(good_digest);
    ASSERT_TRUE(info) << info.error();
    // stale.a is gone, which shows that the old folder was replaced and not merged with the new
    // one.
    EXPECT_EQ(tree(data() / "mingw64"), (std::vector<std::string>{"bin/g++.exe", "lib/padding.bin"}));
    // Nothing of the unpacking stays behind beside it.
    for (const auto& name : top_level(data()))
        EXPECT_FALSE(name.starts_with(".")) << name;
}

TEST_F(InstallTest, a_path_escaping_archive_writes_nothing_outside)
{
    // The compiler entry is valid, so only the second name can make the install fail.
    craft_7z(dir.path() / "evil.7z", {{.name = "mingw64/bin/g++.exe", .content = "#!/bin/sh\necho evil\n"},
                                      {.name = "../../escaped.txt", .content = "evil"}});
    mirrors.on("m1", serve(read_file(dir.path() / "evil.7z")));
    auto info = install(sha256sum(dir.path() / "evil.7z"));
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), "解压失败: entry leaves the destination folder: ../../escaped.txt");
    // Two levels up from .vizidiz is the test folder; two levels up from a folder inside .vizidiz
    // is the home. Both are checked, so it does not matter from which of them the name would be
    // resolved.
    EXPECT_FALSE(fs::exists(dir.path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(home() / "escaped.txt"));
}

TEST_F(InstallTest, a_folder_in_place_of_the_archive_stops_at_once)
{
    fs::create_directories(archive_path());
    mirrors.on("m1", serve(good_archive));
    mirrors.on("m2", serve(good_archive));
    auto info = install(good_digest);
    // A local path that cannot be opened would fail for any mirror, so the install ends here and
    // does not go on to the next.
    EXPECT_EQ(info, fail("无法写入 " + archive_path().string() + ": Is a directory (os error 21)"));
    // The request comes before the file is opened, which is why mirror 1 was asked once although
    // nothing was stored.
    EXPECT_EQ(mirrors.hits("m1").size(), 1u);
    EXPECT_TRUE(mirrors.hits("m2").empty());
    EXPECT_TRUE(sent.empty());
}

TEST_F(InstallTest, an_installed_compiler_answers_without_any_request)
{
    // Placed where an install would put it, so the install finds it and returns its version.
    write_fake_compiler(installed(), "g++ (already) 13.1.0");
    mirrors.on("m1", serve(good_archive));
    auto info = install(good_digest);
    EXPECT_EQ(info, (ToolchainInfo{"appdata", installed().string(), "g++ (already) 13.1.0"}));
    EXPECT_TRUE(mirrors.hits("m1").empty());
    EXPECT_TRUE(mirrors.hits("m2").empty());
    EXPECT_TRUE(sent.empty());
    // The settings were not even read, so no defaults were written.
    EXPECT_FALSE(fs::exists(data() / "settings.json"));
}

TEST_F(InstallTest, a_chosen_compiler_path_is_kept)
{
    // Another path, other letter case and a trailing space are all kept as a choice: the setting
    // is neither trimmed nor compared without regard to case.
    for (const std::string& chosen : {std::string("/opt/gcc/bin/g++"), std::string("G++"), std::string("g++ ")}) {
        // Removes the compiler of the previous round. Otherwise it would answer at once and the
        // settings step would not be tried.
        fs::remove_all(data());
        save_compiler_path(chosen);
        mirrors.on("m1", serve(good_archive));
        auto info = install(good_digest);
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->gppPath, installed().string());
        EXPECT_EQ(load_settings(home()).compilerPath, chosen);
    }
}

TEST_F(InstallTest, missing_settings_get_the_new_compiler)
{
    mirrors.on("m1", serve(good_archive));
    auto info = install(good_digest);
    ASSERT_TRUE(info) << info.error();
    AppSettings expected = default_settings();
    expected.compilerPath = installed().string();
    AppSettings got = load_settings(home());
    // Copies the field across so that the comparison below covers every setting but this one.
    got.aiApiKey = expected.aiApiKey;
    EXPECT_EQ(got, expected);
}

// A compiler built for another system: the Windows build of the archive on Linux.
struct ForeignCompiler {
    const char* name;
    CraftedEntry entry;
    const char* system_text;
};

void PrintTo(const ForeignCompiler& c, std::ostream* os) { *os << c.name; }

// Each case is a file the system refuses to start, so unpacking succeeds and the version check is
// what fails.
class ForeignCompilerTest : public InstallTest, public testing::WithParamInterface<ForeignCompiler> {};

TEST_P(ForeignCompilerTest, fails_and_leaves_the_settings_for_the_system_compiler)
{
    const auto& c = GetParam();
    save_compiler_path("g++");
    // Compared as raw text later, so even rewriting the file with equal values in another layout
    // would be noticed.
    const auto settings_before = read_file(data() / "settings.json");
    craft_7z(dir.path() / "foreign.7z", {c.entry, {.name = "mingw64/lib/libstdc++-6.dll", .content = "MZ"}});
    mirrors.on("m1", serve(read_file(dir.path() / "foreign.7z")));

    const auto expected = fail(std::string("解压完成但编译器无法在本机运行: ") + c.system_text);
    EXPECT_EQ(install(sha256sum(dir.path() / "foreign.7z")), expected);
    EXPECT_EQ(read_file(data() / "settings.json"), settings_before);
    // The files stay installed although the install reports failure. The second call below
    // therefore finds them and needs no download.
    EXPECT_TRUE(fs::is_regular_file(installed()));
    EXPECT_TRUE(fs::exists(data() / "mingw64" / "lib" / "libstdc++-6.dll"));
    EXPECT_FALSE(fs::exists(archive_path()));

    // Pressing install again answers the same at once, without a download.
    EXPECT_EQ(install(good_digest), expected);
    // Still the one request of the first install.
    EXPECT_EQ(mirrors.hits("m1").size(), 1u);

    // Detection passes the installed one over and finds the system's compiler.
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // This folder becomes the whole PATH for the detection, so a g++ of the machine running the
    // test cannot be found. The old value is put back before the checks.
    write_fake_compiler(dir.path() / "search" / "g++", "g++ (Debian 12.2.0-14) 12.2.0");
    ::setenv("PATH", (dir.path() / "search").c_str(), 1);
    auto found = detect_toolchain({.home = home(), .exe_dir = dir.path() / "no-exe-here"});
    ::setenv("PATH", saved_path.c_str(), 1);
    // A compiler found through PATH is reported by its bare name, not by its full location.
    EXPECT_EQ(found, (ToolchainInfo{"system", "g++", "g++ (Debian 12.2.0-14) 12.2.0"}));
    EXPECT_EQ(load_settings(home()).compilerPath, "g++");
}

// Just enough of a Windows program for the file to be neither an ELF binary nor a script, which
// Linux answers with "Exec format error".
std::string windows_executable()
{
    std::string bytes = "MZ\x90";
    bytes.resize(4096, '\0');
    // The length is given because a string built from the bare literal would end at its first zero
    // byte.
    bytes.replace(0x80, 4, std::string("PE\0\0", 4));
    return bytes;
}

// Both cases hold the same bytes and differ only in the mode. Without the execute bits the system
// refuses on permission before it looks at the format.
INSTANTIATE_TEST_SUITE_P(InstallTest, ForeignCompilerTest,
    testing::Values(
        ForeignCompiler{"windows_executable",
            {.name = "mingw64/bin/g++.exe", .content = windows_executable(), .mode = 0755},
            "Exec format error (os error 8)"},
        ForeignCompiler{"without_execute_permission",
            {.name = "mingw64/bin/g++.exe", .content = windows_executable(), .mode = 0644},
            "Permission denied (os error 13)"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Throws for an unknown name, so a command dropped from the table fails the test with that name in
// the message.
const CommandRow& routed(std::string_view name)
{
    for (const auto& row : command_table())
        if (row.name == name)
            return row;
    throw std::runtime_error("not routed: " + std::string(name));
}

TEST_F(InstallTest, both_commands_are_routed_as_tasks_with_progress_through_the_window)
{
    mirrors.on("m1", serve(good_archive));
    // Filled by the emit callback of the environment, which captures it by reference, so it is
    // declared before `env`.
    std::vector<std::pair<std::string, std::string>> window;
    CommandEnv env{
        .home = home(),
        .exe_dir = dir.path() / "no-exe-here",
        .temp_dir = dir.path(),
        .endpoints = {.judge_origin = "http://127.0.0.1:1",
                      .toolchain_mirrors = {mirrors.base("m1")},
                      .toolchain_digest = good_digest},
        .emit = [&window](std::string_view event, std::string payload) { window.emplace_back(event, payload); },
    };
    const auto& install_row = routed("install_toolchain");
    const auto& detect_row = routed("detect_toolchain");
    EXPECT_EQ(install_row.runs, Runs::Task);
    EXPECT_EQ(detect_row.runs, Runs::Task);

    // Calls the row's body directly on the test thread, so the events are all in `window` when it
    // returns.
    auto reply = install_row.body({.name = "install_toolchain", .args = nlohmann::json::object()}, env);
    // The reply is compared as text, which also fixes the names and the order of its keys.
    const std::string expected = R"({"variant":"appdata","gppPath":")" + installed().string()
        + R"(","version":"g++ (MinGW-W64 test) 13.1.0"})";
    EXPECT_EQ(reply, expected);
    // At least one download event, then verify and extract.
    ASSERT_GE(window.size(), 3u);
    for (const auto& [event, payload] : window)
        EXPECT_EQ(event, "veltrin://toolchain-progress");
    EXPECT_TRUE(window.front().second.starts_with(R"({"phase":"download","downloaded":)")) << window.front().second;
    EXPECT_TRUE(window.front().second.ends_with(",\"total\":" + std::to_string(good_archive.size()) + "}"));

    // Detection now finds the compiler just installed and must describe it in exactly the words of
    // the install.
    EXPECT_EQ(detect_row.body({.name = "detect_toolchain", .args = nlohmann::json::object()}, env), expected);
}

} // namespace
