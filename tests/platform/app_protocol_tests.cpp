/*
 * Checks how a request path becomes a stored asset with its bytes and content type. Fixture
 * compresses content with Brotli and fills an AssetTable whose spans point into strings the
 * fixture owns. answer_asset_request works from the requested path through fallbacks to the index
 * page, while lookup_asset reports a miss without falling back to that page. The logging test
 * hands in a real Logger and reads its file back; the other tests pass null.
 */
#include <fstream>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "platform/app_protocol.hpp"

namespace {

// The buffer starts at Brotli's worst-case size plus 16 bytes. The encoder takes size as the
// capacity and overwrites it with the count written, which then trims the string.
std::string compress(const std::string& bytes)
{
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
        reinterpret_cast<const uint8_t*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// A small table; the stored bytes live as long as the fixture.
struct Fixture {
    // Spans in table point at these strings, so a copied Fixture would still refer to the
    // original's bytes.
    std::vector<std::string> stored;
    AssetTable table;
    void add(const std::string& key, const std::string& raw) { add_stored(key, compress(raw)); }
    // Stores the bytes exactly as given, which lets a test plant an entry that is not valid
    // Brotli.
    void add_stored(const std::string& key, std::string bytes)
    {
        stored.push_back(std::move(bytes));
        // The span must come from the element in the vector, since bytes has been moved from by
        // now.
        auto& s = stored.back();
        table.files[key] = std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    }
    // Growth would move the strings, and short ones keep their characters inside the object, so
    // earlier spans would dangle. A test may therefore add at most 16 entries.
    Fixture() { stored.reserve(16); }
};

const std::string k_index = "<!doctype html><html lang=\"en\"><head></head><body><div id=\"root\"></div></body></html>";

// A file that cannot be opened reads as an empty string, so a search in it finds nothing.
std::string log_text(const Logger& log)
{
    std::ifstream in(log.file_path());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(app_protocol, lookup_chain)
{
    Fixture f;
    f.add("/index.html", k_index);
    f.add("/assets/index-abc.js", "console.log(1)");
    f.add("/about.html", "<p>about</p>");
    f.add("/docs/index.html", "<p>docs</p>");
    f.add("/caf\xC3\xA9.txt", "accent");
    struct Row {
        const char* path;
        const char* served;
    };
    // "/about" is found by adding .html, and "/docs" through the index.html in its folder.
    // "%C3%A9" decodes to the UTF-8 bytes of the stored key, but "%E9" alone is not valid UTF-8,
    // so that path matches nothing and gets the index page.
    const Row rows[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index.html/", "/index.html"},
        {"/assets/index-abc.js", "/assets/index-abc.js"},
        {"/assets/index-zzz.js", "/index.html"},
        {"/problems", "/index.html"},
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt"},
        {"/caf%E9.txt", "/index.html"},
    };
    for (auto& r : rows) {
        auto answer = answer_asset_request(f.table, r.path, nullptr);
        ASSERT_TRUE(answer) << r.path;
        EXPECT_EQ(answer->key, r.served) << r.path;
    }
    auto js = answer_asset_request(f.table, "/assets/index-abc.js", nullptr);
    EXPECT_EQ(js->bytes, "console.log(1)");
    EXPECT_EQ(js->content_type, "text/javascript");
    EXPECT_EQ(answer_asset_request(f.table, "/", nullptr)->content_type, "text/html");
}

TEST(app_protocol, fallback_lines_logged_at_debug)
{
    // The process id keeps parallel runs apart, and clearing the folder first stops lines from an
    // earlier run satisfying the searches.
    auto dir = std::filesystem::temp_directory_path() / ("veltrin-proto-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    auto log = Logger::open({.folder = dir, .file_name = "t.log", .max_file_size = 40000, .to_stdout = LogToStdout::No});
    ASSERT_TRUE(log);
    Fixture f;
    f.add("/index.html", k_index);
    ASSERT_TRUE(answer_asset_request(f.table, "/problems", log->get()));
    // The logger is still open here, so its lines must reach the file without waiting for it to
    // close.
    std::string text = log_text(**log);
    EXPECT_NE(text.find("[DEBUG] Asset `problems` not found; fallback to problems.html\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[DEBUG] Asset `problems` not found; fallback to problems/index.html\n"), std::string::npos);
    EXPECT_NE(text.find("[DEBUG] Asset `problems` not found; fallback to index.html\n"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(app_protocol, broken_entry_counts_as_missing)
{
    Fixture f;
    f.add("/index.html", k_index);
    f.add_stored("/assets/broken.js", "this is not brotli at all");
    EXPECT_FALSE(lookup_asset(f.table, "/assets/broken.js"));
    auto answer = answer_asset_request(f.table, "/assets/broken.js", nullptr);
    ASSERT_TRUE(answer);
    // The damaged entry is passed over like an absent one, so the request ends at the index page
    // instead of an error.
    EXPECT_EQ(answer->key, "/index.html");
    // Trailing bytes after a valid stream are a broken entry too.
    f.add_stored("/assets/tail.js", compress("x") + "junk");
    // The stream for "x" is complete in itself, so the lookup must also notice that input is left
    // over.
    EXPECT_FALSE(lookup_asset(f.table, "/assets/tail.js"));
}

TEST(app_protocol, missing_start_page_fails)
{
    Fixture f;
    f.add_stored("/index.html", "broken");
    for (auto* table : {&f.table}) {
        auto answer = answer_asset_request(*table, "/", nullptr);
        ASSERT_FALSE(answer);
        // The index page is the last fallback, so once it is unreadable nothing remains to serve,
        // and the error names it without the leading slash.
        EXPECT_EQ(answer.error(), "asset not found: index.html");
    }
    EXPECT_FALSE(answer_asset_request(AssetTable{}, "/anything", nullptr));
}

TEST(app_protocol, content_types)
{
    EXPECT_EQ(content_type_for("/a.css", ""), "text/css");
    EXPECT_EQ(content_type_for("/f.woff2", ""), "font/woff2");
    EXPECT_EQ(content_type_for("/favicon.svg", ""), "image/svg+xml");
    // Without an extension the content decides: a doctype gives HTML, while bytes 0x01 0x02 get
    // the general binary type.
    EXPECT_EQ(content_type_for("/noext", "<!DOCTYPE html><html>"), "text/html");
    EXPECT_EQ(content_type_for("/noext", "\x01\x02"), "application/octet-stream");
}

TEST(app_protocol, percent_decoding_is_lossy_utf8)
{
    EXPECT_EQ(percent_decode_lossy("a%20b"), "a b");
    EXPECT_EQ(percent_decode_lossy("%E4%BD%A0"), "\xE4\xBD\xA0");
    // 0xFF never occurs in UTF-8, so it turns into U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(percent_decode_lossy("%FF"), "\xEF\xBF\xBD");
    // "zz" is not hexadecimal and "%4" stops one digit short, so both stay as written.
    EXPECT_EQ(percent_decode_lossy("%zz%4"), "%zz%4");
}
