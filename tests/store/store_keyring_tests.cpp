#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "records/file_reader.hpp"
#include "lib/invoke_handler.hpp"
#include "records/json_writer.hpp"
#include "store/keyring.hpp"
#include "store/store.hpp"
#include "store_test_support.hpp"

namespace {

namespace fs = std::filesystem;

AppSettings settings_with_key(std::string key)
{
    auto s = default_settings();
    s.isFirstRun = false;
    s.aiApiKey = std::move(key);
    return s;
}

std::string key_in_keyring(const TempHome& home)
{
    auto key = read_ai_key(home.data());
    if (!key)
        throw std::runtime_error("keyring: " + key.error().detail);
    return *key;
}

// These tests use the real Secret Service of the session (scripts/with-session.sh).
class StoreKeyring : public testing::Test {
protected:
    void SetUp() override
    {
        // Outside the project's session script there may be no Secret Service
        // at all, or one that never answers: nothing here can be checked then.
        auto looked = read_ai_key(home.data());
        if (!looked && looked.error().fault != KeyringFault::Refused)
            GTEST_SKIP() << "no Secret Service is reachable (scripts/with-session.sh gives one): " << looked.error().detail;
        auto cleared = delete_ai_key(home.data());
        ASSERT_TRUE(cleared) << "the Secret Service of this session refused: " << cleared.error().detail;
    }
    void TearDown() override { (void)delete_ai_key(home.data()); }
    TempHome home;
};

TEST_F(StoreKeyring, key_in_an_old_settings_file_moves_to_the_keyring_at_the_next_save)
{
    write_bytes(home.file("settings.json"), ok(write_app_settings_pretty(settings_with_key("sk-old-file-key"))));
    auto loaded = load_settings(home.path());
    EXPECT_EQ(loaded.aiApiKey, "sk-old-file-key");
    EXPECT_EQ(key_in_keyring(home), "");

    ASSERT_TRUE(save_settings(home.path(), loaded));
    auto text = read_bytes(home.file("settings.json"));
    EXPECT_EQ(text.find("sk-old-file-key"), std::string::npos);
    EXPECT_EQ(ok(parse_app_settings_text(text)).aiApiKey, "");
    EXPECT_EQ(key_in_keyring(home), "sk-old-file-key");
    EXPECT_EQ(load_settings(home.path()).aiApiKey, "sk-old-file-key");
}

TEST_F(StoreKeyring, key_survives_a_deleted_settings_file)
{
    ASSERT_TRUE(call_command("update_settings",
        {{"settings", nlohmann::json::parse(ok(encode_settings_response(settings_with_key("sk-kept"))))}}, home.path()));
    fs::remove(home.file("settings.json"));
    auto answer = nlohmann::json::parse(ok(call_command("get_settings", nlohmann::json::object(), home.path())));
    EXPECT_EQ(answer["aiApiKey"], "sk-kept");
    EXPECT_EQ(answer["isFirstRun"], true);
    EXPECT_EQ(read_bytes(home.file("settings.json")), ok(write_app_settings_pretty(default_settings())));
    EXPECT_EQ(key_in_keyring(home), "sk-kept");
}

TEST_F(StoreKeyring, empty_key_removes_the_credential)
{
    ASSERT_TRUE(save_settings(home.path(), settings_with_key("sk-to-remove")));
    ASSERT_EQ(key_in_keyring(home), "sk-to-remove");
    ASSERT_TRUE(save_settings(home.path(), settings_with_key("")));
    EXPECT_EQ(key_in_keyring(home), "");
    EXPECT_EQ(load_settings(home.path()).aiApiKey, "");
}

TEST_F(StoreKeyring, a_changed_key_replaces_the_stored_one)
{
    ASSERT_TRUE(save_settings(home.path(), settings_with_key("sk-first")));
    ASSERT_TRUE(modify_settings(home.path(), [](AppSettings& s) { s.aiApiKey = "sk-second"; }));
    EXPECT_EQ(key_in_keyring(home), "sk-second");
    EXPECT_EQ(load_settings(home.path()).aiApiKey, "sk-second");
}

TEST_F(StoreKeyring, each_data_directory_has_its_own_key)
{
    TempHome other;
    ASSERT_TRUE(save_settings(home.path(), settings_with_key("sk-home")));
    EXPECT_EQ(load_settings(other.path()).aiApiKey, "");
    ASSERT_TRUE(save_settings(other.path(), settings_with_key("sk-other")));
    EXPECT_EQ(load_settings(home.path()).aiApiKey, "sk-home");
    ASSERT_TRUE(save_settings(other.path(), settings_with_key("")));
    EXPECT_EQ(key_in_keyring(home), "sk-home");
}

// Runs the disabled tests of `suite` in a child of this test program, started
// through `launcher` (a program and its arguments before the child's own)
// with `env` added, so no connection of this process is reused.
void expect_child_passes(const std::string& suite, std::vector<std::string> launcher, const std::vector<std::string>& env, int tests)
{
    launcher.insert(launcher.end(),
        {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + suite + ".*", "--gtest_also_run_disabled_tests"});
    auto child = ChildProgram::start(launcher, env);
    ASSERT_TRUE(child.started());
    auto output = child.read_rest();
    EXPECT_EQ(child.wait(), 0) << output;
    EXPECT_NE(output.find(fmt::format("[  PASSED  ] {} test", tests)), std::string::npos) << output;
}

void expect_child_passes(const std::string& suite, const std::string& address, int tests)
{
    expect_child_passes(suite, {}, {"DBUS_SESSION_BUS_ADDRESS=" + address}, tests);
}

// A session bus that lists no folders of services, so nothing on it owns the
// Secret Service's name and nothing can be started for it.
fs::path bus_config_without_services(const TempHome& home)
{
    auto config = home.path() / "bus-without-services.conf";
    write_bytes(config, R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    return config;
}

TEST(StoreKeyringOutOfReach, settings_without_a_key_save_where_there_is_no_secret_service)
{
    TempHome home;
    fs::create_directories(home.path() / "run");
    const std::string self_contained = "XDG_RUNTIME_DIR=" + (home.path() / "run").string();
    struct Desktop {
        const char* what;
        std::vector<std::string> launcher;
        std::vector<std::string> env;
    };
    const Desktop desktops[] = {
        {"no session bus at all", {"/usr/bin/env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "DISPLAY"}, {self_contained}},
        {"a bus address where no bus listens", {}, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path() / "no-bus-here").string()}},
        {"a bus with no Secret Service", {"/usr/bin/dbus-run-session", "--config-file=" + bus_config_without_services(home).string(), "--"},
            {}},
    };
    for (const auto& desktop : desktops) {
        SCOPED_TRACE(desktop.what);
        expect_child_passes("NoSecretService", desktop.launcher, desktop.env, 4);
    }
}

TEST(StoreKeyringOutOfReach, a_bus_that_never_answers_is_given_up_on)
{
    TempHome home;
    auto socket_path = home.path() / "silent-bus";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    // Connections queue up and are never accepted or answered.
    expect_child_passes("SilentBus", "unix:path=" + socket_path.string(), 1);
    ::close(listener);
}

// Runs the disabled tests of `suite` in a child of this test program inside a
// D-Bus session of its own, whose gnome-keyring keeps its keyrings under
// `home` (also the child's data home) and is unlocked only with `unlock`.
void expect_child_passes_in_session(const std::string& suite, const fs::path& home, bool unlock, int tests)
{
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    const std::string start = unlock ? "echo -n veltrin-locked | gnome-keyring-daemon --unlock --components=secrets"
                                     : "gnome-keyring-daemon --start --components=secrets";
    auto child = ChildProgram::start({"/usr/bin/dbus-run-session", "--", "/bin/sh", "-c", start + " >/dev/null 2>&1; exec \"$0\" \"$@\"",
                                         fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + suite + ".*",
                                         "--gtest_also_run_disabled_tests"},
        {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local/share").string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
            "DISPLAY="});
    ASSERT_TRUE(child.started());
    auto output = child.read_rest();
    EXPECT_EQ(child.wait(), 0) << output;
    EXPECT_NE(output.find(fmt::format("[  PASSED  ] {} test", tests)), std::string::npos) << output;
}

AppSettings settings_with_path(std::string key, std::string compiler)
{
    auto s = settings_with_key(std::move(key));
    s.compilerPath = std::move(compiler);
    return s;
}

// A key stored, then a start whose keyring is locked (as after a login that
// did not unlock it): a search of the keyring finds nothing then, yet the key
// is there and comes back once the keyring is unlocked.
TEST(StoreKeyringLocked, clearing_the_key_fails_and_keeps_the_file_and_the_key)
{
    TempHome home;
    expect_child_passes_in_session("KeyringStore", home.path(), true, 1);
    expect_child_passes_in_session("KeyringLocked", home.path(), false, 1);
    expect_child_passes_in_session("KeyringUnlockedAgain", home.path(), true, 1);
}

// A key stored, a start whose keyring is locked, the keyring unlocked as the
// desktop's prompt does it, and the settings that start was given saved back
// with changes, as the page does: the key stays, and the next start shows it.
TEST(StoreKeyringLocked, a_key_the_start_could_not_read_outlives_saves_after_the_keyring_opens)
{
    TempHome home;
    expect_child_passes_in_session("KeyringStore", home.path(), true, 1);
    expect_child_passes_in_session("KeyringOpenedLater", home.path(), false, 1);
    expect_child_passes_in_session("KeyringRestarted", home.path(), true, 1);
}

// One front end with two pages (two browser tabs): one loaded while the
// keyring was locked, one after it was unlocked. Each one's saves keep to the
// key that it was shown.
TEST(StoreKeyringLocked, two_pages_of_one_front_end_each_keep_to_the_key_they_were_shown)
{
    TempHome home;
    expect_child_passes_in_session("KeyringStore", home.path(), true, 1);
    expect_child_passes_in_session("KeyringTwoPages", home.path(), false, 1);
}

// A Secret Service that takes every call and answers none: each settings save
// waits out the keyring's bound, and a change of another file does not wait
// behind them.
TEST(StoreKeyringOutOfReach, a_change_of_another_file_passes_settings_saves_that_wait_for_the_keyring)
{
    TempHome home;
    expect_child_passes("SilentService", {"/usr/bin/dbus-run-session", "--config-file=" + bus_config_without_services(home).string(), "--"},
        {}, 1);
}

// Two front ends on one home: one started while the keyring was locked, one
// after it was unlocked. Each one's saves keep to the key that it was shown.
TEST(StoreKeyringLocked, two_front_ends_each_keep_to_the_key_they_were_shown)
{
    TempHome home;
    expect_child_passes_in_session("KeyringStore", home.path(), true, 1);
    expect_child_passes_in_session("KeyringTwoFrontEnds", home.path(), false, 1);
}

// The child suites: run only by the tests above, with their bus address or session.

fs::path session_home() { return std::getenv("HOME"); }

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ConnectionUnref {
    void operator()(GDBusConnection* c) const { g_object_unref(c); }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionUnref>;

// Held for as long as a secret session opened on it is used: the service
// closes the session with the connection.
Connection session_bus()
{
    GError* error = nullptr;
    Connection bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus)
        throw std::runtime_error(std::string("session bus: ") + error->message);
    return bus;
}

// One call to the session's Secret Service, which takes `args` (floating).
Variant secrets_call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* args)
{
    GError* error = nullptr;
    Variant reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
    if (!reply) {
        std::string text = std::string(method) + ": " + error->message;
        g_error_free(error);
        throw std::runtime_error(text);
    }
    return reply;
}

constexpr const char* k_service_path = "/org/freedesktop/secrets";
constexpr const char* k_service = "org.freedesktop.Secret.Service";

std::string login_keyring(GDBusConnection* bus)
{
    auto reply = secrets_call(bus, k_service_path, k_service, "ReadAlias", g_variant_new("(s)", "default"));
    const char* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    return path;
}

// Locked and unlocked as the desktop does it, with no prompt.
void lock_login_keyring()
{
    auto bus = session_bus();
    const auto keyring = login_keyring(bus.get());
    const char* paths[] = {keyring.c_str()};
    secrets_call(bus.get(), k_service_path, k_service, "Lock", g_variant_new("(@ao)", g_variant_new_objv(paths, 1)));
}

void unlock_login_keyring(std::string_view password)
{
    auto bus = session_bus();
    const auto keyring = login_keyring(bus.get());
    auto opened = secrets_call(bus.get(), k_service_path, k_service, "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")));
    GVariant* output = nullptr;
    const char* session = nullptr;
    g_variant_get(opened.get(), "(v&o)", &output, &session);
    g_variant_unref(output);
    GVariant* secret = g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
    secrets_call(bus.get(), k_service_path, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", keyring.c_str(), secret));
    secrets_call(bus.get(), session, "org.freedesktop.Secret.Session", "Close", nullptr);
}

