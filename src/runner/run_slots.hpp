#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// The processors promised to judged programs. A program runs only while it
// holds a slot, and there are as many slots as processors, so however many
// runs are in flight no program shares the core its time is measured on.
// Waiters are served in the order they came. The command layer owns one set
// for the whole program and hands it to the judge and the stress tester.
class RunSlots {
public:
    explicit RunSlots(unsigned count);
    RunSlots(const RunSlots&) = delete;
    RunSlots& operator=(const RunSlots&) = delete;

    // One slot, given back when it is dropped.
    class Held {
    public:
        Held() = default;
        Held(Held&& other) noexcept : slots_(other.slots_) { other.slots_ = nullptr; }
        Held& operator=(Held&& other) noexcept;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held();

    private:
        friend class RunSlots;
        explicit Held(RunSlots* slots) : slots_(slots) {}
        RunSlots* slots_ = nullptr;
    };

    // Waits for a free slot.
    Held take();
    unsigned count() const { return count_; }

private:
    void give_back();

    const unsigned count_;
    std::mutex mutex_;
    std::condition_variable freed_;
    unsigned free_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0; // the oldest ticket not yet served
};

// A slot from `slots`, or none to hold when there are no slots to keep to.
RunSlots::Held take_slot(RunSlots* slots);

// The processors this program may run on.
unsigned processor_count();
