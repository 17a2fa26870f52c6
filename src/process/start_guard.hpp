#pragma once

#include <csignal>

// Held from before a child exists until it is registered with own_child():
// the signal handlers wait for every start under way before they walk what
// this process started, and the starting thread takes no end signal meanwhile
// (its start could not finish under the handler).
class StartGuard {
public:
    StartGuard();
    ~StartGuard();
    StartGuard(const StartGuard&) = delete;
    StartGuard& operator=(const StartGuard&) = delete;

private:
    sigset_t old_;
};