nlohmann::json get_settings_answer()
{
    return nlohmann::json::parse(ok(call_command("get_settings", nlohmann::json::object(), session_home())));
}

void update_settings_with(const nlohmann::json& settings)
{
    auto saved = call_command("update_settings", {{"settings", settings}}, session_home());
    ASSERT_TRUE(saved) << saved.error();
}

std::string session_key() { return read_ai_key(data_dir(session_home())).value_or("?"); }

TEST(KeyringStore, DISABLED_store_a_key)
{
    ASSERT_TRUE(save_settings(session_home(), settings_with_key("sk-locked-away")));
    EXPECT_EQ(read_ai_key(data_dir(session_home())).value_or("?"), "sk-locked-away");
}

TEST(KeyringLocked, DISABLED_saves_that_touch_the_key_fail_and_write_nothing)
{
    const fs::path file = data_dir(session_home()) / "settings.json";
    const auto before = read_bytes(file);
    // The start reads, and writes nothing by itself.
    auto started = nlohmann::json::parse(ok(call_command("get_settings", nlohmann::json::object(), session_home())));
    EXPECT_EQ(started["aiApiKey"], "");
    EXPECT_EQ(read_bytes(file), before);

    for (const char* key : {"", "sk-new"}) {
        auto args = nlohmann::json{{"settings", nlohmann::json::parse(ok(encode_settings_response(settings_with_path(key, "/opt/g++"))))}};
        auto saved = call_command("update_settings", args, session_home());
        ASSERT_FALSE(saved) << key;
        EXPECT_NE(saved.error().find("locked"), std::string::npos) << saved.error();
        EXPECT_NE(saved.error().find("The settings were not saved"), std::string::npos) << saved.error();
        EXPECT_EQ(read_bytes(file), before) << key;
    }
    // A change that leaves the key alone (the toolchain installer's) is saved
    // and does not take the locked key for an empty one.
    ASSERT_TRUE(modify_settings(session_home(), [](AppSettings& s) { s.compilerPath = "/opt/installed/g++"; }));
    EXPECT_EQ(ok(parse_app_settings_text(read_bytes(file))).compilerPath, "/opt/installed/g++");
}

