// veltrin-test-frontend: the program's back end behind HTTP on 127.0.0.1, for
// browser tests and end-to-end checks. Its options replace the compiled-in hosts.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "config/app_context.hpp"
#include "config/compiled_assets.hpp"
#include "lib/page_commands.hpp"
#include "platform/http_frontend.hpp"
#include "process/process.hpp"

namespace {

// Starts out with the product's own endpoints, so a host that no option names stays as compiled
// in.
struct Options {
    int port = 0;
    Endpoints endpoints = product_endpoints();
};

Result<Options> parse_options(int argc, char** argv)
{
    Options options;
    bool mirrors_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Each option takes one value, and this is checked before the name is looked at: a lone
        // last argument, known or not, is reported as lacking its value.
        if (i + 1 >= argc)
            return fail(fmt::format("option {} needs a value", arg));
        std::string value = argv[++i];
        if (arg == "--port") {
            char* end = nullptr;
            long port = std::strtol(value.c_str(), &end, 10);
            // strtol stops at the first character it can't use, so `80x` leaves *end at `x` and is
            // refused. A number too big for long comes back as the largest long and fails the
            // range check, before the cast to int.
            if (*end || port < 0 || port > 65535)
                return fail(fmt::format("bad port {}", value));
            options.port = static_cast<int>(port);
        } else if (arg == "--judge-origin") {
            options.endpoints.judge_origin = value;
        } else if (arg == "--mirror") {
            // The first --mirror drops the compiled-in list and later ones append: `--mirror a
            // --mirror b` leaves a, b in that order.
            if (!mirrors_given)
                options.endpoints.toolchain_mirrors.clear();
            mirrors_given = true;
            options.endpoints.toolchain_mirrors.push_back(value);
        } else if (arg == "--digest") {
            options.endpoints.toolchain_digest = value;
        } else {
            return fail(fmt::format("unknown option {}", arg));
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    end_runs_on_signals();
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "veltrin-test-frontend: %s\n", options.error().c_str());
        // Status 2 stands for a bad command line; a start that fails further down gives 1.
        return 2;
    }
    auto context = build_context(compiled_asset_table());
    if (!context) {
        std::fprintf(stderr, "veltrin-test-frontend: %s\n", context.error().c_str());
        return 1;
    }
    auto log = Logger::open({.folder = app_log_folder(context->identifier),
        .file_name = context->product_name + ".log", .max_file_size = 40000, .to_stdout = LogToStdout::Yes});
    if (!log) {
        std::fprintf(stderr, "veltrin-test-frontend: %s\n", log.error().c_str());
        return 1;
    }
    auto runtime = TaskRuntime::start();
    CommandEnv env = product_command_env();
    // Must come before env goes to page_command_handler, or the commands could run with the
    // compiled-in hosts.
    env.endpoints = options->endpoints;
    auto frontend = HttpFrontend::start({.port = options->port}, *context, **log,
        page_command_handler(command_table(), env, *runtime));
    if (!frontend) {
        std::fprintf(stderr, "veltrin-test-frontend: %s\n", frontend.error().c_str());
        return 1;
    }
    std::printf("listening on http://127.0.0.1:%d\n", (*frontend)->port());
    // Standard output is buffered when it is a pipe, and serve() comes next: without the flush a
    // waiting caller might not see the port.
    std::fflush(stdout);
    // On standard error: callers read standard output for the line above alone.
    std::fprintf(stderr, "veltrin-test-frontend: %s\n", launcher_note(env).c_str());
    (*frontend)->serve();
    return 0;
}
