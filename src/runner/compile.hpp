#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "process/process.hpp"
#include "records/result.hpp"

// The one place that starts compilers, for the judge, the syntax check and the
// stress tester alike. A compile is bounded in what it may hold, its output
// and its memory, and in how long it may take: in processor time, and in
// plain time only while it does not work at all. It takes no processor a
// judged program was promised: it holds no run slot and runs at a background
// priority. Its intermediate files go to a folder of its own, removed however
// it ends.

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
    // The processor time of the whole compile: the compiler driver and the
    // stages it starts (compiler proper, assembler, linker), summed over its
    // process tree, which is watched while it runs; past it everything is
    // ended. A limit per process alone (RLIMIT_CPU) would let each stage
    // have the whole bound and could not tell which one it ended; it is set
    // too, a little past the bound, and every process of the compile keeps it.
    std::chrono::seconds processor_time{30};
    // For a compile that waits instead of working (an include of a FIFO, say):
    // past this long without any processor time used by its tree it is
    // ended. One that works, however slowly (at its background priority
    // beside busy programs), is left to the processor bound.
    std::chrono::seconds wall_time{120};
};

struct CompilerRun {
    ExitStatus status;
    std::string out; // raw bytes; after a cut, up to the last whole line
    std::string err;
    // Why it was stopped at a bound, as the last line of its message; empty
    // when it ended by itself.
    std::string stop_note = {};
    bool success() const { return stop_note.empty() && status.success(); }
};

// Starts the compiler with its input on /dev/null, both streams captured and
// $TMPDIR a folder of its own in `temp_dir` (this user's temporary
// directory, which must exist), and waits for it. Through a launcher nothing
// it starts outlives it; without one (none could be had) it starts directly,
// in a process group of its own. The error is the operating system's text of
// a failed start or wait.
Result<CompilerRun> run_compiler(const std::string& compiler, std::vector<std::string> args,
                                 const CompileBounds& bounds, const std::filesystem::path& temp_dir,
                                 Launcher* launcher);

// The text a compiler's run leaves for the user: its error stream when that
// holds anything, else its output stream; after a stop, a last line says why.
std::string compiler_message(const CompilerRun& run);
