#pragma once

#include "config/app_context.hpp"
#include "platform/webview_app.hpp"

// What a test build may change; the product runs with the defaults.
struct RunOptions {
    ContextConstants constants;
    Automation automation = Automation::Off;
};

// Start-up: builder, plugins, command handler, the description on its own
// thread, the window, the event loop. Returns only by ending the process.
[[noreturn]] void run();
[[noreturn]] void run_with(const RunOptions& options);

// The body of the start-up thread.
Result<AppContext> context_creation_thread(AssetTable assets, const ContextConstants& constants);
