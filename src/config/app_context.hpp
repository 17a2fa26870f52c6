#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/asset_table.hpp"
#include "config/permissions.hpp"
#include "records/result.hpp"

struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html"; // of the app's own content
    std::string title;
    double width = 800;
    double height = 600;
    bool decorations = true;
    bool create = true;
    bool center = false;
    std::optional<double> x, y;
    std::optional<double> min_width, min_height, max_width, max_height;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool shadow = true;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;
    bool use_https_scheme = false;
    bool javascript_enabled = true;
    bool browser_extensions_enabled = false;
};

struct SecurityConfig {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    bool asset_protocol_enabled = false;
};

struct BuildConfig {
    std::string dev_url;   // parsed when the description is built
    std::string ui_folder; // "../dist"
};

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string crate_name;
};

struct WindowIcon {
    std::span<const std::uint8_t> rgba; // rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// What the platform checks page requests against.
struct PermissionAuthority {
    PermissionCatalogue catalogue;
    Grant grant;
};

// The application description. Built once from constants; only the platform reads it.
struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    BuildConfig build;
    std::vector<std::string> bundle_icons;
    std::map<std::string, std::string> plugins;
    PackageInfo package;
    WindowIcon default_window_icon;
    PermissionAuthority authority;
    std::unique_ptr<const AssetTable> assets;
};

// Fixed texts that the description parses while it is built; a test passes broken ones.
struct ContextConstants {
    std::string dev_url = "http://localhost:1420/";
    std::string version = "0.1.0";
};

Result<AppContext> build_context(AssetTable assets, const ContextConstants& constants = {});

// The program's own 32 x 32 icon, RGBA.
std::span<const std::uint8_t> app_icon_rgba();
