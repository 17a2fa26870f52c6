#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

// Wall-clock samples in milliseconds and their median, for the harnesses that
// time a step against a baseline in the same run.

inline double median_ms(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

template <class F>
double time_ms(F&& f)
{
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}
