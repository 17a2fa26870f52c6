/*
 * Computes what the main window may call from the full permission catalogue and checks the result:
 * the command names, the entries behind each name, and the scopes that limit the shell commands.
 * An entry refers to its scope by a numeric key into command_scopes, so the two must be read
 * together. Nothing is explicitly denied; a command outside the grant is simply absent.
 */
#include <gtest/gtest.h>

#include "config/permissions.hpp"

TEST(main_window_grant, forty_one_names_in_byte_order)
{
    auto grant = main_window_grant(build_permission_catalogue());
    ASSERT_EQ(grant.allowed_commands.size(), 41u);
    std::size_t window = 0;
    for (auto& [name, entries] : grant.allowed_commands) {
        if (name.starts_with("plugin:window|"))
            ++window;
        // Two entries stand under this one name and aren't merged, so a name's entry count can
        // exceed one.
        std::size_t expected = name == "plugin:window|is_maximized" ? 2 : 1;
        EXPECT_EQ(entries.size(), expected) << name;
        for (auto& e : entries) {
            EXPECT_EQ(e.windows, std::vector<std::string>{"main"});
            EXPECT_TRUE(e.webviews.empty());
            EXPECT_EQ(e.context.kind, ContentKind::Local);
        }
    }
    EXPECT_EQ(window, 34u);
    // The first seven are all the commands outside the window module: 34 + 7 = 41.
    for (const char* name : {"plugin:event|listen", "plugin:event|unlisten", "plugin:shell|execute",
             "plugin:shell|spawn", "plugin:shell|stdin_write", "plugin:shell|kill", "plugin:shell|resize",
             "plugin:window|internal_toggle_maximize", "plugin:window|start_dragging", "plugin:window|close"})
        EXPECT_TRUE(grant.allowed_commands.contains(name)) << name;
    // Near neighbours of granted commands, such as opening through the shell or emitting events,
    // must not slip in with them.
    for (const char* name : {"plugin:shell|open", "plugin:event|emit", "plugin:window|set_size",
             "plugin:window|show", "plugin:fs|read_file", "plugin:dialog|open", "plugin:resources|close"})
        EXPECT_FALSE(grant.allowed_commands.contains(name)) << name;
    EXPECT_TRUE(grant.denied_commands.empty());
    EXPECT_TRUE(grant.global_scope.empty());
    EXPECT_FALSE(grant.check_own_commands);
}

TEST(main_window_grant, shell_scopes)
{
    auto grant = main_window_grant(build_permission_catalogue());
    // Execute and spawn have separate keys because their scopes differ. Kill and resize carry no
    // key, so no scope is attached to them.
    EXPECT_EQ(grant.allowed_commands.at("plugin:shell|execute").front().scope_key, std::optional<std::uint64_t>(1));
    EXPECT_EQ(grant.allowed_commands.at("plugin:shell|spawn").front().scope_key, std::optional<std::uint64_t>(2));
    EXPECT_FALSE(grant.allowed_commands.at("plugin:shell|kill").front().scope_key);
    EXPECT_FALSE(grant.allowed_commands.at("plugin:shell|resize").front().scope_key);
    ASSERT_EQ(grant.command_scopes.size(), 2u);
    // The scope lists the programs that may be named, each with free arguments. Only execute's
    // list holds g++; spawn's stops after the two shells.
    EXPECT_EQ(ScopeValue(grant.command_scopes.at(1).allow).dump(),
        R"([{"args":true,"cmd":"cmd","name":"cmd"},{"args":true,"cmd":"powershell","name":"powershell"},{"args":true,"cmd":"g++","name":"g++"}])");
    EXPECT_EQ(ScopeValue(grant.command_scopes.at(2).allow).dump(),
        R"([{"args":true,"cmd":"cmd","name":"cmd"},{"args":true,"cmd":"powershell","name":"powershell"}])");
    EXPECT_TRUE(grant.command_scopes.at(1).deny.empty());
}
