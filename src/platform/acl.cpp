/*
 * Decides whether a page request may run and what it may touch. A caller first asks
 * request_is_checked, then check_request, which returns the grant entries that admit the request.
 * scopes_for merges the lists those entries lead to, and match_shell_scope uses the merged list to
 * turn a requested program name into the command to start. Nothing is kept between calls: all
 * state is in the arguments.
 */
#include <fnmatch.h>

#include <fmt/format.h>

#include "platform/acl.hpp"

namespace {

bool any_matches(const std::vector<std::string>& patterns, const std::string& label)
{
    for (auto& p : patterns)
        if (fnmatch(p.c_str(), label.c_str(), 0) == 0)
            return true;
    return false;
}

bool context_matches(const GrantContext& context, const RequestOrigin& origin)
{
    if (context.kind == ContentKind::Local)
        return origin.content == ContentKind::Local;
    return origin.content == ContentKind::Remote && fnmatch(context.url_pattern.c_str(), origin.url.c_str(), 0) == 0;
}

std::string refusal(std::string_view name)
{
    return fmt::format("Command {} not allowed by ACL", name);
}

} // namespace

bool request_is_checked(const Grant& grant, std::string_view name, const RequestOrigin& origin)
{
    if (name.starts_with("plugin:"))
        return true;
    return origin.content == ContentKind::Remote || grant.check_own_commands;
}

Result<std::vector<GrantEntry>> check_request(const Grant& grant, std::string_view name, const RequestOrigin& origin)
{
    std::string key(name);
    // A denied name is refused before the allowed entries are read, whatever the window or origin.
    if (grant.denied_commands.contains(key))
        return fail(refusal(name));
    auto it = grant.allowed_commands.find(key);
    if (it == grant.allowed_commands.end())
        return fail(refusal(name));
    std::vector<GrantEntry> kept;
    // An entry needs the right context plus a match on either the window or the webview label. The
    // loop doesn't stop at the first hit, because scopes_for merges the scopes of all kept
    // entries.
    for (auto& entry : it->second)
        if (context_matches(entry.context, origin)
            && (any_matches(entry.windows, origin.window) || any_matches(entry.webviews, origin.webview)))
            kept.push_back(entry);
    if (kept.empty())
        return fail(refusal(name));
    return kept;
}

CommandScope scopes_for(const Grant& grant, const std::vector<GrantEntry>& entries, std::string_view module_short)
{
    CommandScope out;
    for (auto& entry : entries) {
        if (!entry.scope_key)
            continue;
        auto it = grant.command_scopes.find(*entry.scope_key);
        if (it == grant.command_scopes.end())
            continue;
        out.allow.insert(out.allow.end(), it->second.allow.begin(), it->second.allow.end());
        out.deny.insert(out.deny.end(), it->second.deny.begin(), it->second.deny.end());
    }
    // The module's global lists go in after those of the entries. The order counts:
    // match_shell_scope lets the first allow entry with the requested name decide.
    auto global = grant.global_scope.find(std::string(module_short));
    if (global != grant.global_scope.end()) {
        out.allow.insert(out.allow.end(), global->second.allow.begin(), global->second.allow.end());
        out.deny.insert(out.deny.end(), global->second.deny.begin(), global->second.deny.end());
    }
    return out;
}

Result<ScopedProgram> match_shell_scope(const CommandScope& scope, std::string_view program,
    const std::vector<std::string>& args, Sidecar sidecar)
{
    std::string refused = fmt::format("program not allowed on the configured shell scope: {}", program);
    if (sidecar == Sidecar::Yes)
        return fail(refused);
    for (auto& entry : scope.allow) {
        if (!entry.is_object())
            continue;
        auto name = entry.find("name");
        if (name == entry.end() || !name->is_string() || name->get<std::string>() != program)
            continue;
        auto side = entry.find("sidecar");
        // Once the name matches, this entry settles the request: a sidecar entry, a missing cmd or
        // unwanted arguments refuse it, and a later entry of the same name isn't tried.
        if (side != entry.end() && side->is_boolean() && side->get<bool>())
            return fail(refused);
        auto cmd = entry.find("cmd");
        auto allow_args = entry.find("args");
        if (cmd == entry.end() || !cmd->is_string())
            return fail(refused);
        // Only "args": true occurs here; anything else admits no arguments at all.
        bool any_args = allow_args != entry.end() && allow_args->is_boolean() && allow_args->get<bool>();
        if (!any_args && !args.empty())
            return fail(refused);
        return ScopedProgram{.cmd = cmd->get<std::string>(), .args = args};
    }
    return fail(refused);
}
