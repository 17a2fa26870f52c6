/*
 * Turns a snapshot of window state into the JSON text that answers a getter command.
 * answer_window_query tries the flag table first, then compares the command with the remaining
 * names one by one, and the small helpers format sizes, positions and monitors. Nothing here
 * changes or keeps state, so an answer is only as fresh as the WindowFacts passed in. The query
 * does not look at the label; check_window_label is a separate call that the caller has to make.
 */
#include <utility>

#include <fmt/format.h>

#include "platform/window_queries.hpp"

namespace {

// The getters that read one flag of the window.
constexpr std::pair<std::string_view, bool WindowFacts::*> k_flags[] = {
    {"is_maximized", &WindowFacts::maximized},
    {"is_minimized", &WindowFacts::minimized},
    {"is_fullscreen", &WindowFacts::fullscreen},
    {"is_focused", &WindowFacts::focused},
    {"is_decorated", &WindowFacts::decorated},
    {"is_resizable", &WindowFacts::resizable},
    {"is_maximizable", &WindowFacts::resizable},
    {"is_visible", &WindowFacts::visible},
    {"is_always_on_top", &WindowFacts::always_on_top},
};

std::string json_text(std::string_view text)
{
    // The replace handler swaps invalid UTF-8 for U+FFFD; with the default strict handler, dump
    // would throw on such a title or monitor name.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string size_json(int width, int height)
{
    return fmt::format("{{\"width\":{},\"height\":{}}}", width, height);
}

std::string position_json(int x, int y)
{
    return fmt::format("{{\"x\":{},\"y\":{}}}", x, y);
}

std::string monitor_json(const MonitorFacts& m)
{
    return fmt::format("{{\"name\":{},\"size\":{},\"position\":{},\"scaleFactor\":{}}}", json_text(m.name),
        size_json(m.width, m.height), position_json(m.x, m.y), m.scale);
}

std::string monitor_at(const WindowFacts& facts, int index)
{
    if (facts.monitors.empty())
        return "null";
    // An index outside the list, including the default -1, falls back to the first monitor: with
    // two monitors, 2 becomes 0. The empty list has already returned, so element 0 exists.
    if (index < 0 || index >= static_cast<int>(facts.monitors.size()))
        index = 0;
    return monitor_json(facts.monitors[static_cast<std::size_t>(index)]);
}

int coordinate(const nlohmann::json& args, const char* key)
{
    // A missing or non-numeric value counts as 0, and a fraction is cut toward zero, so 10.7 gives
    // 10.
    auto it = args.find(key);
    return it != args.end() && it->is_number() ? static_cast<int>(it->get<double>()) : 0;
}

} // namespace

Result<void> check_window_label(const nlohmann::json& args)
{
    auto label = args.find("label");
    // Only a string other than "main" is refused; an absent or non-string label passes as the main
    // window.
    if (label != args.end() && label->is_string() && label->get<std::string>() != "main")
        return fail(fmt::format("window not found: {}", label->get<std::string>()));
    return {};
}

Result<std::string> answer_window_query(std::string_view command, const nlohmann::json& args, const WindowFacts& f)
{
    auto boolean = [](bool v) { return std::string(v ? "true" : "false"); };
    for (auto [name, flag] : k_flags)
        if (command == name)
            return boolean(f.*flag);
    if (command == "is_minimizable" || command == "is_closable" || command == "is_enabled")
        return boolean(true);
    if (command == "title")
        return json_text(f.title);
    if (command == "get_all_windows")
        return std::string("[\"main\"]");
    if (command == "scale_factor")
        return std::to_string(f.scale);
    if (command == "inner_size" || command == "outer_size")
        return size_json(f.width, f.height);
    if (command == "inner_position" || command == "outer_position")
        return position_json(f.x, f.y);
    if (command == "cursor_position")
        return position_json(f.cursor_x, f.cursor_y);
    if (command == "theme")
        return std::string(f.dark ? "\"dark\"" : "\"light\"");
    if (command == "available_monitors") {
        std::string list = "[";
        for (std::size_t i = 0; i < f.monitors.size(); ++i) {
            if (i)
                list += ',';
            list += monitor_json(f.monitors[i]);
        }
        return list + "]";
    }
    if (command == "current_monitor")
        return monitor_at(f, f.current_monitor);
    if (command == "primary_monitor")
        return monitor_at(f, f.primary_monitor);
    if (command == "monitor_from_point") {
        int x = coordinate(args, "x"), y = coordinate(args, "y");
        for (std::size_t i = 0; i < f.monitors.size(); ++i) {
            auto& m = f.monitors[i];
            // Right and bottom edges are exclusive, so side-by-side monitors never both match:
            // with widths of 1920 starting at 0 and 1920, x = 1920 belongs to the second.
            if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height)
                return monitor_json(m);
        }
        // A point outside every monitor gets the first one, or null when the list is empty.
        return monitor_at(f, 0);
    }
    if (command == "activity_name" || command == "scene_identifier")
        return std::string("null"); // mobile-only notions; there is none here
    return fail(fmt::format("Command plugin:window|{} not found", command));
}
