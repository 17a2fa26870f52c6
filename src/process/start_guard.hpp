#pragma once

#include <csignal>

// Held from before a child exists until it is registered with own_child():
// the signal handlers walk what this process started again while a start is
// under way, and the starting thread takes no end signal meanwhile (its
// start could not finish under the handler). Once a handler runs, a new
// start waits here for the program's end.
class StartGuard {
public:
    StartGuard();
    ~StartGuard();
    StartGuard(const StartGuard&) = delete;
    StartGuard& operator=(const StartGuard&) = delete;

private:
    sigset_t old_;
};
