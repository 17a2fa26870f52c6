#include <exception>

#include <malloc.h>

#include <asio/post.hpp>

#include <fmt/format.h>
#include <glib.h>

#include "lib/invoke_handler.hpp"
#include "process/process.hpp"

namespace {

// Every thread would otherwise get an arena of its own, which keeps what a
// large command freed there; this program's threads mostly wait, so one
// shared arena costs nothing. The allocator fixes its arena count when a
// second thread first allocates, so this runs before main.
[[maybe_unused]] const bool g_one_arena = ::mallopt(M_ARENA_MAX, 1) == 1;

} // namespace

std::unique_ptr<TaskRuntime> TaskRuntime::start(unsigned threads, std::chrono::milliseconds blocking_keep_alive)
{
    std::unique_ptr<TaskRuntime> runtime(new TaskRuntime(blocking_keep_alive));
    if (threads == 0)
        threads = 1;
    for (unsigned i = 0; i < threads; ++i)
        runtime->threads_.emplace_back([io = &runtime->io_] { io->run(); });
    return runtime;
}

TaskRuntime::TaskRuntime(std::chrono::milliseconds blocking_keep_alive)
    : blocking_(blocking_keep_alive), guard_(asio::make_work_guard(io_))
{
}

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

void TaskRuntime::spawn_blocking(std::function<void()> work)
{
    blocking_.post(std::move(work));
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
    runtime.spawn_blocking([row, call = std::move(call), env = std::move(env), reply = std::move(reply)]() mutable {
        reply(run_body(*row, call, env));
        call = {};
        // A large command (a 30 MB source, say) frees its memory into the
        // allocator's arena of this thread, which would keep it: give it back.
        ::malloc_trim(0);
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

std::string launcher_note(const CommandEnv& env)
{
    return std::string(run_isolation_text(run_isolation(env.exe_dir / "veltrin_launcher")));
}
