#include "platform/blocking_pool.hpp"

#include <system_error>

BlockingPool::BlockingPool(std::chrono::milliseconds keep_alive) : keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool()
{
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    // Once stopping, no thread leaves the list: each ends when the queue is empty.
    std::list<std::thread> threads = std::move(threads_);
    lock.unlock();
    for (auto& t : threads)
        t.join();
    lock.lock();
    join_retired(lock);
}

void BlockingPool::join_retired(std::unique_lock<std::mutex>& lock)
{
    std::vector<std::thread> retired = std::move(retired_);
    retired_.clear();
    lock.unlock();
    for (auto& t : retired)
        t.join();
    lock.lock();
}

void BlockingPool::post(std::function<void()> work)
{
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(work));
    if (idle_ >= queue_.size()) {
        wake_.notify_one();
    } else {
        try {
            threads_.emplace_back();
            const auto self = std::prev(threads_.end());
            *self = std::thread([this, self] { serve(self); });
        } catch (const std::system_error&) {
            // No thread to spare: the work waits for one that is running.
            if (!threads_.empty() && !threads_.back().joinable())
                threads_.pop_back();
            if (threads_.empty()) {
                auto only = std::move(queue_.back());
                queue_.pop_back();
                lock.unlock();
                only();
                return;
            }
        }
    }
    join_retired(lock);
}

std::size_t BlockingPool::thread_count()
{
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void BlockingPool::serve(std::list<std::thread>::iterator self)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool woken = wake_.wait_for(lock, keep_alive_, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (!queue_.empty()) {
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            work = nullptr; // what the work held goes before the lock is taken again
            lock.lock();
            continue;
        }
        if (stopping_)
            return;
        if (!woken) {
            // Idle for the whole keep-alive: the next post or the end joins this thread.
            retired_.push_back(std::move(*self));
            threads_.erase(self);
            return;
        }
    }
}
