#pragma once

#include <string>
#include <thread>

#include "process/fd.hpp"

// The task that writes one input to a started program's standard input,
// beside the caller's wait. Dropping it ends the writing (the program has
// ended or been killed by then) and waits for the task to finish.
class InputFeeder {
public:
    InputFeeder() = default;
    InputFeeder(InputFeeder&&) = default;
    InputFeeder& operator=(InputFeeder&&) = delete;
    ~InputFeeder();

private:
    friend InputFeeder feed_child_stdin(Fd stdin_write, std::string input);
    Fd stop_; // an eventfd
    std::thread thread_;
};

// Writes the bytes exactly as given, then closes the pipe. A program that
// stops reading, or has ended, makes the write fail; that is dropped.
InputFeeder feed_child_stdin(Fd stdin_write, std::string input);
