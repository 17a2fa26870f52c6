/*
 * Turns the outcome of one import into text: the error message when it failed, otherwise the
 * title, limits and sizes.
 */
#include "bin/fetchprobe/probe.hpp"

#include <fmt/format.h>

std::string probe_report(const Result<Problem>& imported)
{
    if (!imported)
        return fmt::format("Error: {}\n", imported.error());
    return fmt::format("Success: {}\nTime limit: {} ms\nMemory limit: {} kb\nSamples: {}\nDesc len: {}\n", imported->title,
                       imported->timeLimitMs, imported->memoryLimitKb, imported->samples.size(), imported->descriptionMd.size());
}