TEST(KeyringOpenedLater, DISABLED_the_settings_the_start_was_given_save_and_the_key_stays)
{
    auto given = get_settings_answer();
    ASSERT_EQ(given["aiApiKey"], "");
    unlock_login_keyring("veltrin-locked");
    for (const char* theme : {"GitHubLight", "OneDarkPro"}) {
        given["theme"] = theme;
        update_settings_with(given);
        EXPECT_EQ(ok(parse_app_settings_text(read_bytes(data_dir(session_home()) / "settings.json"))).theme, theme);
        EXPECT_EQ(session_key(), "sk-locked-away") << theme;
    }
}

// A page that is shown the key again, or that stores one of its own, clears
// it for real.
TEST(KeyringRestarted, DISABLED_the_key_is_shown_again_and_a_clear_of_a_shown_key_deletes_it)
{
    auto given = get_settings_answer();
    EXPECT_EQ(given["aiApiKey"], "sk-locked-away");
    EXPECT_EQ(given["theme"], "OneDarkPro");

    lock_login_keyring();
    given = get_settings_answer();
    ASSERT_EQ(given["aiApiKey"], "");
    unlock_login_keyring("veltrin-locked");
    given["aiApiKey"] = "sk-typed";
    update_settings_with(given);
    EXPECT_EQ(session_key(), "sk-typed");
    given["aiApiKey"] = "";
    update_settings_with(given);
    EXPECT_EQ(session_key(), "");

    ASSERT_TRUE(save_settings(session_home(), settings_with_key("sk-again")));
    lock_login_keyring();
    ASSERT_EQ(get_settings_answer()["aiApiKey"], "");
    unlock_login_keyring("veltrin-locked");
    given = get_settings_answer();
    ASSERT_EQ(given["aiApiKey"], "sk-again");
    given["aiApiKey"] = "";
    update_settings_with(given);
    EXPECT_EQ(session_key(), "");
}

