/*
 * Works out which platform commands the window "main" may call. A fixed list names permissions by
 * module; each name is looked up in the catalogue and its allowed commands become grant entries.
 * Two shell permissions also carry a scope key, which leads to the programs they may start in the
 * grant's command scopes. A name that the catalogue lacks throws std::logic_error.
 */
#include <stdexcept>

#include "config/permissions.hpp"

namespace {

// The reference points into the catalogue, so the catalogue must outlive its use.
const CatalogueModule& find_module(const PermissionCatalogue& catalogue, const std::string& name)
{
    for (auto& m : catalogue.modules)
        if (m.name == name)
            return m;
    throw std::logic_error("permission catalogue has no module " + name);
}

// Searches single permissions only, not the module's sets. A "default" entry for a module whose
// default set names a set, as "fs" does with "deny-default", would therefore throw.
const Permission& find_permission(const CatalogueModule& module, const std::string& id)
{
    for (auto& p : module.permissions)
        if (p.identifier == id)
            return p;
    throw std::logic_error("module " + module.name + " has no permission " + id);
}

// Describes one program that may be run, with any arguments; the same text serves as its name and
// its command.
ScopeValue shell_program(const char* name)
{
    ScopeValue v = ScopeValue::object();
    v["args"] = true;
    v["cmd"] = name;
    v["name"] = name;
    return v;
}

struct Listed {
    std::string module;
    std::string permission; // "default" stands for the module's default set
    // Key into Grant::command_scopes; empty when the permission has no scope of its own.
    std::optional<std::uint64_t> scope_key;
};

// Each listed permission adds one entry per command it allows; nothing is merged.
void add_permission(Grant& grant, const CatalogueModule& module, const Permission& p, const Listed& listed)
{
    for (auto& command : p.allowed_commands)
        grant.allowed_commands["plugin:" + module_short_name(module.name) + "|" + command].push_back({
            .scope_key = listed.scope_key,
            .windows = {"main"},
            .webviews = {},
            .context = {.kind = ContentKind::Local, .url_pattern = {}},
        });
}

} // namespace

Grant main_window_grant(const PermissionCatalogue& catalogue)
{
    // "allow-is-maximized" is also in the default set of "core:window", so
    // "plugin:window|is_maximized" ends up with two entries.
    const std::vector<Listed> listed = {
        {"core:window", "default", {}},
        {"core:window", "allow-close", {}},
        {"core:window", "allow-minimize", {}},
        {"core:window", "allow-maximize", {}},
        {"core:window", "allow-unmaximize", {}},
        {"core:window", "allow-toggle-maximize", {}},
        {"core:window", "allow-start-dragging", {}},
        {"core:window", "allow-is-maximized", {}},
        {"core:event", "allow-listen", {}},
        {"core:event", "allow-unlisten", {}},
        {"shell", "allow-execute", 1},
        {"shell", "allow-spawn", 2},
        {"shell", "allow-stdin-write", {}},
        {"shell", "allow-kill", {}},
        {"shell", "allow-resize", {}},
    };
    Grant grant;
    for (auto& item : listed) {
        auto& module = find_module(catalogue, item.module);
        if (item.permission == "default") {
            for (auto& member : module.default_set)
                add_permission(grant, module, find_permission(module, member), item);
        } else {
            add_permission(grant, module, find_permission(module, item.permission), item);
        }
    }
    // Keys 1 and 2 must match those given to "allow-execute" and "allow-spawn" in the list above;
    // "g++" may be executed but not spawned.
    grant.command_scopes[1] = {.allow = {shell_program("cmd"), shell_program("powershell"), shell_program("g++")}, .deny = {}};
    grant.command_scopes[2] = {.allow = {shell_program("cmd"), shell_program("powershell")}, .deny = {}};
    return grant;
}
