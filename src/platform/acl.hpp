#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/permissions.hpp"
#include "records/result.hpp"

// Who sent a page request.
struct RequestOrigin {
    std::string window = "main";
    std::string webview = "main";
    ContentKind content = ContentKind::Local;
    std::string url;
};

// Whether the grant has a say on this request at all: every "plugin:" name,
// and anything from remote content (or every name when own commands are checked).
bool request_is_checked(const Grant& grant, std::string_view name, const RequestOrigin& origin);

// The entries that admit the request, or "Command {} not allowed by ACL".
Result<std::vector<GrantEntry>> check_request(const Grant& grant, std::string_view name, const RequestOrigin& origin);

// The allow and deny lists an admitted operation receives through its entries.
CommandScope scopes_for(const Grant& grant, const std::vector<GrantEntry>& entries, std::string_view module_short);

enum class Sidecar { No, Yes };

struct ScopedProgram {
    std::string cmd;               // the program to start, from the scope entry
    std::vector<std::string> args; // passed through unchanged
};

// Picks the first scope entry whose "name" is the requested program, byte for byte.
Result<ScopedProgram> match_shell_scope(const CommandScope& scope, std::string_view program,
    const std::vector<std::string>& args, Sidecar sidecar);
