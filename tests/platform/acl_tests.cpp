/*
 * Checks which commands the main window's grant admits and which programs its shell commands may
 * start. Tests pair the shared grant with an origin from local() or remote() and pass both to
 * check_request. For shell commands, the entries that come back go to scopes_for, and
 * match_shell_scope holds a program name against the resulting scope. The shared grant is const,
 * so a test that needs another rule edits its own copy.
 */
#include <gtest/gtest.h>

#include "config/permissions.hpp"
#include "platform/acl.hpp"

namespace {

// Built on the first call and then reused, so the returned reference stays valid in every test.
const Grant& grant()
{
    static const Grant g = main_window_grant(build_permission_catalogue());
    return g;
}

// Only the window label varies, so a different outcome for local("other") comes from that label
// alone.
RequestOrigin local(std::string window = "main")
{
    return {.window = std::move(window), .webview = "main", .content = ContentKind::Local, .url = "veltrin://localhost/index.html"};
}

// Window and webview match local(), which leaves the content kind and URL as the only causes of a
// different outcome.
RequestOrigin remote()
{
    return {.window = "main", .webview = "main", .content = ContentKind::Remote, .url = "https://example.com/"};
}

} // namespace

TEST(grant_check, request_table)
{
    struct Row {
        const char* name;
        RequestOrigin origin;
        // False means the request is not subject to the grant at all; the loop then skips
        // check_request and the admitted value has no effect.
        bool checked;
        bool admitted;
    };
    // "mainly" guards against matching the window label by prefix. get_settings goes unchecked
    // from local content but is checked and refused from remote content. An unknown name such as
    // no_such_command also goes unchecked, so passing this stage does not show that a command
    // exists.
    const Row rows[] = {
        {"plugin:window|close", local(), true, true},
        {"plugin:window|close", local("other"), true, false},
        {"plugin:window|close", local("mainly"), true, false},
        {"plugin:window|is_maximized", local(), true, true},
        {"plugin:window|internal_toggle_maximize", local(), true, true},
        {"plugin:window|set_size", local(), true, false},
        {"plugin:shell|open", local(), true, false},
        {"plugin:fs|read_file", local(), true, false},
        {"plugin:dialog|open", local(), true, false},
        {"plugin:event|emit", local(), true, false},
        {"plugin:event|listen", local(), true, true},
        {"plugin:event|unlisten", local(), true, true},
        {"plugin:shell|stdin_write", local(), true, true},
        {"plugin:shell|kill", local(), true, true},
        {"plugin:shell|resize", local(), true, true},
        {"plugin:shell|resize", local("other"), true, false},
        {"plugin:window|close", remote(), true, false},
        {"get_settings", local(), false, true},
        {"no_such_command", local(), false, true},
        {"get_settings", remote(), true, false},
    };
    for (auto& r : rows) {
        EXPECT_EQ(request_is_checked(grant(), r.name, r.origin), r.checked) << r.name;
        if (!r.checked)
            continue;
        auto result = check_request(grant(), r.name, r.origin);
        EXPECT_EQ(result.has_value(), r.admitted) << r.name << " from " << r.origin.window;
        if (!result) {
            EXPECT_EQ(result.error(), std::string("Command ") + r.name + " not allowed by ACL");
        }
    }
}

TEST(grant_check, admitted_entries_carry_their_scope)
{
    auto spawn = check_request(grant(), "plugin:shell|spawn", local());
    ASSERT_TRUE(spawn);
    auto scope = scopes_for(grant(), *spawn, "shell");
    // The counts are exact, so adding or dropping a shell entry for spawn or execute has to be
    // matched here.
    EXPECT_EQ(scope.allow.size(), 2u);
    auto execute = check_request(grant(), "plugin:shell|execute", local());
    ASSERT_TRUE(execute);
    EXPECT_EQ(scopes_for(grant(), *execute, "shell").allow.size(), 3u);
    auto twice = check_request(grant(), "plugin:window|is_maximized", local());
    ASSERT_TRUE(twice);
    // Two entries grant is_maximized, and check_request returns both instead of stopping at the
    // first.
    EXPECT_EQ(twice->size(), 2u);
}

TEST(grant_check, denied_commands_win)
{
    Grant g = grant();
    // request_table shows this command admitted by the plain grant, so one default-filled deny
    // entry is enough to overrule the allow side.
    g.denied_commands["plugin:window|close"].push_back({});
    auto result = check_request(g, "plugin:window|close", local());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Command plugin:window|close not allowed by ACL");
}

TEST(shell_scope, programs_by_exact_name)
{
    // Both results are dereferenced unchecked, which is valid only while the grant admits spawn
    // and execute for the main window.
    auto spawn = scopes_for(grant(), *check_request(grant(), "plugin:shell|spawn", local()), "shell");
    auto execute = scopes_for(grant(), *check_request(grant(), "plugin:shell|execute", local()), "shell");
    struct Row {
        const CommandScope* scope;
        const char* program;
        Sidecar sidecar;
        const char* started; // nullptr: refused
    };
    // Names are compared with case and spaces intact, so "CMD" and "cmd " are refused. Permission
    // for plain cmd does not extend to a sidecar of that name, and g++ starts under execute but
    // not under spawn.
    const Row rows[] = {
        {&spawn, "cmd", Sidecar::No, "cmd"},
        {&spawn, "powershell", Sidecar::No, "powershell"},
        {&spawn, "g++", Sidecar::No, nullptr},
        {&spawn, "CMD", Sidecar::No, nullptr},
        {&spawn, "cmd ", Sidecar::No, nullptr},
        {&spawn, "cmd", Sidecar::Yes, nullptr},
        {&execute, "g++", Sidecar::No, "g++"},
        {&execute, "bash", Sidecar::No, nullptr},
    };
    // The trailing spaces in the last argument must survive, because the whole vector is compared
    // with result->args.
    const std::vector<std::string> args = {"/Q", "/K", "prompt  "};
    for (auto& r : rows) {
        auto result = match_shell_scope(*r.scope, r.program, args, r.sidecar);
        if (r.started) {
            ASSERT_TRUE(result) << r.program;
            EXPECT_EQ(result->cmd, r.started);
            EXPECT_EQ(result->args, args);
        } else {
            ASSERT_FALSE(result) << r.program;
            EXPECT_EQ(result.error(), std::string("program not allowed on the configured shell scope: ") + r.program);
        }
    }
}
