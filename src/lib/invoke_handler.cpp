#include <exception>

#include <asio/post.hpp>

#include <fmt/format.h>
#include <glib.h>

#include "lib/invoke_handler.hpp"

std::unique_ptr<TaskRuntime> TaskRuntime::start(unsigned threads)
{
    std::unique_ptr<TaskRuntime> runtime(new TaskRuntime());
    if (threads == 0)
        threads = 1;
    for (unsigned i = 0; i < threads; ++i)
        runtime->threads_.emplace_back([io = &runtime->io_] { io->run(); });
    return runtime;
}

TaskRuntime::TaskRuntime() : guard_(asio::make_work_guard(io_)) {}

TaskRuntime::~TaskRuntime()
{
    guard_.reset();
    io_.stop();
    for (auto& t : threads_)
        t.join();
}

void TaskRuntime::post(std::function<void()> work)
{
    asio::post(io_, std::move(work));
}

namespace {

// A body that throws is a programming fault; the call still gets one answer.
Result<std::string> run_body(const CommandRow& row, const CommandCall& call, const CommandEnv& env)
{
    try {
        return row.body(call, env);
    } catch (const std::exception& e) {
        return fail(fmt::format("command {} failed: {}", call.name, e.what()));
    }
}

} // namespace

bool invoke_handler(std::span<const CommandRow> table, CommandCall call, CommandEnv env, Reply reply,
    TaskRuntime& runtime)
{
    const CommandRow* row = nullptr;
    for (auto& r : table)
        if (r.name == call.name) {
            row = &r;
            break;
        }
    if (!row)
        return false;
    if (row->runs == Runs::Synchronous) {
        reply(run_body(*row, call, env));
        return true;
    }
    runtime.post([row, call = std::move(call), env = std::move(env), reply = std::move(reply)] {
        reply(run_body(*row, call, env));
    });
    return true;
}

CommandEnv product_command_env()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    return {
        .home = g_get_home_dir(),
        .exe_dir = exe.parent_path(),
        .temp_dir = temp,
        .endpoints = product_endpoints(),
        .emit = {},
    };
}
