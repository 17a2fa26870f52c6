#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "lib/command.hpp"
#include "platform/blocking_pool.hpp"

// The answer to one command call: compact JSON text, or one error text.
using Reply = std::function<void(Result<std::string>)>;

// The asynchronous runtime of the task commands: one io_context run by one
// thread per processor for computing, and the blocking pool for everything
// that waits. Stopping it (the destructor) joins the threads. A program that
// links it has the allocator keep one arena for all threads from the start
// and map large blocks of their own, so that memory freed after a large
// command goes back to the system.
class TaskRuntime {
public:
    static std::unique_ptr<TaskRuntime> start(unsigned threads = std::thread::hardware_concurrency(),
        std::chrono::milliseconds blocking_keep_alive = std::chrono::seconds(10));
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    void post(std::function<void()> work);
    // `refused` answers instead when the work can never run (no thread can be had).
    void spawn_blocking(std::function<void()> work, std::function<void(std::string reason)> refused = {});
    // As spawn_blocking, but the work starts only once all the work spawned
    // in order before it has ended: one at a time, in the order it came.
    void spawn_in_order(std::function<void()> work, std::function<void(std::string reason)> refused = {});
    // Waits until the work spawned in order so far has ended; the work still
    // queued then runs first. Stopping the runtime does the same.
    void finish_in_order();
    std::size_t thread_count() const { return threads_.size(); }
    std::size_t blocking_thread_count() { return blocking_.thread_count(); }

    // Gives the memory freed so far back to the system, on the calling
    // thread. Commands that ask at once share one trim: one that starts after
    // a request covers it.
    void give_back_memory();

private:
    explicit TaskRuntime(std::chrono::milliseconds blocking_keep_alive);
    void run_in_order();
    void refuse_in_order(const std::string& reason);

    struct InOrder {
        std::function<void()> work;
        std::function<void(std::string)> refused;
    };
    // Before the pool, so they outlast the tasks it still runs while it stops.
    std::atomic<std::uint64_t> trim_requests_ = 0;
    std::mutex trim_mutex_;
    std::uint64_t trimmed_upto_ = 0;
    std::mutex in_order_mutex_;
    std::condition_variable in_order_ended_;
    std::deque<InOrder> in_order_;
    bool in_order_running_ = false; // a pool thread takes the queue's work, one after another
    BlockingPool blocking_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

// Routes one call by exact name over `table`. Every row runs on the runtime's
// blocking pool, since every body waits on children, files, locks or the
// network: a task at once, an in-order row after the in-order calls before it.
// The calling thread never waits for a body. A call drops what its command
// held, and after a large one gives the memory back, before it replies.
// Answers false, and does not reply, when no row has the name.
bool invoke_handler(std::span<const CommandRow> table, CommandCall call, CommandEnv env, Reply reply,
    TaskRuntime& runtime);

// The real outside for the command bodies: HOME (the password database's home
// when it is unset or empty), the
// executable's folder, the system temporary directory, the compiled-in endpoints.
CommandEnv product_command_env();

// The log's line on how runs end on this machine, found once through the
// launcher beside the executable.
inline constexpr std::string_view k_runs_log_target = "veltrin_lib::runs";
std::string launcher_note(const CommandEnv& env);
