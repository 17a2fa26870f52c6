/*
 * Checks the permission catalogue: its modules, their commands, the permissions that allow or deny
 * those commands, the sets that bundle permissions, and the default members. Each test builds a
 * fresh catalogue and looks entries up by module name and identifier. Some tests fix counts and
 * exact lists, others check rules that hold across a module, such as naming and byte order. Adding
 * or removing a command therefore shows up in several tests at once.
 */
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "config/permissions.hpp"

namespace {

// Returns a reference into the catalogue, so callers keep the catalogue in a named variable for as
// long as they use the result. An unknown name throws, which ends the test as failed instead of
// handing back something empty.
const CatalogueModule& module(const PermissionCatalogue& c, const std::string& name)
{
    for (auto& m : c.modules)
        if (m.name == name)
            return m;
    throw std::runtime_error("no module " + name);
}

// Identifiers are unique only inside one module, so the module has to be chosen first. As above,
// an unknown one throws.
const Permission& permission(const CatalogueModule& m, const std::string& id)
{
    for (auto& p : m.permissions)
        if (p.identifier == id)
            return p;
    throw std::runtime_error("no permission " + id);
}

const PermissionSet& set(const CatalogueModule& m, const std::string& id)
{
    for (auto& s : m.sets)
        if (s.identifier == id)
            return s;
    throw std::runtime_error("no set " + id);
}

std::vector<std::string> paths(const std::vector<ScopeValue>& values)
{
    std::vector<std::string> out;
    // Both at and get throw when a value has no "path" or it isn't a string, so a scope of another
    // shape fails the test.
    for (auto& v : values)
        out.push_back(v.at("path").get<std::string>());
    return out;
}

} // namespace

TEST(permission_catalogue, modules_in_build_order)
{
    auto c = build_permission_catalogue();
    std::vector<std::string> names;
    for (auto& m : c.modules)
        names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu",
                         "core:path", "core:resources", "core:tray", "core:webview", "core:window", "dialog", "fs",
                         "log", "shell"}));
}

TEST(permission_catalogue, per_module_counts)
{
    struct Row {
        const char* name;
        std::size_t commands, permissions, sets, defaults;
    };
    // In most rows the permissions are twice the commands, one to allow and one to deny. Dialog
    // has 10 for 3 commands because ask and confirm have permissions of their own, and fs adds
    // scopes and groups to its pairs. Core has no commands, only default members.
    const Row rows[] = {
        {"core", 0, 0, 0, 9}, {"core:app", 15, 30, 0, 8}, {"core:event", 4, 8, 0, 4}, {"core:image", 5, 10, 0, 5},
        {"core:menu", 22, 44, 0, 22}, {"core:path", 8, 16, 0, 8}, {"core:resources", 1, 2, 0, 1},
        {"core:tray", 12, 24, 0, 12}, {"core:webview", 18, 36, 0, 4}, {"core:window", 78, 156, 0, 28},
        {"dialog", 3, 10, 0, 3}, {"fs", 27, 140, 151, 3}, {"log", 1, 2, 0, 1}, {"shell", 6, 12, 0, 1},
    };
    auto c = build_permission_catalogue();
    for (auto& r : rows) {
        auto& m = module(c, r.name);
        EXPECT_EQ(m.commands.size(), r.commands) << r.name;
        EXPECT_EQ(m.permissions.size(), r.permissions) << r.name;
        EXPECT_EQ(m.sets.size(), r.sets) << r.name;
        EXPECT_EQ(m.default_set.size(), r.defaults) << r.name;
    }
}

TEST(permission_catalogue, totals_and_kinds)
{
    auto c = build_permission_catalogue();
    std::size_t commands = 0, permissions = 0, pairs = 0, scoped = 0, scope_values = 0, sets = 0, defaults = 0;
    for (auto& m : c.modules) {
        commands += m.commands.size();
        permissions += m.permissions.size();
        sets += m.sets.size();
        defaults += m.default_set.size();
        for (auto& p : m.permissions) {
            // The two webview-data permissions share the prefix but stand for no command, so they
            // are left out. The counter adds single permissions, not couples.
            if (p.identifier.starts_with("allow-") || p.identifier.starts_with("deny-"))
                if (p.identifier != "deny-webview-data-linux" && p.identifier != "deny-webview-data-windows")
                    ++pairs;
            if (p.scope_allow) {
                ++scoped;
                scope_values += p.scope_allow->size();
                // Allow scopes belong to the file system module alone; one in another module fails
                // here.
                EXPECT_EQ(m.name, "fs");
            }
            EXPECT_FALSE(p.description) << p.identifier;
        }
        for (auto& s : m.sets)
            EXPECT_EQ(s.description, "");
        // Unique, byte-ordered identifiers.
        EXPECT_TRUE(std::is_sorted(m.permissions.begin(), m.permissions.end(),
            [](auto& a, auto& b) { return a.identifier < b.identifier; })) << m.name;
        // is_sorted accepts equal neighbours, so duplicates need this second check. It finds them
        // all because in a sorted list equal identifiers lie next to each other.
        EXPECT_TRUE(std::adjacent_find(m.permissions.begin(), m.permissions.end(),
                        [](auto& a, auto& b) { return a.identifier == b.identifier; }) == m.permissions.end());
        EXPECT_TRUE(std::is_sorted(m.sets.begin(), m.sets.end(),
            [](auto& a, auto& b) { return a.identifier < b.identifier; })) << m.name;
    }
    EXPECT_EQ(c.modules.size(), 14u);
    EXPECT_EQ(commands, 200u);
    EXPECT_EQ(permissions, 490u);
    // 404 is 202 couples of allow and deny: one for each of the 200 commands, and two more for
    // dialog's ask and confirm.
    EXPECT_EQ(pairs, 404u);
    EXPECT_EQ(scoped, 75u);
    EXPECT_EQ(scope_values, 145u);
    EXPECT_EQ(sets, 151u);
    EXPECT_EQ(defaults, 109u);
}