TEST(KeyringTwoFrontEnds, DISABLED_a_page_not_shown_the_key_keeps_it_and_one_shown_it_clears_it)
{
    TestFrontend started_locked(session_home());
    auto [status, body] = started_locked.post("get_settings", nlohmann::json::object());
    ASSERT_EQ(status, 200) << body;
    auto not_shown = nlohmann::json::parse(body);
    ASSERT_EQ(not_shown["aiApiKey"], "");

    unlock_login_keyring("veltrin-locked");
    TestFrontend started_open(session_home());
    std::tie(status, body) = started_open.post("get_settings", nlohmann::json::object());
    ASSERT_EQ(status, 200) << body;
    auto shown = nlohmann::json::parse(body);
    ASSERT_EQ(shown["aiApiKey"], "sk-locked-away");

    not_shown["theme"] = "GitHubLight";
    std::tie(status, body) = started_locked.post("update_settings", {{"settings", not_shown}});
    EXPECT_EQ(body, "null");
    EXPECT_EQ(session_key(), "sk-locked-away");

    shown["aiApiKey"] = "";
    std::tie(status, body) = started_open.post("update_settings", {{"settings", shown}});
    EXPECT_EQ(body, "null");
    EXPECT_EQ(session_key(), "");
}

TEST(KeyringTwoPages, DISABLED_a_page_not_shown_the_key_keeps_it_and_one_shown_it_clears_it)
{
    TestFrontend frontend(session_home());
    const std::string key = frontend.invoke_key();
    ASSERT_FALSE(key.empty()) << frontend.first_line();
    auto answer = frontend.invoke(key, 1, "get_settings", nlohmann::json::object(), "locked-page");
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    auto not_shown = answer["value"];
    ASSERT_EQ(not_shown["aiApiKey"], "");

    unlock_login_keyring("veltrin-locked");
    answer = frontend.invoke(key, 1, "get_settings", nlohmann::json::object(), "open-page");
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    auto shown = answer["value"];
    ASSERT_EQ(shown["aiApiKey"], "sk-locked-away");

    not_shown["theme"] = "GitHubLight";
    answer = frontend.invoke(key, 2, "update_settings", {{"settings", not_shown}}, "locked-page");
    EXPECT_EQ(answer, (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(session_key(), "sk-locked-away");

    shown["aiApiKey"] = "";
    answer = frontend.invoke(key, 2, "update_settings", {{"settings", shown}}, "open-page");
    EXPECT_EQ(answer, (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(session_key(), "");
}

TEST(KeyringUnlockedAgain, DISABLED_the_key_is_still_there)
{
    auto loaded = load_settings(session_home());
    EXPECT_EQ(loaded.aiApiKey, "sk-locked-away");
    EXPECT_EQ(loaded.compilerPath, "/opt/installed/g++");
}


TEST(NoSecretService, DISABLED_load_gives_an_empty_key_or_the_file_key)
{
    TempHome home;
    EXPECT_EQ(load_settings(home.path()).aiApiKey, "");
    write_bytes(home.file("settings.json"), ok(write_app_settings_pretty(settings_with_key("sk-in-file"))));
    EXPECT_EQ(load_settings(home.path()).aiApiKey, "sk-in-file");
}

// The first-run wizard's last save with a key typed into it: nothing can keep
// the key there, so the other settings are saved without it, first-run mode
// ends, and the answer says what became of the key.
TEST(NoSecretService, DISABLED_a_save_with_a_key_writes_the_other_settings_and_no_key)
{
    TempHome home;
    auto given = nlohmann::json::parse(ok(call_command("get_settings", nlohmann::json::object(), home.path())));
    ASSERT_EQ(given["isFirstRun"], true);
    given["isFirstRun"] = false;
    given["theme"] = "GitHubLight";
    given["aiApiKey"] = "sk-never-in-clear";
    auto saved = call_command("update_settings", {{"settings", given}}, home.path());
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Cannot save the AI key: no keyring is available to keep the key")) << saved.error();
    EXPECT_NE(saved.error().find("The key was not kept; the other settings were saved."), std::string::npos) << saved.error();
    EXPECT_EQ(saved.error().find("sk-never-in-clear"), std::string::npos);

    const auto text = read_bytes(home.file("settings.json"));
    EXPECT_EQ(text.find("sk-never-in-clear"), std::string::npos);
    auto expected = default_settings();
    expected.isFirstRun = false;
    expected.theme = "GitHubLight";
    EXPECT_EQ(text, ok(write_app_settings_pretty(expected)));
    auto next_start = nlohmann::json::parse(ok(call_command("get_settings", nlohmann::json::object(), home.path())));
    EXPECT_EQ(next_start["isFirstRun"], false);
    EXPECT_EQ(next_start["aiApiKey"], "");
}

// A key already in settings.json is the only copy there is: the page's saves,
// which carry it back, keep it, and a save that carries another one keeps it
// too and says so.
TEST(NoSecretService, DISABLED_a_key_in_settings_json_stays_through_the_saves)
{
    TempHome home;
    write_bytes(home.file("settings.json"), ok(write_app_settings_pretty(settings_with_key("sk-in-file"))));
    auto given = nlohmann::json::parse(ok(call_command("get_settings", nlohmann::json::object(), home.path())));
    ASSERT_EQ(given["aiApiKey"], "sk-in-file");
    given["theme"] = "GitHubLight";
    auto saved = call_command("update_settings", {{"settings", given}}, home.path());
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, "null");
    auto expected = settings_with_key("sk-in-file");
    expected.theme = "GitHubLight";
    EXPECT_EQ(read_bytes(home.file("settings.json")), ok(write_app_settings_pretty(expected)));

    for (const char* key : {"sk-typed-over-it", ""}) {
        given["aiApiKey"] = key;
        given["fontSize"] = given["fontSize"].get<int>() + 1;
        saved = call_command("update_settings", {{"settings", given}}, home.path());
        ASSERT_FALSE(saved) << key;
        EXPECT_NE(saved.error().find("settings.json keeps the key it held; the other settings were saved."), std::string::npos)
            << saved.error();
        expected.fontSize = given["fontSize"].get<int>();
        EXPECT_EQ(read_bytes(home.file("settings.json")), ok(write_app_settings_pretty(expected))) << key;
    }
}

// Nothing can be kept there, so there is nothing to delete: the first-run
// wizard's last step and the theme switches are saved.
TEST(NoSecretService, DISABLED_save_with_an_empty_key_writes_the_file)
{
    TempHome home;
    auto settings = settings_with_key("");
    settings.fontSize = 20;
    auto saved = save_settings(home.path(), settings);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_bytes(home.file("settings.json")), ok(write_app_settings_pretty(settings)));

    auto given = nlohmann::json::parse(ok(call_command("get_settings", nlohmann::json::object(), home.path())));
    EXPECT_EQ(given["aiApiKey"], "");
    given["theme"] = "GitHubLight";
    auto updated = call_command("update_settings", {{"settings", given}}, home.path());
    ASSERT_TRUE(updated) << updated.error();
    settings.theme = "GitHubLight";
    EXPECT_EQ(read_bytes(home.file("settings.json")), ok(write_app_settings_pretty(settings)));
}

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};

// Owns the Secret Service's name on the session bus, takes every call made to
// it and answers none.
class SilentSecretService {
public:
    SilentSecretService()
    {
        GError* error = nullptr;
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address)
            throw std::runtime_error("no session bus");
        bus_.reset(g_dbus_connection_new_for_address_sync(address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error));
        if (!bus_)
            throw std::runtime_error(std::string("session bus: ") + error->message);
        g_dbus_connection_add_filter(bus_.get(), drop_calls, nullptr, nullptr);
        Variant owned(g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, &error));
        guint32 answer = 0;
        if (owned)
            g_variant_get(owned.get(), "(u)", &answer);
        if (answer != 1)
            throw std::runtime_error("the name org.freedesktop.secrets could not be had");
    }

