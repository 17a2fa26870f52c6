#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "lib/command.hpp"
#include "platform/blocking_pool.hpp"

// The answer to one command call: compact JSON text, or one error text.
using Reply = std::function<void(Result<std::string>)>;

// A change that the program could not save once its window had gone.
struct UnsavedChange {
    std::string command;
    std::string reason;
};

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
    // in order on `queue` before it has ended: one at a time, in the order
    // it came. `command` names it should the program end before it is done.
    void spawn_in_order(std::string_view queue, std::string command, std::function<void()> work,
        std::function<void(std::string reason)> refused = {});
    // Waits until the work spawned in order so far has ended; the work still
    // queued then runs first. Stopping the runtime does the same.
    void finish_in_order();
    // The program ends: the work spawned in order runs on, none of it waiting
    // for a lock or the keyring past `waits` from now, and this waits for it
    // for `at_most`. Gives every change that failed meanwhile (as it tells
    // change_failed) or had not ended by then.
    std::vector<UnsavedChange> end_in_order(std::chrono::milliseconds waits, std::chrono::milliseconds at_most);
    // Set once end_in_order has begun: the latest moment a change may wait.
    std::optional<std::chrono::steady_clock::time_point> changes_wait_until();
    // A change that failed; kept for end_in_order once the program ends,
    // since no page is left to tell.
    void change_failed(std::string command, std::string reason);
    std::size_t thread_count() const { return threads_.size(); }
    std::size_t blocking_thread_count() { return blocking_.thread_count(); }

    // Gives the memory freed so far back to the system, on the calling
    // thread. Commands that ask at once share one trim: one that starts after
    // a request covers it.
    void give_back_memory();

private:
    explicit TaskRuntime(std::chrono::milliseconds blocking_keep_alive);
    void run_in_order(const std::string& queue);
    void refuse_in_order(const std::string& queue, const std::string& reason);
    bool in_order_idle() const;

    struct InOrder {
        std::string command;
        std::function<void()> work;
        std::function<void(std::string)> refused;
    };
    struct Queue {
        std::deque<InOrder> waiting;
        bool running = false; // a pool thread takes the queue's work, one after another
        std::string current;  // the command it runs now
    };
    // Before the pool, so they outlast the tasks it still runs while it stops.
    std::atomic<std::uint64_t> trim_requests_ = 0;
    std::mutex trim_mutex_;
    std::uint64_t trimmed_upto_ = 0;
    std::mutex in_order_mutex_;
    std::condition_variable in_order_ended_;
    std::map<std::string, Queue, std::less<>> queues_; // never erased: a queue per file at most
    std::optional<std::chrono::steady_clock::time_point> ending_waits_until_;
    std::vector<UnsavedChange> unsaved_;
    BlockingPool blocking_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

// Routes one call by exact name over `table`. Every row runs on the runtime's
// blocking pool, since every body waits on children, files, locks or the
// network: a task at once, an in-order row after the in-order calls of its
// queue before it.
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
