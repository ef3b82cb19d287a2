// What the benchmarks share: the median of their rounds, the calling
// thread's CPU time, and where the program under measurement is.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace benchsupport {

// The middle round (the upper of the two middles); 0 when there was none.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The calling thread's CPU time in milliseconds. On a machine shared with
// builds the wall clock mostly measures the waits for a core.
inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// TORVANE_BIN, or the program built beside the benchmark.
inline std::string programPath() {
    if (const char* bin = std::getenv("TORVANE_BIN"); bin && *bin) return bin;
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "torvanetool").string();
}

}  // namespace benchsupport