TEST(permission_catalogue, command_pairs_follow_the_rule)
{
    auto c = build_permission_catalogue();
    auto& w = module(c, "core:window");
    for (auto& command : w.commands) {
        std::string name = command;
        // Identifiers use dashes where commands use underscores: is_maximized gives
        // allow-is-maximized and deny-is-maximized, while the command lists inside keep the
        // underscore. A missing half of a pair throws in the lookup.
        std::replace(name.begin(), name.end(), '_', '-');
        auto& allow = permission(w, "allow-" + name);
        auto& deny = permission(w, "deny-" + name);
        EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{command});
        EXPECT_TRUE(allow.denied_commands.empty());
        EXPECT_EQ(deny.denied_commands, std::vector<std::string>{command});
        EXPECT_TRUE(deny.allowed_commands.empty());
    }
    auto& d = permission(w, "deny-is-maximized");
    EXPECT_TRUE(d.allowed_commands.empty());
    EXPECT_EQ(d.denied_commands, std::vector<std::string>{"is_maximized"});
    // An absent scope is an unset optional, which is not the same as an empty list.
    EXPECT_FALSE(d.scope_allow);
    EXPECT_FALSE(d.scope_deny);
}

TEST(permission_catalogue, byte_order_examples)
{
    auto c = build_permission_catalogue();
    auto index = [](const CatalogueModule& m, const std::string& id) {
        for (std::size_t i = 0; i < m.permissions.size(); ++i)
            if (m.permissions[i].identifier == id)
                return i;
        // An identifier that isn't found gives the list's size, which is larger than any real
        // index, so on the left side of a comparison below it makes the check fail.
        return m.permissions.size();
    };
    auto& w = module(c, "core:window");
    // A name comes before its own extensions, and "size" before "skip" because i precedes k.
    EXPECT_LT(index(w, "allow-set-size"), index(w, "allow-set-size-constraints"));
    EXPECT_LT(index(w, "allow-set-size-constraints"), index(w, "allow-set-skip-taskbar"));
    // All allow permissions come before the first deny, so even a late allow name precedes an
    // early deny one.
    EXPECT_LT(index(w, "allow-unminimize"), index(w, "deny-center"));
    auto& fs = module(c, "fs");
    EXPECT_LT(index(fs, "scope-temp"), index(fs, "scope-temp-index"));
    // The dash has a lower byte value than any letter, so "temp-recursive" comes before "template"
    // although r follows l.
    EXPECT_LT(index(fs, "scope-temp-recursive"), index(fs, "scope-template"));
}

