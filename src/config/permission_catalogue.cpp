/*
 * Builds the catalogue of named permissions for the platform's modules. Most modules come from a
 * plain list of commands, each turned into an allow and a deny permission, plus the commands
 * allowed by default. The window, dialog and file system modules have builders of their own,
 * because their lists are long or their permissions do not map one to one onto commands. They all
 * end in assemble, which puts permissions and sets into byte order but leaves the default set as
 * listed. Sets and default sets refer to permissions by text alone, and nothing here checks that a
 * name exists.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "config/permissions.hpp"

namespace {

using Names = std::vector<std::string>;

// Commands are spelled with underscores and identifiers with dashes: "is_maximized" becomes
// "is-maximized".
std::string dashed(std::string command)
{
    std::replace(command.begin(), command.end(), '_', '-');
    return command;
}

// The scopes stay absent, not empty; scope_permission fills in the allowed one afterwards where a
// permission needs it.
Permission allow(std::string id, Names commands)
{
    return {.identifier = std::move(id), .description = {}, .allowed_commands = std::move(commands),
        .denied_commands = {}, .scope_allow = {}, .scope_deny = {}};
}

Permission deny(std::string id, Names commands)
{
    return {.identifier = std::move(id), .description = {}, .allowed_commands = {},
        .denied_commands = std::move(commands), .scope_allow = {}, .scope_deny = {}};
}

// Appends two permissions per command: "read_dir" gives "allow-read-dir" and "deny-read-dir", each
// holding just that command.
void add_command_pairs(std::vector<Permission>& out, const Names& commands)
{
    for (auto& c : commands) {
        out.push_back(allow("allow-" + dashed(c), {c}));
        out.push_back(deny("deny-" + dashed(c), {c}));
    }
}

// Keeps the order of the commands, since default sets are stored as listed. It must spell
// identifiers as add_command_pairs does, or a default set would name permissions that do not
// exist.
Names allow_ids(const Names& commands)
{
    Names out;
    for (auto& c : commands)
        out.push_back("allow-" + dashed(c));
    return out;
}

// std::string compares by unsigned bytes, so the order does not depend on the locale, and a prefix
// comes before the longer name: "allow-read" before "allow-read-dir".
template <class T>
void sort_by_identifier(std::vector<T>& items)
{
    std::sort(items.begin(), items.end(), [](const T& a, const T& b) { return a.identifier < b.identifier; });
}

// Build order within a module: default set first, then permissions and sets in byte order.
CatalogueModule assemble(std::string name, Names commands, Names default_set, std::vector<Permission> permissions,
    std::vector<PermissionSet> sets = {})
{
    CatalogueModule m;
    m.default_set = std::move(default_set);
    // Sorting here lets the builders add permissions in whatever order suits them, and it has to
    // come before the move.
    sort_by_identifier(permissions);
    m.permissions = std::move(permissions);
    sort_by_identifier(sets);
    m.sets = std::move(sets);
    m.name = std::move(name);
    m.commands = std::move(commands);
    return m;
}

// For modules whose permissions are just the allow and deny pairs. Each default command should
// also be in `commands`, because only those get the permission that the default set will name.
CatalogueModule plain_module(std::string name, Names commands, Names default_commands)
{
    std::vector<Permission> permissions;
    // Has to read `commands` before the next statement moves them away.
    add_command_pairs(permissions, commands);
    return assemble(std::move(name), std::move(commands), allow_ids(default_commands), std::move(permissions));
}

// The calls that read window state. The list is copied into both the commands and the defaults of
// "core:window", so a name added here is allowed by default and reaches the main window through
// its "default" entry.
const Names k_window_queries = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
    "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
    "theme", "is_always_on_top", "activity_name", "scene_identifier",
};

CatalogueModule window_module()
{
    Names commands = k_window_queries;
    commands.push_back("internal_toggle_maximize");
    // The copy is taken at this point on purpose: it holds the 27 queries and the internal toggle.
    // Whatever is appended to `commands` below stays out of the default set and has to be granted
    // by name.
    Names default_commands = commands;
    for (const char* c : {"close", "minimize", "maximize", "unmaximize", "toggle_maximize", "start_dragging",
             "center", "create", "destroy", "hide", "request_user_attention", "show", "start_resize_dragging",
             "unminimize"})
        commands.push_back(c);
    // The names stand without their common prefix: "title" becomes the command "set_title" and so
    // the permissions "allow-set-title" and "deny-set-title". The 36 of them bring the module to
    // 78 commands and 156 permissions.
    for (const char* s : {"always_on_bottom", "always_on_top", "background_color", "badge_count", "badge_label",
             "closable", "content_protected", "cursor_grab", "cursor_icon", "cursor_position", "cursor_visible",
             "decorations", "effects", "enabled", "focus", "focusable", "fullscreen", "icon",
             "ignore_cursor_events", "max_size", "maximizable", "min_size", "minimizable", "overlay_icon",
             "position", "progress_bar", "resizable", "shadow", "simple_fullscreen", "size", "size_constraints",
             "skip_taskbar", "theme", "title", "title_bar_style", "visible_on_all_workspaces"})
        commands.push_back(std::string("set_") + s);
    return plain_module("core:window", commands, default_commands);
}

// Five permission names cover three commands, so plain_module does not fit. "ask", "confirm" and
// "message" all stand for the command "message"; allowing or denying one of them therefore
// concerns the command that the other two use as well.
CatalogueModule dialog_module()
{
    Names commands = {"message", "open", "save"};
    std::vector<Permission> permissions;
    for (auto [kind, command] : {std::pair{"ask", "message"}, {"confirm", "message"}, {"message", "message"},
             {"open", "open"}, {"save", "save"}}) {
        permissions.push_back(allow(std::string("allow-") + kind, {command}));
        permissions.push_back(deny(std::string("deny-") + kind, {command}));
    }
    // The default set is made from the commands, not the kinds: "allow-message", "allow-open" and
    // "allow-save".
    return assemble("dialog", commands, allow_ids(commands), std::move(permissions));
}

// Folder names in lower case. Each one yields three scope permissions, a path variable in capitals
// and six permission sets, so a new name here adds ten entries to the module.
const Names k_fs_bases = {
    "appcache", "appconfig", "appdata", "applocaldata", "applog", "audio", "cache", "config", "data",
    "desktop", "document", "download", "exe", "font", "home", "localdata", "log", "picture", "public",
    "resource", "runtime", "temp", "template", "video",
};

// Makes a permission that allows no command but carries paths. It takes effect together with a
// permission that has commands, which is how the sets in fs_module pair them. Each pattern is
// wrapped as an object with the single key "path".
Permission scope_permission(std::string id, std::vector<std::string> patterns)
{
    std::vector<ScopeValue> values;
    for (auto& p : patterns) {
        ScopeValue v = ScopeValue::object();
        v["path"] = p;
        values.push_back(std::move(v));
    }
    Permission p = allow(std::move(id), {});
    p.scope_allow = std::move(values);
    return p;
}

std::string upper(std::string text)
{
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char can hold.
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Builds the module in layers: a pair per command, hand-made groups such as "read-all", path
// scopes per folder, and last the sets that join one group with one scope. The sets refer to
// groups and scopes by identifier, so renaming either means changing the texts in the set lambda
// too.
CatalogueModule fs_module()
{
    Names commands = {"create", "open", "copy_file", "mkdir", "read_dir", "read", "read_file", "read_text_file",
        "read_text_file_lines", "read_text_file_lines_next", "remove", "rename", "seek", "stat", "lstat", "fstat",
        "truncate", "ftruncate", "write", "write_file", "write_text_file", "exists", "watch", "unwatch", "size",
        "symlink", "chmod"};
    std::vector<Permission> permissions;
    add_command_pairs(permissions, commands);
    // Reading a file's lines also needs the call that fetches the next batch.
    for (auto& p : permissions) {
        // The test is for the whole identifier, so only the allow permission changes; its deny
        // twin still holds the single command.
        if (p.identifier == "allow-read-text-file")
            p.allowed_commands = {"read_text_file", "read_text_file_lines", "read_text_file_lines_next"};
        if (p.identifier == "allow-read-text-file-lines")
            p.allowed_commands = {"read_text_file_lines", "read_text_file_lines_next"};
    }
    permissions.push_back(allow("read-all", {"read_dir", "read_file", "read", "open", "read_text_file",
        "read_text_file_lines", "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch",
        "unwatch"}));
    permissions.push_back(allow("read-dirs", {"read_dir", "exists"}));
    permissions.push_back(allow("read-files", {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}));
    permissions.push_back(allow("read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}));
    permissions.push_back(allow("write-all", {"mkdir", "create", "copy_file", "remove", "rename", "truncate",
        "ftruncate", "write", "write_file", "write_text_file"}));
    permissions.push_back(allow("write-files", {"create", "copy_file", "remove", "rename", "truncate", "ftruncate",
        "write", "write_file", "write_text_file"}));
    permissions.push_back(allow("create-app-specific-dirs", {"mkdir", "scope-app-index"}));
    permissions.push_back(allow("read-app-specific-dirs-recursive",
        {"read_dir", "stat", "lstat", "fstat", "exists", "scope-app-recursive"}));
    for (const char* id : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"})
        permissions.push_back(allow(id, {}));

    for (auto& base : k_fs_bases) {
        std::string var = "$" + upper(base);
        permissions.push_back(scope_permission("scope-" + base, {var, var + "/*"}));
        permissions.push_back(scope_permission("scope-" + base + "-index", {var}));
        permissions.push_back(scope_permission("scope-" + base + "-recursive", {var, var + "/**"}));
    }
    // The application's own five folders are also joined into one scope, in the same three forms,
    // so that "app" can be used below like any other folder name.
    const Names app_folders = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};
    Names app, app_index, app_recursive;
    for (auto& f : app_folders) {
        app.insert(app.end(), {f, f + "/*"});
        app_index.push_back(f);
        app_recursive.insert(app_recursive.end(), {f, f + "/**"});
    }
    permissions.push_back(scope_permission("scope-app", app));
    permissions.push_back(scope_permission("scope-app-index", app_index));
    permissions.push_back(scope_permission("scope-app-recursive", app_recursive));

    std::vector<PermissionSet> sets;
    Names bases = k_fs_bases;
    // "app" has no folder variable of its own and so is missing from k_fs_bases; it is added to a
    // copy here because its three scopes were made separately above.
    bases.insert(bases.begin(), "app");
    for (auto& b : bases) {
        // Captures `b` by reference, which holds because it is called only within the same round
        // of the loop. For "home" and "-read" it adds "allow-home-read" with the members
        // "read-all" and "scope-home".
        auto set = [&](std::string suffix, std::string group, std::string scope) {
            sets.push_back({.identifier = "allow-" + b + suffix, .description = "", .members = {group, scope}});
        };
        set("-meta", "read-meta", "scope-" + b + "-index");
        set("-meta-recursive", "read-meta", "scope-" + b + "-recursive");
        set("-read", "read-all", "scope-" + b);
        set("-read-recursive", "read-all", "scope-" + b + "-recursive");
        set("-write", "write-all", "scope-" + b);
        set("-write-recursive", "write-all", "scope-" + b + "-recursive");
    }
    // A set, not a permission: the default set below names it next to two permissions, so whoever
    // resolves that list has to look in both places.
    sets.push_back({.identifier = "deny-default", .description = "",
        .members = {"deny-webview-data-linux", "deny-webview-data-windows"}});

    return assemble("fs", commands, {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"},
        std::move(permissions), std::move(sets));
}

} // namespace

std::string module_short_name(const std::string& module)
{
    // Cuts the five characters of "core:". Without the colon nothing is cut, so the module "core"
    // keeps its name.
    return module.starts_with("core:") ? module.substr(5) : module;
}

PermissionCatalogue build_permission_catalogue()
{
    PermissionCatalogue catalogue;
    auto& m = catalogue.modules;
    // "core" has no commands or permissions itself. Its default set points to the default sets of
    // the other core modules in the form "module:default", which are not permission identifiers.
    m.push_back(assemble("core", {},
        {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
            "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
            "core:tray:default"},
        {}));
    Names app = {"version", "name", "platform_version", "identifier", "app_show", "app_hide", "default_window_icon",
        "set_app_theme", "set_dock_visibility", "fetch_data_store_identifiers", "remove_data_store", "bundle_type",
        "register_listener", "remove_listener", "exit"};
    // Eight of the fifteen commands are allowed by default; showing, hiding, theming, data stores
    // and exit are left out and need a grant by name.
    m.push_back(plain_module("core:app", app,
        {"version", "name", "platform_version", "identifier", "default_window_icon", "bundle_type",
            "register_listener", "remove_listener"}));
    Names event = {"listen", "unlisten", "emit", "emit_to"};
    // Passing the same list twice allows every command of the module by default.
    m.push_back(plain_module("core:event", event, event));
    Names image = {"new", "from_bytes", "from_path", "rgba", "size"};
    m.push_back(plain_module("core:image", image, image));
    Names menu = {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
        "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
        "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
        "set_checked", "set_icon"};
    m.push_back(plain_module("core:menu", menu, menu));
    Names path = {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"};
    m.push_back(plain_module("core:path", path, path));
    m.push_back(plain_module("core:resources", {"close"}, {"close"}));
    Names tray = {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click", "get_rect"};
    m.push_back(plain_module("core:tray", tray, tray));
    Names webview = {"create_webview", "create_webview_window", "get_all_webviews", "webview_position",
        "webview_size", "print", "reparent", "set_webview_focus", "set_webview_position", "set_webview_size",
        "set_webview_zoom", "set_webview_auto_resize", "webview_close", "webview_hide", "webview_show",
        "clear_all_browsing_data", "set_webview_background_color", "internal_toggle_devtools"};
    // Only reading commands and the developer tools toggle are defaults here; creating, moving or
    // closing web views is not.
    m.push_back(plain_module("core:webview", webview,
        {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}));
    m.push_back(window_module());
    m.push_back(dialog_module());
    m.push_back(fs_module());
    m.push_back(plain_module("log", {"log"}, {"log"}));
    // Only "open" is a default. Running programs has to be granted by name, as main_window_grant
    // does for "execute" and "spawn".
    m.push_back(plain_module("shell", {"execute", "spawn", "stdin_write", "kill", "open", "resize"}, {"open"}));
    return catalogue;
}
