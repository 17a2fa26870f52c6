/*
 * Answers page requests from a table of brotli-compressed files. answer_asset_request turns the
 * request path into a table key and tries up to four keys in turn; for each one lookup_asset
 * decompresses the entry and content_type_for picks its type. An entry that is missing and one
 * that does not decompress look the same to the chain, so both move on to the next key.
 */
#include <brotli/decode.h>
#include <fmt/format.h>

#include "platform/app_protocol.hpp"
#include "records/hex_digit.hpp"
#include "records/utf8.hpp"

namespace {

constexpr std::string_view k_target = "veltrin_platform::protocol";

} // namespace

// Collects raw bytes first and reads them as UTF-8 only at the end, because one character can span
// several escapes: `%C3%A9` becomes two bytes and then one `é`.
std::string percent_decode_lossy(std::string_view text)
{
    std::string raw;
    raw.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text. A cut-off or malformed escape such as `%4` or
        // `%zz` is kept as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_digit_value(text[i + 1]);
            int lo = hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                raw += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        raw += text[i];
    }
    return decode_utf8_lossy(raw);
}

std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key)
{
    auto it = table.files.find(key);
    if (it == table.files.end())
        return std::nullopt;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return std::nullopt;
    std::string out;
    const uint8_t* next_in = it->second.data();
    size_t avail_in = it->second.size();
    BrotliDecoderResult result;
    // Each pass yields at most 65536 bytes, and the loop goes on while the decoder has more to
    // give. The whole entry is handed over at the start, so a request for more input means a
    // truncated stream; it ends the loop and fails the check below.
    do {
        uint8_t buffer[65536];
        uint8_t* next_out = buffer;
        size_t avail_out = sizeof buffer;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // Trailing bytes after the stream count as a broken entry as well.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0)
        return std::nullopt;
    return out;
}

std::string content_type_for(std::string_view key, std::string_view bytes)
{
    auto dot = key.rfind('.');
    auto slash = key.rfind('/');
    std::string ext;
    // A dot before the last slash belongs to a folder name: `/v1.2/readme` has no extension, while
    // `/a/X.JS` gives `js`.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        for (char c : key.substr(dot + 1))
            ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<std::string_view, std::string_view> k_types[] = {
        {"html", "text/html"}, {"htm", "text/html"}, {"js", "text/javascript"}, {"mjs", "text/javascript"},
        {"css", "text/css"}, {"json", "application/json"}, {"map", "application/json"}, {"svg", "image/svg+xml"},
        {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
        {"webp", "image/webp"}, {"ico", "image/x-icon"}, {"woff", "font/woff"}, {"woff2", "font/woff2"},
        {"ttf", "font/ttf"}, {"otf", "font/otf"}, {"wasm", "application/wasm"}, {"txt", "text/plain"},
    };
    for (auto& [e, type] : k_types)
        if (ext == e)
            return std::string(type);
    // Only a key whose extension is not in the table gets here, and the type is then guessed from
    // the first bytes. They are lowercased for the comparison, so the patterns must be in lower
    // case.
    std::string_view head = bytes.substr(0, 64);
    auto starts = [&](std::string_view p) {
        if (head.size() < p.size())
            return false;
        for (std::size_t i = 0; i < p.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(head[i])) != p[i])
                return false;
        return true;
    };
    if (starts("<!doctype html") || starts("<html"))
        return "text/html";
    if (starts("\x89png"))
        return "image/png";
    return "application/octet-stream";
}

Result<AssetResponse> answer_asset_request(const AssetTable& table, std::string_view request_path, Logger* log)
{
    std::string_view trimmed = request_path;
    // `/problems/` and `/problems` both end up as `problems`, since the leading slash goes as
    // well; `/` becomes empty and stands for index.html.
    if (trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    std::string path = percent_decode_lossy(trimmed);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);
    // Needed a second time because removing the leading slash can empty the path: `//` loses one
    // slash at each end.
    if (path.empty())
        path = "index.html";

    auto found = [&](std::string key) -> std::optional<AssetResponse> {
        auto bytes = lookup_asset(table, key);
        if (!bytes)
            return std::nullopt;
        std::string type = content_type_for(key, *bytes);
        // The lookup above has succeeded, so find can't miss here. Both this and the type must be
        // worked out before key is moved into the response.
        auto stored = table.files.find(key)->second;
        return AssetResponse{
            .key = std::move(key), .bytes = std::move(*bytes), .content_type = std::move(type), .stored = stored};
    };
    auto debug = [&](std::string text) {
        if (log)
            log->log(LogLevel::Debug, k_target, text);
    };

    // For `/problems` the keys tried are `/problems`, `/problems.html`, `/problems/index.html` and
    // `/index.html`. An error is left only when the start page itself can't be served.
    if (auto hit = found("/" + path))
        return *hit;
    debug(fmt::format("Asset `{}` not found; fallback to {}.html", path, path));
    if (auto hit = found("/" + path + ".html"))
        return *hit;
    debug(fmt::format("Asset `{}` not found; fallback to {}/index.html", path, path));
    if (auto hit = found("/" + path + "/index.html"))
        return *hit;
    debug(fmt::format("Asset `{}` not found; fallback to index.html", path));
    if (auto hit = found("/index.html"))
        return *hit;
    std::string error = fmt::format("asset not found: {}", path);
    if (log)
        log->log(LogLevel::Error, k_target, error);
    return fail(error);
}