private:
    static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer)
    {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
        }
        return message;
    }
    std::unique_ptr<GDBusConnection, GObjectUnref> bus_;
};

TEST(SilentService, DISABLED_a_toggle_answers_before_the_settings_saves_sent_before_it)
{
    SilentSecretService silent;
    TempHome home;
    ASSERT_TRUE(call_command("get_problems", nlohmann::json::object(), home.path()));
    std::mutex mutex;
    std::vector<std::pair<std::string, Result<std::string>>> answers;
    const auto sent = std::chrono::steady_clock::now();
    {
        auto runtime = TaskRuntime::start(2);
        CommandEnv env{.home = home.path(), .exe_dir = {}, .temp_dir = fs::temp_directory_path(), .endpoints = {}, .emit = {}};
        auto call = [&](std::string name, nlohmann::json args) {
            ASSERT_TRUE(invoke_handler(command_table(), CommandCall{.name = name, .args = std::move(args)}, env,
                [&mutex, &answers, name, sent](Result<std::string> reply) {
                    std::lock_guard lock(mutex);
                    std::printf("%s answered after %.2f s\n", name.c_str(),
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
                    answers.emplace_back(name, std::move(reply));
                },
                *runtime));
        };
        const auto settings = nlohmann::json::parse(ok(encode_settings_response(settings_with_key("sk-typed"))));
        call("update_settings", {{"settings", settings}});
        call("update_settings", {{"settings", settings}});
        call("toggle_favorite_problem", {{"problemId", "P1001"}});
    }
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].first, "toggle_favorite_problem");
    for (const auto& [name, answer] : answers) {
        if (name == "toggle_favorite_problem") {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(nlohmann::json::parse(*answer)[0]["isFavorite"], true);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_NE(answer.error().find("did not answer in time"), std::string::npos) << answer.error();
        }
    }
}

TEST(SilentBus, DISABLED_load_and_save_return_instead_of_waiting)
{
    TempHome home;
    EXPECT_EQ(load_settings(home.path()).aiApiKey, "");
    auto saved = save_settings(home.path(), settings_with_key("sk-x"));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("cannot be reached"), std::string::npos) << saved.error();
}

} // namespace
