#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/asset_table.hpp"
#include "platform/log.hpp"
#include "records/result.hpp"

// The decompressed bytes of one entry; a missing key or bytes that do not
// decompress both give nothing.
std::optional<std::string> lookup_asset(const AssetTable& table, std::string_view key);

struct AssetResponse {
    std::string key;          // the entry served, "/index.html"
    std::string bytes;
    std::string content_type; // "text/html", ...
    std::span<const unsigned char> stored = {}; // the entry as the table holds it, brotli-compressed
};

// Answers one page request path ("/", "/problems", "/assets/x.js") by the
// lookup and fallback chain; every unknown path gets the start page.
Result<AssetResponse> answer_asset_request(const AssetTable& table, std::string_view path, Logger* log);

std::string content_type_for(std::string_view key, std::string_view bytes);

// Percent-decodes as UTF-8; invalid sequences become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

