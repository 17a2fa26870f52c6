#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

// The UI files compiled into the program. The stored bytes are brotli-compressed
// and live in the program's read-only data; the table only points at them.
struct AssetTable {
    std::map<std::string, std::span<const unsigned char>, std::less<>> files; // keyed by URL path, "/index.html"
    std::vector<std::string> script_hashes;                                 // of the start page's inline script
    std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes;
};
