/*
 * Brings the application up, runs its event loop and ends the process. The runtime must exist
 * before the command handler, which keeps a reference to it. The context is built on a thread of
 * its own, which is joined before its result is read. Queued changes are finished after the loop
 * and before the exit, which would cut them off. A failure on the way ends the process with code
 * 101.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <unistd.h>

#include "config/compiled_assets.hpp"
#include "lib/page_commands.hpp"
#include "lib/run.hpp"

namespace {

// 8388608 bytes, the 8MiB that the error text in run_with names; change both together.
constexpr std::size_t k_startup_stack = 8 * 1024 * 1024;

[[noreturn]] void end_process(int code)
{
    // _exit flushes no stdio buffers, so output still held there would be lost without these two
    // calls.
    std::fflush(stdout);
    std::fflush(stderr);
    // Task threads may still be running commands; they end with the process.
    _exit(code);
}

// Lives on run_with's stack and is lent to the thread by pointer, which holds only because
// run_with joins the thread.
struct StartupThread {
    AssetTable assets;
    const ContextConstants* constants;
    std::optional<Result<AppContext>> result;
};

void* startup_thread_main(void* data)
{
    auto* job = static_cast<StartupThread*>(data);
    // The name has 15 characters, the most Linux takes; a longer one would be refused.
    pthread_setname_np(pthread_self(), "context-creator");
    job->result = context_creation_thread(std::move(job->assets), *job->constants);
    if (!*job->result)
        std::fprintf(stderr, "building the application description failed: %s\n", job->result->error().c_str());
    return nullptr;
}

} // namespace

Result<AppContext> context_creation_thread(AssetTable assets, const ContextConstants& constants)
{
    return build_context(std::move(assets), constants);
}

void run()
{
    run_with({});
}

void run_with(const RunOptions& options)
{
    AppBuilder builder = app_builder();
    add_plugin(builder, PluginKind::Logging);
    add_plugin(builder, PluginKind::Shell);
    add_plugin(builder, PluginKind::FileSystem);
    add_plugin(builder, PluginKind::Dialog);
    builder.automation = options.automation;

    // The framework's asynchronous runtime for the task commands.
    auto runtime = TaskRuntime::start();
    CommandEnv env = product_command_env();
    builder.start_notes.push_back({std::string(k_runs_log_target), launcher_note(env)});
    set_command_handler(builder, page_command_handler(command_table(), env, *runtime));

    StartupThread job{.assets = compiled_asset_table(), .constants = &options.constants, .result = {}};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, k_startup_stack);
    pthread_t thread;
    if (rc == 0)
        rc = pthread_create(&thread, &attr, startup_thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // The pthread calls return their error number and do not set errno, hence strerror(rc).
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(rc), rc);
        end_process(101);
    }
    pthread_join(thread, nullptr);
    // The first test is for a thread that stored nothing, the second for a build that failed.
    if (!job.result || !*job.result) {
        std::fprintf(stderr, "the generated application context failed during its creation\n");
        end_process(101);
    }

    auto app = build_application(std::move(builder), std::move(**job.result));
    if (!app) {
        std::fprintf(stderr, "error while running the application: %s\n", app.error().c_str());
        end_process(101);
    }
    int code = run_application(**app);
    // The window is gone, and with it the page that would hear of a change
    // that failed: what is still queued gets one bound, and the log the rest.
    finish_changes(*runtime, application_log(**app));
    // This does not unwind, so ~TaskRuntime never runs and its join cannot hold up the exit.
    end_process(code);
}
