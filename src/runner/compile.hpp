#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "process/process.hpp"
#include "records/result.hpp"

// The one place that starts compilers, for the judge, the syntax check and the
// stress tester alike. The judge waits for its compiler without a time limit,
// so a compile is bounded instead in what it may hold: its output and its
// memory. It takes no processor a judged program was promised: it holds no
// run slot and runs at a background priority, so a compile that never ends
// holds up nobody but the run that waits for it.

// Per stream; an honest compile's messages are far below it.
inline constexpr std::size_t k_compiler_output_limit = 4u << 20;

// The smaller of 4 GiB and half the machine's memory.
std::uint64_t default_compiler_memory_limit();

struct CompileBounds {
    // Past this many bytes on a stream the compiler and everything it started
    // are ended, and the output is cut.
    std::size_t output_limit = k_compiler_output_limit;
    // The address space of the compiler and of each process it starts; past
    // it the compiler fails by itself ("virtual memory exhausted").
    std::uint64_t memory_limit = default_compiler_memory_limit();
};

struct CompilerRun {
    ExitStatus status;
    std::string out; // raw bytes; after a cut, up to the last whole line
    std::string err;
    std::size_t cut_at = 0; // the output limit it passed; 0: not cut
    bool success() const { return cut_at == 0 && status.success(); }
};

// Starts the compiler with its input on /dev/null and both streams captured,
// and waits for it. Through a launcher nothing it starts outlives it; without
// one (none could be had) it starts directly, in a process group of its own.
// The error is the operating system's text of a failed start or wait.
Result<CompilerRun> run_compiler(const std::string& compiler, std::vector<std::string> args,
                                 const CompileBounds& bounds, Launcher* launcher);

// The text a compiler's run leaves for the user: its error stream when that
// holds anything, else its output stream; after a cut, a last line says so.
std::string compiler_message(const CompilerRun& run);
