#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

// Threads for work that waits (on children, pipes, timers, the network): a
// thread for every piece of work in flight, started when none is idle, ended
// once it has been idle for `keep_alive`. So no wait ever holds another task
// back, and a burst leaves no threads behind. Stopping it (the destructor)
// lets the queued work finish and joins every thread.
class BlockingPool {
public:
    explicit BlockingPool(std::chrono::milliseconds keep_alive);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    void post(std::function<void()> work);
    std::size_t thread_count();

private:
    void serve(std::list<std::thread>::iterator self);
    void join_retired(std::unique_lock<std::mutex>& lock);

    const std::chrono::milliseconds keep_alive_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::list<std::thread> threads_;
    std::vector<std::thread> retired_; // ended for idleness, not joined yet
    std::size_t idle_ = 0;
    bool stopping_ = false;
};
