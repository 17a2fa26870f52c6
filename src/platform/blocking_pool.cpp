#include "platform/blocking_pool.hpp"

#include <system_error>

#include <fmt/format.h>

namespace {

constexpr auto k_retry_every = std::chrono::milliseconds(20);

} // namespace

BlockingPool::BlockingPool(std::chrono::milliseconds keep_alive, std::chrono::milliseconds give_up_after)
    : keep_alive_(keep_alive), give_up_after_(give_up_after)
{
    keeper_ = std::thread([this] { keep(); });
}

BlockingPool::~BlockingPool()
{
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    starved_.notify_all();
    lock.unlock();
    keeper_.join();
    lock.lock();
    // Once stopping, no thread leaves the list: each ends when the queue is empty.
    std::list<std::thread> threads = std::move(threads_);
    lock.unlock();
    for (auto& t : threads)
        t.join();
    lock.lock();
    join_retired(lock);
    // Work no thread could ever take (none was running, none could start).
    std::deque<Item> left = std::move(queue_);
    lock.unlock();
    for (auto& item : left)
        if (item.refused)
            item.refused(start_error_.empty() ? std::string("the pool stopped") : start_error_);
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

bool BlockingPool::start_needed()
{
    while (queue_.size() > idle_ + starting_) {
        try {
            threads_.emplace_back();
            const auto self = std::prev(threads_.end());
            ++starting_;
            *self = std::thread([this, self] { serve(self); });
        } catch (const std::system_error& e) {
            --starting_;
            threads_.pop_back();
            start_error_ = fmt::format("no thread could be started for it: {} (os error {})",
                e.code().message(), e.code().value());
            return false;
        }
    }
    return true;
}

void BlockingPool::post(std::function<void()> work, std::function<void(std::string)> refused)
{
    std::unique_lock lock(mutex_);
    queue_.push_back({std::move(work), std::move(refused), std::chrono::steady_clock::now()});
    if (idle_ > 0)
        wake_.notify_one();
    if (!start_needed() && !starving_) {
        // A running thread takes it when it comes free, or the keeper starts one.
        starving_ = true;
        starved_.notify_one();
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
    --starting_;
    for (;;) {
        if (!queue_.empty()) {
            auto work = std::move(queue_.front().work);
            queue_.pop_front();
            lock.unlock();
            try {
                work();
            } catch (...) {
                // The work answers for its own failures; one that escapes it
                // must not end the program.
            }
            work = nullptr; // what the work held goes before the lock is taken again
            lock.lock();
            continue;
        }
        if (stopping_)
            return;
        ++idle_;
        const bool woken = wake_.wait_for(lock, keep_alive_, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (!woken) {
            // Idle for the whole keep-alive: the next post or the end joins this thread.
            retired_.push_back(std::move(*self));
            threads_.erase(self);
            return;
        }
    }
}

void BlockingPool::keep()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        starved_.wait(lock, [this] { return stopping_ || starving_; });
        if (stopping_)
            return;
        starved_.wait_for(lock, k_retry_every, [this] { return stopping_; });
        if (stopping_)
            return;
        join_retired(lock);
        if (start_needed()) {
            starving_ = false;
            continue;
        }
        // Work that no thread took in all that time is answered, not kept for ever.
        const auto now = std::chrono::steady_clock::now();
        std::vector<Item> given_up;
        while (queue_.size() > idle_ + starting_ && now - queue_.front().queued >= give_up_after_) {
            given_up.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        if (queue_.size() <= idle_ + starting_)
            starving_ = false;
        if (given_up.empty())
            continue;
        const std::string reason = start_error_;
        lock.unlock();
        for (auto& item : given_up) {
            if (item.refused) {
                try {
                    item.refused(reason);
                } catch (...) {
                }
            }
        }
        given_up.clear();
        lock.lock();
    }
}
