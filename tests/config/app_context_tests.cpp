/*
 * Builds the application context and compares it with the constants it is made from: identity,
 * main window, icon, and the permissions computed along the way. Most cases pass an empty asset
 * table, as the assets don't affect those values. The last test replaces constants to show that a
 * bad one fails the build.
 */
#include <gtest/gtest.h>

#include "config/app_context.hpp"

TEST(app_context, identity_and_window)
{
    auto context = build_context(AssetTable{});
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->product_name, "Veltrin IDE");
    EXPECT_EQ(context->version, "0.1.0");
    EXPECT_EQ(context->identifier, "dev.mird.ide");
    EXPECT_FALSE(context->main_binary_name);
    ASSERT_EQ(context->windows.size(), 1u);
    auto& w = context->windows.front();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Veltrin IDE");
    EXPECT_EQ(w.width, 1024.0);
    EXPECT_EQ(w.height, 768.0);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.create && w.visible && w.focus && w.resizable && w.drag_drop_enabled);
    EXPECT_FALSE(w.maximized || w.fullscreen || w.center || w.skip_taskbar || w.zoom_hotkeys_enabled);
    EXPECT_FALSE(context->security.csp);
    EXPECT_FALSE(context->security.dev_csp);
    // The version is also held in parsed form; 1 is the middle number of "0.1.0".
    EXPECT_EQ(context->package.version.minor, 1u);
    EXPECT_EQ(context->bundle_icons.front(), "icons/32x32.png");
    // The grant and catalogue tests expect these same two totals, so a changed permission list has
    // to be carried into all of them.
    EXPECT_EQ(context->authority.grant.allowed_commands.size(), 41u);
    EXPECT_EQ(context->authority.catalogue.modules.size(), 14u);
}

TEST(app_context, icon_is_32_by_32_rgba)
{
    auto context = build_context(AssetTable{});
    ASSERT_TRUE(context);
    auto& icon = context->default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 by 32 pixels of 4 bytes each.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Points at the program's own bytes, and the picture is not empty.
    EXPECT_EQ(icon.rgba.data(), app_icon_rgba().data());
    // The alpha byte of the pixel in row 16, column 16: (16 * 32 + 16) * 4 + 3 = 2115.
    EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
    EXPECT_EQ(icon.rgba[3], 0); // the rounded corner is transparent
}

TEST(app_context, assets_moved_in_unopened)
{
    static const unsigned char bytes[] = {1, 2, 3};
    AssetTable table;
    table.files.emplace("/index.html", std::span<const unsigned char>(bytes));
    table.script_hashes.push_back("'sha256-x'");
    auto context = build_context(std::move(table));
    ASSERT_TRUE(context);
    ASSERT_TRUE(context->assets);
    // A span doesn't own its bytes, so an equal address shows that the context refers to this very
    // array and made no copy.
    EXPECT_EQ(context->assets->files.at("/index.html").data(), bytes);
    EXPECT_EQ(context->assets->script_hashes.size(), 1u);
}

TEST(app_context, broken_constants_fail_the_build)
{
    // Each call breaks one constant and keeps the other valid: first a version without its third
    // number, then a URL that doesn't parse.
    EXPECT_FALSE(build_context(AssetTable{}, {.dev_url = "http://localhost:1420/", .version = "0.1"}));
    EXPECT_FALSE(build_context(AssetTable{}, {.dev_url = "not a url", .version = "0.1.0"}));
}
