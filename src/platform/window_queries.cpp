#include <algorithm>

#include <fmt/format.h>

#include "platform/window_queries.hpp"

namespace {

constexpr std::string_view k_queries[] = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
    "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
    "theme", "is_always_on_top", "activity_name", "scene_identifier",
};

std::string json_text(std::string_view text)
{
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
    if (index < 0 || index >= static_cast<int>(facts.monitors.size()))
        index = 0;
    return monitor_json(facts.monitors[static_cast<std::size_t>(index)]);
}

int coordinate(const nlohmann::json& args, const char* key)
{
    auto it = args.find(key);
    return it != args.end() && it->is_number() ? static_cast<int>(it->get<double>()) : 0;
}

} // namespace

Result<void> check_window_label(const nlohmann::json& args)
{
    auto label = args.find("label");
    if (label != args.end() && label->is_string() && label->get<std::string>() != "main")
        return fail(fmt::format("window not found: {}", label->get<std::string>()));
    return {};
}

bool is_window_query(std::string_view command)
{
    return std::find(std::begin(k_queries), std::end(k_queries), command) != std::end(k_queries);
}

Result<std::string> answer_window_query(std::string_view command, const nlohmann::json& args, const WindowFacts& f)
{
    auto boolean = [](bool v) { return std::string(v ? "true" : "false"); };
    if (command == "is_maximized")
        return boolean(f.maximized);
    if (command == "is_minimized")
        return boolean(f.minimized);
    if (command == "is_fullscreen")
        return boolean(f.fullscreen);
    if (command == "is_focused")
        return boolean(f.focused);
    if (command == "is_decorated")
        return boolean(f.decorated);
    if (command == "is_resizable" || command == "is_maximizable")
        return boolean(f.resizable);
    if (command == "is_minimizable" || command == "is_closable" || command == "is_enabled")
        return boolean(true);
    if (command == "is_visible")
        return boolean(f.visible);
    if (command == "is_always_on_top")
        return boolean(f.always_on_top);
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
            if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height)
                return monitor_json(m);
        }
        return monitor_at(f, 0);
    }
    if (command == "activity_name" || command == "scene_identifier")
        return std::string("null"); // mobile-only notions; there is none here
    return fail(fmt::format("Command plugin:window|{} not found", command));
}
