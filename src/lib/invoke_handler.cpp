#include <cerrno>
#include <cstdlib>
#include <exception>
#include <vector>

#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

#include <asio/post.hpp>

#include <fmt/format.h>

#include "lib/invoke_handler.hpp"
#include "process/process.hpp"
#include "runner/run_slots.hpp"
#include "runner/work_dir.hpp"

namespace {

// Every thread would otherwise get an arena of its own, which keeps what a
// large command freed there; this program's threads mostly wait, so one
// shared arena costs nothing. The allocator fixes its arena count when a
// second thread first allocates, so this runs before main.
[[maybe_unused]] const bool g_one_arena = ::mallopt(M_ARENA_MAX, 1) == 1;
// Blocks this large are mapped for themselves and unmapped when freed. A fixed
// threshold also keeps the allocator from raising it to the size of the first
// large block freed, after which every later 30 MB source would be carved
// from the heap and stay there.
[[maybe_unused]] const bool g_large_blocks_mapped = ::mallopt(M_MMAP_THRESHOLD, 1 << 20) == 1;

// Arguments and replies together this large make a command large: the memory
// it leaves freed is worth a trim.
constexpr std::size_t k_large_command = 1u << 20;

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

void TaskRuntime::spawn_blocking(std::function<void()> work, std::function<void(std::string)> refused)
{
    blocking_.post(std::move(work), std::move(refused));
}

void TaskRuntime::spawn_in_order(std::string_view queue, std::string command, std::function<void()> work,
    std::function<void(std::string)> refused)
{
    std::string key(queue);
    {
        std::lock_guard lock(in_order_mutex_);
        auto& q = queues_[key];
        q.waiting.push_back({std::move(command), std::move(work), std::move(refused)});
        if (q.running)
            return;
        q.running = true;
    }
    blocking_.post([this, key] { run_in_order(key); }, [this, key](std::string reason) { refuse_in_order(key, reason); });
}

void TaskRuntime::run_in_order(const std::string& queue)
{
    std::unique_lock lock(in_order_mutex_);
    Queue& q = queues_.find(queue)->second;
    while (!q.waiting.empty()) {
        auto item = std::move(q.waiting.front());
        q.waiting.pop_front();
        q.current = item.command;
        lock.unlock();
        try {
            item.work();
        } catch (...) {
            // As on the pool: the work answers for its own failures, and the
            // work behind it still runs.
        }
        item = {};
        lock.lock();
        q.current.clear();
    }
    q.running = false;
    in_order_ended_.notify_all();
}

// No thread could be had for the queue: what waits in it now is answered, and
// the next work tries again.
void TaskRuntime::refuse_in_order(const std::string& queue, const std::string& reason)
{
    std::deque<InOrder> refused;
    {
        std::lock_guard lock(in_order_mutex_);
        Queue& q = queues_.find(queue)->second;
        refused = std::move(q.waiting);
        q.waiting.clear();
        q.running = false;
    }
    in_order_ended_.notify_all();
    for (auto& item : refused) {
        if (!item.refused)
            continue;
        try {
            item.refused(reason);
        } catch (...) {
        }
    }
}

bool TaskRuntime::in_order_idle() const
{
    for (const auto& [name, q] : queues_)
        if (q.running)
            return false;
    return true;
}

void TaskRuntime::finish_in_order()
{
    std::unique_lock lock(in_order_mutex_);
    in_order_ended_.wait(lock, [this] { return in_order_idle(); });
}

std::vector<UnsavedChange> TaskRuntime::end_in_order(std::chrono::milliseconds waits, std::chrono::milliseconds at_most)
{
    const auto now = std::chrono::steady_clock::now();
    std::unique_lock lock(in_order_mutex_);
    ending_waits_until_ = now + waits;
    const bool ended = in_order_ended_.wait_until(lock, now + at_most, [this] { return in_order_idle(); });
    auto unsaved = std::move(unsaved_);
    unsaved_.clear();
    if (ended)
        return unsaved;
    // A change still at work (a write to a disk that does not answer, say)
    // goes with the process; a replace is one rename, so its file is whole.
    for (const auto& [name, q] : queues_) {
        if (!q.current.empty())
            unsaved.push_back({q.current, "the program ended before the change had been carried out"});
        for (const auto& item : q.waiting)
            unsaved.push_back({item.command, "the program ended before the change could be carried out"});
    }
    return unsaved;
}

std::optional<std::chrono::steady_clock::time_point> TaskRuntime::changes_wait_until()
{
    std::lock_guard lock(in_order_mutex_);
    return ending_waits_until_;
}

void TaskRuntime::change_failed(std::string command, std::string reason)
{
    std::lock_guard lock(in_order_mutex_);
    if (ending_waits_until_)
        unsaved_.push_back({std::move(command), std::move(reason)});
}

void TaskRuntime::give_back_memory()
{
    const std::uint64_t mine = ++trim_requests_;
    std::lock_guard lock(trim_mutex_);
    if (trimmed_upto_ >= mine)
        return;
    const std::uint64_t covered = trim_requests_.load();
    ::malloc_trim(0);
    trimmed_upto_ = covered;
}

namespace {

// A body that throws is a programming fault; the call still gets one answer.
Result<std::string> run_body(const CommandRow& row, const CommandCall& call, const CommandEnv& env)
{
    try {
        return row.body(call, env);
    } catch (const std::exception& e) {
        return fail(fmt::format("command {} failed: {}", call.name, e.what()));
    } catch (...) {
        return fail(fmt::format("command {} failed: an unknown exception", call.name));
    }
}

// About what a JSON tree holds in memory; nesting is bounded where pages' text is read.
std::size_t approximate_size(const nlohmann::json& v)
{
    std::size_t size = sizeof(nlohmann::json);
    if (v.is_string())
        size += v.get_ref<const std::string&>().size();
    else if (v.is_object())
        for (auto& [key, value] : v.items())
            size += key.size() + approximate_size(value);
    else if (v.is_array())
        for (auto& item : v)
            size += approximate_size(item);
    return size;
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
    // One of the two answers: the body, or the pool when no thread can ever run it.
    auto answer = std::make_shared<Reply>(std::move(reply));
    std::string name = call.name;
    const bool change = row->runs == Runs::InOrder;
    auto work = [row, call = std::move(call), env = std::move(env), answer, change, &runtime]() mutable {
        if (change)
            env.wait_until = runtime.changes_wait_until();
        Result<std::string> result = run_body(*row, call, env);
        if (change && !result)
            runtime.change_failed(call.name, result.error());
        const std::size_t size = approximate_size(call.args) + (result ? result->size() : result.error().size());
        call = {};
        env = {};
        // What a large command (a 30 MB source, say) freed is back with
        // the system when the caller sees the answer.
        if (size >= k_large_command)
            runtime.give_back_memory();
        (*answer)(std::move(result));
    };
    auto refused = [answer, name, change, &runtime](std::string reason) {
        auto text = fmt::format("command {} failed: {}", name, reason);
        if (change)
            runtime.change_failed(name, text);
        (*answer)(fail(std::move(text)));
    };
    if (change)
        runtime.spawn_in_order(row->queue, std::move(name), std::move(work), std::move(refused));
    else
        runtime.spawn_blocking(std::move(work), std::move(refused));
    return true;
}

namespace {

// HOME when it names a folder, else the password database's home. GLib takes
// an empty HOME as it is, and the data folder would then follow the current
// directory; an empty HOME is no HOME.
std::filesystem::path profile_folder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // Unknown: the empty path, for which the data folder is under ".".
    return found && found->pw_dir ? std::filesystem::path(found->pw_dir) : std::filesystem::path();
}

} // namespace

CommandEnv product_command_env()
{
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return {
        .home = profile_folder(),
        .exe_dir = exe.parent_path(),
        .temp_dir = user_temp_dir(),
        .endpoints = product_endpoints(),
        .emit = {},
        .run_slots = std::make_shared<RunSlots>(processor_count()),
    };
}

std::string launcher_note(const CommandEnv& env)
{
    return std::string(run_isolation_text(run_isolation(env.exe_dir / "veltrin_launcher")));
}
