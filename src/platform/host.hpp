#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/app_context.hpp"
#include "platform/acl.hpp"
#include "platform/log.hpp"
#include "records/result.hpp"

// Sends the answer to one page request: compact JSON text, or an error text.
using Responder = std::function<void(Result<std::string>)>;

// One page the platform talks to: the real web view, or a test front end session.
struct Page {
    std::string window_label = "main";
    std::string webview_label = "main";
    // Runs the page's callback `id` with a JSON argument. Safe from any thread.
    std::function<void(std::uint64_t id, std::string json)> run_callback;
    // Sees every event sent to this page, listened to or not (the test front end's /events).
    std::function<void(std::string_view event, const std::string& payload_json)> on_emit;

    struct Listener {
        std::uint64_t id;
        std::string event;
        std::optional<std::string> window; // target window label; none means any
        std::uint64_t handler;
    };
    std::mutex mutex;
    std::vector<Listener> listeners;
    std::uint64_t next_listener = 1;
};

// Sends an event to the page's listeners whose target is any window or this one.
void emit_to_page(Page& page, std::string_view event, const std::string& payload_json);

// A command call that is not a platform operation, handed to the program's handler.
struct PageCall {
    std::string name;
    nlohmann::json args; // an object
    std::shared_ptr<Page> page;
    Responder respond;
};
// Answers false when it does not know the name.
using CommandHandler = std::function<bool(PageCall)>;

// The window operations ("plugin:window|<command>") of the page's window.
using WindowOperation =
    std::function<Result<std::string>(std::string_view command, const nlohmann::json& args, Page& page)>;

class ShellPlugin;

// One JSON value from the text of a page message. Nesting deeper than the
// readers' limit of 128 levels is refused, so no tree that deep is ever built,
// copied or printed.
Result<nlohmann::json> parse_page_json(std::string_view text);

// The platform's request path shared by the real window and the test front end:
// grant check, platform plugins, then the program's command handler.
class Host {
public:
    Host(const AppContext& context, Logger& log, CommandHandler handler, WindowOperation window);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Call on the thread that delivers page requests; `respond` may run later, on any thread.
    void handle(std::string name, nlohmann::json args, const RequestOrigin& origin, std::shared_ptr<Page> page,
        Responder respond);

    // Parses the argument text of a page request before handing it on.
    void handle_text(std::string name, std::string_view args_json, const RequestOrigin& origin,
        std::shared_ptr<Page> page, Responder respond);

    // The page went away (a reload, a navigation, a closed client): the
    // children it started through the shell plugin end with it.
    void page_gone(const Page& page);
    ShellPlugin& shell() { return *shell_; }

    Logger& log() { return log_; }
    const AppContext& context() const { return context_; }

private:
    Result<std::string> event_operation(std::string_view command, const nlohmann::json& args, Page& page);
    void log_operation(const nlohmann::json& args, Responder& respond);

    const AppContext& context_;
    Logger& log_;
    CommandHandler handler_;
    WindowOperation window_;
    std::unique_ptr<ShellPlugin> shell_;
};
