#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/result.hpp"

// What the window getters answer from, in physical pixels. The real window
// reads it from the toolkit; the test front end keeps its own record.
struct MonitorFacts {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    int scale = 1;
};

struct WindowFacts {
    std::string title;
    bool maximized = false, minimized = false, fullscreen = false, focused = false;
    bool decorated = true, resizable = true, visible = true, always_on_top = false;
    int scale = 1;
    int x = 0, y = 0, width = 0, height = 0;
    int cursor_x = 0, cursor_y = 0;
    bool dark = false;
    std::vector<MonitorFacts> monitors;
    int current_monitor = -1, primary_monitor = -1; // indices into monitors; -1 is the first
};

// The window operations take one window, "main": another label is refused.
Result<void> check_window_label(const nlohmann::json& args);

// The getters of window "main" ("inner_size", "is_focused", ...); any other
// command is answered "Command plugin:window|{} not found".
Result<std::string> answer_window_query(std::string_view command, const nlohmann::json& args, const WindowFacts& facts);
