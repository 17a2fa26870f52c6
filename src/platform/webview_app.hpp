#pragma once

#include <memory>
#include <vector>

#include "config/app_context.hpp"
#include "platform/host.hpp"
#include "records/result.hpp"

// The framework's plugins, in the order they are added.
enum class PluginKind { Logging, Shell, FileSystem, Dialog };

enum class Automation { Off, On };

// The application builder: plugins and the command handler, before the
// description exists.
// A line for the log once it is open: its target and its text.
struct StartNote {
    std::string target;
    std::string text;
};

struct AppBuilder {
    std::vector<PluginKind> plugins;
    CommandHandler handler; // the default handles nothing
    Automation automation = Automation::Off;
    std::vector<StartNote> start_notes; // logged at Info level as the application is built
};

AppBuilder app_builder();
void add_plugin(AppBuilder& builder, PluginKind plugin);
void set_command_handler(AppBuilder& builder, CommandHandler handler);

class Application;
struct ApplicationDeleter {
    void operator()(Application* app) const;
};
using ApplicationPtr = std::unique_ptr<Application, ApplicationDeleter>;

// Sets up the plugins, the app protocol and the invoke bridge, and creates the
// windows of the description. Fails when the display or the web view cannot be had.
Result<ApplicationPtr> build_application(AppBuilder builder, AppContext context);

// Runs the event loop until the last window closes.
int run_application(Application& app);
// The logging plugin's log, which outlives the window.
Logger& application_log(Application& app);
