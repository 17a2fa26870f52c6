/*
 * Hands out a fixed number of slots in order of arrival, using a ticket counter and one condition
 * variable under a mutex. A Held carries the slot and returns it when destroyed or assigned over.
 */
#include "runner/run_slots.hpp"

#include <sched.h>
#include <thread>

RunSlots::RunSlots(unsigned count) : count_(count == 0 ? 1 : count), free_(count_) {}

RunSlots::Held& RunSlots::Held::operator=(Held&& other) noexcept
{
    if (this != &other) {
        if (slots_)
            slots_->give_back();
        slots_ = other.slots_;
        other.slots_ = nullptr;
    }
    return *this;
}

RunSlots::Held::~Held()
{
    if (slots_)
        slots_->give_back();
}

RunSlots::Held RunSlots::take()
{
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    // With one slot taken and tickets 1 and 2 waiting, a freed slot goes to 1 even if 2 wakes
    // first, so wake-ups must reach all waiters.
    freed_.wait(lock, [&] { return serving_ == ticket && free_ > 0; });
    ++serving_;
    --free_;
    // The next in line may find a slot free too.
    freed_.notify_all();
    return Held(this);
}

void RunSlots::give_back()
{
    std::lock_guard lock(mutex_);
    ++free_;
    freed_.notify_all();
}

RunSlots::Held take_slot(RunSlots* slots)
{
    return slots ? slots->take() : RunSlots::Held();
}

unsigned processor_count()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}
