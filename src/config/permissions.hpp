#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A scope value keeps the key order of its maps.
using ScopeValue = nlohmann::ordered_json;

struct Permission {
    std::string identifier;
    std::optional<std::string> description; // no permission of ours has one
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<ScopeValue>> scope_allow; // absent, not empty, when the permission has no scope
    std::optional<std::vector<ScopeValue>> scope_deny;
};

struct PermissionSet {
    std::string identifier;
    std::string description; // always empty
    std::vector<std::string> members;
};

struct CatalogueModule {
    std::string name;                     // "core:window", "fs"
    std::vector<std::string> commands;    // the module's operations
    std::vector<std::string> default_set; // in the listed order, not sorted
    std::vector<Permission> permissions;  // ascending byte order of identifiers
    std::vector<PermissionSet> sets;      // ascending byte order of identifiers
};

// The platform's named permissions for its own operations, modules in build order.
struct PermissionCatalogue {
    std::vector<CatalogueModule> modules;
};

PermissionCatalogue build_permission_catalogue();

enum class ContentKind { Local, Remote };

struct GrantContext {
    ContentKind kind = ContentKind::Local;
    std::string url_pattern; // only for remote content
};

struct GrantEntry {
    std::optional<std::uint64_t> scope_key;
    std::vector<std::string> windows;  // glob patterns over window labels
    std::vector<std::string> webviews; // glob patterns over web-view labels
    GrantContext context;
};

struct CommandScope {
    std::vector<ScopeValue> allow;
    std::vector<ScopeValue> deny;
};

// Which platform operations a page may call, keyed "plugin:<module>|<command>".
struct Grant {
    std::map<std::string, std::vector<GrantEntry>> allowed_commands;
    std::map<std::string, std::vector<GrantEntry>> denied_commands;
    std::map<std::uint64_t, CommandScope> command_scopes;
    std::map<std::string, CommandScope> global_scope; // by module short name
    bool check_own_commands = false;
};

// The grant of window "main" showing the program's own pages, resolved from the catalogue.
Grant main_window_grant(const PermissionCatalogue& catalogue);

// "core:window" -> "window", "shell" -> "shell".
std::string module_short_name(const std::string& module);