TEST(permission_catalogue, default_sets)
{
    auto c = build_permission_catalogue();
    auto& core = module(c, "core");
    EXPECT_TRUE(core.permissions.empty());
    // Core's members name the default sets of other modules, written as the module name followed
    // by ":default". They keep their own order and aren't sorted.
    EXPECT_EQ(core.default_set.front(), "core:path:default");
    EXPECT_EQ(core.default_set.back(), "core:tray:default");
    auto& w = module(c, "core:window").default_set;
    ASSERT_GE(w.size(), 3u);
    // This order isn't alphabetical either, so sorting the default members would break the check.
    EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + 3),
        (std::vector<std::string>{"allow-get-all-windows", "allow-scale-factor", "allow-inner-position"}));
    EXPECT_EQ(w.back(), "allow-internal-toggle-maximize");
    for (auto& member : w)
        EXPECT_FALSE(member.starts_with("allow-set-")) << member;
    EXPECT_EQ(module(c, "shell").default_set, std::vector<std::string>{"allow-open"});
    // Permissions and sets may stand side by side: the first member is a permission and the last
    // is a set, which is why the search below looks through both lists.
    EXPECT_EQ(module(c, "fs").default_set,
        (std::vector<std::string>{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
    // Every default member of a plain module names one of its permissions.
    for (auto& m : c.modules) {
        // Core holds no permissions or sets of its own, so its members can't be found within it.
        if (m.name == "core")
            continue;
        for (auto& member : m.default_set) {
            bool known = std::any_of(m.permissions.begin(), m.permissions.end(),
                             [&](auto& p) { return p.identifier == member; })
                || std::any_of(m.sets.begin(), m.sets.end(), [&](auto& s) { return s.identifier == member; });
            EXPECT_TRUE(known) << m.name << " " << member;
        }
    }
}

TEST(permission_catalogue, same_identifier_in_two_modules)
{
    auto c = build_permission_catalogue();
    // Two modules use one identifier for a command of the same name, and neither entry may replace
    // the other. An identifier therefore means nothing without its module.
    EXPECT_EQ(permission(module(c, "core:resources"), "allow-close").allowed_commands,
        std::vector<std::string>{"close"});
    EXPECT_EQ(permission(module(c, "core:window"), "allow-close").allowed_commands,
        std::vector<std::string>{"close"});
}

TEST(permission_catalogue, dialog_kinds)
{
    auto c = build_permission_catalogue();
    auto& d = module(c, "dialog");
    EXPECT_EQ(d.commands, (std::vector<std::string>{"message", "open", "save"}));
    // Ask and confirm aren't commands of their own but other names for message. Denying confirm
    // therefore names the message command as denied.
    EXPECT_EQ(permission(d, "allow-ask").allowed_commands, std::vector<std::string>{"message"});
    EXPECT_EQ(permission(d, "allow-confirm").allowed_commands, std::vector<std::string>{"message"});
    EXPECT_EQ(permission(d, "deny-confirm").denied_commands, std::vector<std::string>{"message"});
    EXPECT_EQ(permission(d, "allow-save").allowed_commands, std::vector<std::string>{"save"});
}

TEST(permission_catalogue, file_system_scopes_and_sets)
{
    auto c = build_permission_catalogue();
    auto& fs = module(c, "fs");
    auto& index = permission(fs, "scope-desktop-index");
    EXPECT_EQ(paths(*index.scope_allow), std::vector<std::string>{"$DESKTOP"});
    EXPECT_FALSE(index.scope_deny);
    EXPECT_EQ(paths(*permission(fs, "scope-desktop-recursive").scope_allow),
        (std::vector<std::string>{"$DESKTOP", "$DESKTOP/**"}));
    EXPECT_EQ(paths(*permission(fs, "scope-appcache").scope_allow),
        (std::vector<std::string>{"$APPCACHE", "$APPCACHE/*"}));
    EXPECT_EQ(paths(*permission(fs, "scope-app-index").scope_allow),
        (std::vector<std::string>{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
    // The five application folders, each with two patterns, make ten.
    EXPECT_EQ(permission(fs, "scope-app").scope_allow->size(), 10u);
    // A set joins a kind of access with a place: here read-all says what may be done and scope-log
    // says where.
    EXPECT_EQ(set(fs, "allow-log-read").members, (std::vector<std::string>{"read-all", "scope-log"}));
    EXPECT_EQ(set(fs, "allow-app-meta").members, (std::vector<std::string>{"read-meta", "scope-app-index"}));
    auto& deny_default = set(fs, "deny-default");
    EXPECT_EQ(deny_default.members,
        (std::vector<std::string>{"deny-webview-data-linux", "deny-webview-data-windows"}));
    for (auto& member : deny_default.members) {
        auto& p = permission(fs, member);
        // These two name no commands and allow no paths, so including them in a set grants
        // nothing.
        EXPECT_TRUE(p.allowed_commands.empty() && p.denied_commands.empty() && !p.scope_allow);
    }
    // Sets name permissions of the module only, never other sets or the narrow groups.
    std::set<std::string> ids;
    // Only permissions are collected, so a set that named another set would fail the lookup below.
    for (auto& p : fs.permissions)
        ids.insert(p.identifier);
    for (auto& s : fs.sets) {
        EXPECT_EQ(s.members.size(), 2u);
        for (auto& m : s.members) {
            EXPECT_TRUE(ids.contains(m)) << s.identifier << " " << m;
            EXPECT_TRUE(m != "read-dirs" && m != "read-files" && m != "write-files");
        }
    }
    auto& group = permission(fs, "create-app-specific-dirs");
    // Here scope-app-index stands in the list of commands, as a plain string. It doesn't bring
    // that permission's paths along, and the group's own allow scope stays unset.
    EXPECT_NE(std::find(group.allowed_commands.begin(), group.allowed_commands.end(), "scope-app-index"),
        group.allowed_commands.end());
    EXPECT_FALSE(group.scope_allow);
    // Exactly two pairs allow neighbouring commands besides their own.
    int wider = 0;
    for (auto& p : fs.permissions)
        if (p.identifier.starts_with("allow-") && !p.scope_allow && p.allowed_commands.size() > 1)
            ++wider;
    EXPECT_EQ(wider, 2);
}
