#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Threads for work that waits (on children, pipes, timers, the network): a
// thread for every piece of work in flight, started when none is idle, ended
// once it has been idle for `keep_alive`. So no wait ever holds another task
// back, and a burst leaves no threads behind. Work never runs on the thread
// that posts it: when no thread can be started (a fork loop of the same user
// has taken every process), it waits for a running thread to come free or for
// a start to succeed, and work that has waited `give_up_after` that way is
// refused. Stopping it (the destructor) lets the queued work finish and joins
// every thread.
class BlockingPool {
public:
    explicit BlockingPool(std::chrono::milliseconds keep_alive,
        std::chrono::milliseconds give_up_after = std::chrono::seconds(30));
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // `refused`, when given, runs instead of the work (on a thread of the
    // pool's) with the reason, when the work can never run. An exception that
    // escapes the work is dropped; the thread goes on.
    void post(std::function<void()> work, std::function<void(std::string reason)> refused = {});
    // Threads that run work, busy or idle.
    std::size_t thread_count();

private:
    struct Item {
        std::function<void()> work;
        std::function<void(std::string)> refused;
        std::chrono::steady_clock::time_point queued;
    };
    // Starts a thread when the queue holds more than the free threads will
    // take; false, with the reason, when none could be started.
    bool start_needed();
    void serve(std::list<std::thread>::iterator self);
    void keep();
    void join_retired(std::unique_lock<std::mutex>& lock);

    const std::chrono::milliseconds keep_alive_;
    const std::chrono::milliseconds give_up_after_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable starved_; // wakes the keeper
    std::deque<Item> queue_;
    std::list<std::thread> threads_;
    std::vector<std::thread> retired_; // ended for idleness, not joined yet
    std::size_t idle_ = 0;
    std::size_t starting_ = 0; // started, not yet looking at the queue
    bool starving_ = false;    // a start failed while work waits
    std::string start_error_;
    bool stopping_ = false;
    // Retries the starts that failed and refuses work that waited too long;
    // it runs no work itself, so it is always there to do that.
    std::thread keeper_;
};
