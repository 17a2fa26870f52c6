/*
 * Takes a page's request from its text form to an answer. handle_text parses the arguments, and
 * handle checks the grant, then sends the request to the program's own handler or, for a `plugin:`
 * name, to the window, event, log or shell operations. Answers go out through the Responder as
 * JSON text or an error; some are given before handle returns, others by whoever was handed the
 * responder. Events run the other way: listen stores a callback number in the Page, and
 * emit_to_page calls the matching ones. The page's mutex guards that listener list.
 */
#include <fmt/format.h>

#include "http/http.hpp"
#include "platform/host.hpp"
#include "platform/shell_plugin.hpp"

namespace {

std::string not_found(std::string_view name)
{
    return fmt::format("Command {} not found", name);
}

// Splits `plugin:shell|spawn` into the module `shell`, returned, and the command `spawn`. Without
// a bar the command is empty. The name must start with `plugin:`, and both results point into it,
// so it has to outlive them.
std::string_view module_of(std::string_view name, std::string_view& command)
{
    std::string_view rest = name.substr(7); // after "plugin:"
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
        command = {};
        return rest;
    }
    command = rest.substr(bar + 1);
    return rest.substr(0, bar);
}

// A channel comes as the page's callback id, as a number or "__CHANNEL__:<id>".
std::optional<std::uint64_t> callback_id(const nlohmann::json& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        if (text.starts_with("__CHANNEL__:"))
            text.erase(0, 12);
        // `__CHANNEL__:7` has become `7` here. stoull throws on text without a number and on
        // overflow, which ends as no id; the length check refuses leftovers as in `7x`.
        try {
            std::size_t used = 0;
            auto id = std::stoull(text, &used);
            if (used == text.size())
                return id;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

Result<std::string> string_member(const nlohmann::json& args, const char* key, std::string_view command)
{
    auto it = args.find(key);
    if (it == args.end())
        return fail(fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required key {0}", key, command));
    if (!it->is_string())
        return fail(fmt::format("invalid args `{}` for command `{}`: invalid type: expected a string", key, command));
    return it->get<std::string>();
}

Result<std::int64_t> pid_member(const nlohmann::json& args, std::string_view command)
{
    auto it = args.find("pid");
    if (it == args.end())
        return fail(fmt::format("invalid args `pid` for command `{0}`: command {0} missing required key pid", command));
    if (!it->is_number_integer())
        return fail(fmt::format("invalid args `pid` for command `{}`: invalid type: expected an integer", command));
    return it->get<std::int64_t>();
}

// A terminal's rows or columns: what a window size holds, and never none.
Result<unsigned short> cells_member(const nlohmann::json& args, const char* key, std::string_view command)
{
    auto it = args.find(key);
    if (it == args.end())
        return fail(fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required key {0}", key, command));
    // The range is checked on the wide value, before the cast: 65536 would otherwise turn into 0.
    // An unsigned number beyond the signed range comes out negative and fails the lower bound.
    if (!it->is_number_integer() || it->get<std::int64_t>() < 1 || it->get<std::int64_t>() > 65535)
        return fail(fmt::format("invalid args `{}` for command `{}`: expected an integer from 1 to 65535", key, command));
    return static_cast<unsigned short>(it->get<std::int64_t>());
}

Result<std::vector<std::string>> args_member(const nlohmann::json& args, std::string_view command)
{
    std::vector<std::string> out;
    auto it = args.find("args");
    // Missing and null both mean no arguments; only a value of another type is an error.
    if (it == args.end() || it->is_null())
        return out;
    if (!it->is_array())
        return fail(fmt::format("invalid args `args` for command `{}`: invalid type: expected a list of strings", command));
    for (auto& a : *it) {
        if (!a.is_string())
            return fail(fmt::format("invalid args `args` for command `{}`: invalid type: expected a string", command));
        out.push_back(a.get<std::string>());
    }
    return out;
}

Sidecar sidecar_of(const nlohmann::json& args)
{
    auto options = args.find("options");
    if (options != args.end() && options->is_object()) {
        auto s = options->find("sidecar");
        // Only a real boolean true counts, so a string or a number leaves the request an ordinary
        // one.
        if (s != options->end() && s->is_boolean() && s->get<bool>())
            return Sidecar::Yes;
    }
    return Sidecar::No;
}

} // namespace

// Tells on_emit about each event, even one without listeners, then calls every listener whose
// event and window fit. The payload is pasted in as it is and must be valid JSON text.
void emit_to_page(Page& page, std::string_view event, const std::string& payload_json)
{
    if (page.on_emit)
        page.on_emit(event, payload_json);
    // The targets are copied under the lock and called after it is released, so code reached from
    // a callback can lock the page's mutex itself. A listener removed in between may still get
    // this one event.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> targets;
    {
        std::lock_guard lock(page.mutex);
        for (auto& l : page.listeners)
            if (l.event == event && (!l.window || *l.window == page.window_label))
                targets.emplace_back(l.handler, l.id);
    }
    for (auto& [handler, id] : targets)
        page.run_callback(handler,
            fmt::format("{{\"event\":{},\"id\":{},\"payload\":{}}}", nlohmann::json(event).dump(), id, payload_json));
}

Host::Host(const AppContext& context, Logger& log, CommandHandler handler, WindowOperation window)
    : context_(context), log_(log), handler_(std::move(handler)), window_(std::move(window)),
      shell_(std::make_unique<ShellPlugin>(log))
{
}

// Defined where shell_plugin.hpp is included, because destroying the owned ShellPlugin needs its
// full type.
Host::~Host() = default;

Result<nlohmann::json> parse_page_json(std::string_view text)
{
    return http::parse_json_text(text);
}

void Host::handle_text(std::string name, std::string_view args_json, const RequestOrigin& origin,
    std::shared_ptr<Page> page, Responder respond)
{
    nlohmann::json args = nlohmann::json::object();
    // Empty text counts as an empty object. Of the parser's messages only the recursion limit is
    // passed on; every other one becomes the same fixed sentence.
    if (!args_json.empty()) {
        auto parsed = parse_page_json(args_json);
        if (!parsed) {
            const std::string& error = parsed.error();
            respond(fail(fmt::format("invalid args for command `{}`: {}", name,
                error.starts_with("recursion limit") ? error : std::string("the argument text is not JSON"))));
            return;
        }
        args = std::move(*parsed);
    }
    handle(std::move(name), std::move(args), origin, std::move(page), std::move(respond));
}

void Host::page_gone(const Page& page)
{
    shell_->end_page(page);
}

void Host::handle(std::string name, nlohmann::json args, const RequestOrigin& origin, std::shared_ptr<Page> page,
    Responder respond)
{
    const Grant& grant = context_.authority.grant;
    std::vector<GrantEntry> entries;
    // The grant comes before any look at the arguments, so a refused request learns nothing about
    // their form. When no check applies, entries stays empty; that does no harm to the shell
    // branch, since `plugin:` names are always checked.
    if (request_is_checked(grant, name, origin)) {
        auto admitted = check_request(grant, name, origin);
        if (!admitted) {
            respond(fail(admitted.error()));
            return;
        }
        entries = std::move(*admitted);
    }
    // Null stands for no arguments. Past this point args is an object, which the lookups by key
    // below depend on.
    if (args.is_null())
        args = nlohmann::json::object();
    if (!args.is_object()) {
        respond(fail(fmt::format("invalid args for command `{}`: the arguments must be a JSON object", name)));
        return;
    }

    if (!name.starts_with("plugin:")) {
        // The responder is copied, not moved, because it is needed again when the handler returns
        // false. A handler that returns true has taken the answer upon itself, so nothing more is
        // sent here.
        PageCall call{.name = name, .args = std::move(args), .page = page, .respond = respond};
        if (!handler_ || !handler_(std::move(call)))
            respond(fail(not_found(name)));
        return;
    }

    std::string_view command;
    // Both views point into name, which therefore must not be moved or changed from here on.
    std::string_view module = module_of(name, command);
    // Without a window operation the request falls through to the `not found` answer at the end.
    if (module == "window" && window_) {
        respond(window_(command, args, *page));
        return;
    }
    if (module == "event") {
        respond(event_operation(command, args, *page));
        return;
    }
    if (module == "log" && command == "log") {
        log_operation(args, respond);
        return;
    }
    if (module == "shell") {
        CommandScope scope = scopes_for(grant, entries, "shell");
        if (command == "spawn" || command == "execute") {
            auto program = string_member(args, "program", command);
            if (!program) {
                respond(fail(program.error()));
                return;
            }
            auto list = args_member(args, command);
            if (!list) {
                respond(fail(list.error()));
                return;
            }
            // The page names a program, but what starts is the cmd of the matching scope entry.
            // Nothing is started until this match has succeeded.
            auto scoped = match_shell_scope(scope, *program, *list, sidecar_of(args));
            if (!scoped) {
                respond(fail(scoped.error()));
                return;
            }
            if (command == "execute") {
                // execute gets the responder itself and gives the answer. For spawn the answer is
                // sent below from its return value, and the channel is the page callback it is
                // given for the rest.
                shell_->execute(*scoped, page, std::move(respond));
                return;
            }
            // The channel is settled before spawn is called, so a bad one starts no process.
            // Asking contains first also keeps operator[] from adding a null member to args.
            auto channel = args.contains("onEvent") ? callback_id(args["onEvent"]) : std::nullopt;
            if (!channel) {
                respond(fail("invalid args `onEvent` for command `spawn`: expected a channel"));
                return;
            }
            respond(shell_->spawn(*scoped, page, *channel));
            return;
        }
        if (command == "stdin_write") {
            auto pid = pid_member(args, command);
            if (!pid) {
                respond(fail(pid.error()));
                return;
            }
            auto buffer = args.find("buffer");
            std::string bytes;
            if (buffer != args.end() && buffer->is_string()) {
                bytes = buffer->get<std::string>();
            } else if (buffer != args.end() && buffer->is_array()) {
                // One byte for each element: [104, 105] gives `hi`. An element that isn't an
                // unsigned number becomes a zero byte, so the length still follows the array.
                for (auto& b : *buffer)
                    bytes += static_cast<char>(b.is_number_unsigned() ? b.get<unsigned>() : 0);
            } else {
                respond(fail("invalid args `buffer` for command `stdin_write`: expected a string or bytes"));
                return;
            }
            respond(shell_->stdin_write(*pid, bytes));
            return;
        }
        if (command == "resize") {
            auto pid = pid_member(args, command);
            auto rows = cells_member(args, "rows", command);
            auto cols = cells_member(args, "cols", command);
            // All three are read before any is judged; with several wrong, the page hears of pid
            // first, then rows, then cols.
            if (!pid || !rows || !cols) {
                respond(fail(!pid ? pid.error() : !rows ? rows.error() : cols.error()));
                return;
            }
            respond(shell_->resize(*pid, *rows, *cols));
            return;
        }
        if (command == "kill") {
            auto pid = pid_member(args, command);
            if (!pid) {
                respond(fail(pid.error()));
                return;
            }
            respond(shell_->kill(*pid));
            return;
        }
    }
    // Reached by unknown modules, by shell commands not handled above and by log commands other
    // than `log`.
    respond(fail(not_found(name)));
}

// Adds or removes a listener of the page and returns the answer as JSON text: the new id as a
// number, or `null`.
Result<std::string> Host::event_operation(std::string_view command, const nlohmann::json& args, Page& page)
{
    if (command == "listen") {
        auto event = string_member(args, "event", command);
        if (!event)
            return fail(event.error());
        // args is const here, and operator[] on a const object requires the key to exist, hence
        // the contains test first.
        auto handler = args.contains("handler") ? callback_id(args["handler"]) : std::nullopt;
        if (!handler)
            return fail("invalid args `handler` for command `listen`: expected a callback id");
        std::optional<std::string> window;
        auto target = args.find("target");
        const nlohmann::json* kind = nullptr;
        if (target != args.end() && target->is_object() && target->contains("kind"))
            kind = &(*target)["kind"];
        // A missing target, a missing or non-string kind and `Any` all leave window unset, and
        // emit_to_page then matches the listener in every window. Any other kind ties it to the
        // label; without one the label is empty, which fits only a page whose own label is empty.
        bool any = !kind || !kind->is_string() || kind->get<std::string>() == "Any";
        if (!any) {
            auto label = target->find("label");
            window = label != target->end() && label->is_string() ? label->get<std::string>() : "";
        }
        // One lock covers both the counter and the list, so two listens at once can't get the same
        // id.
        std::lock_guard lock(page.mutex);
        std::uint64_t id = page.next_listener++;
        page.listeners.push_back({.id = id, .event = *event, .window = window, .handler = *handler});
        return std::to_string(id);
    }
    if (command == "unlisten") {
        auto event = string_member(args, "event", command);
        if (!event)
            return fail(event.error());
        auto id = args.contains("eventId") ? callback_id(args["eventId"]) : std::nullopt;
        if (!id)
            return fail("invalid args `eventId` for command `unlisten`: expected a listener id");
        std::lock_guard lock(page.mutex);
        // Id and event must both match. If nothing does, the list stays as it is and the answer is
        // still `null`.
        std::erase_if(page.listeners, [&](const Page::Listener& l) { return l.id == *id && l.event == *event; });
        return std::string("null");
    }
    return fail(not_found(fmt::format("plugin:event|{}", command)));
}

void Host::log_operation(const nlohmann::json& args, Responder& respond)
{
    // The page's own log lines: level 1 (trace) to 5 (error), as the plugin numbers them.
    static constexpr LogLevel k_levels[] = {LogLevel::Trace, LogLevel::Debug, LogLevel::Info, LogLevel::Warn,
        LogLevel::Error};
    auto level_it = args.find("level");
    int level = level_it != args.end() && level_it->is_number_integer() ? level_it->get<int>() : 3;
    // A level outside 1 to 5 is logged as 3, info, like a missing one. This also keeps level - 1
    // within the five slots: 5 reads index 4, error.
    if (level < 1 || level > 5)
        level = 3;
    auto message = args.find("message");
    // A message that is missing or not a string is logged as an empty line, and the page gets its
    // `null` either way.
    log_.log(k_levels[level - 1], "webview", message != args.end() && message->is_string() ? message->get<std::string>() : "");
    respond(std::string("null"));
}
