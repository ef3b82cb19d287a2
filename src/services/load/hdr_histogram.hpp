// A high-dynamic-range histogram of durations in microseconds, from 1 µs to
// 60 s at 3 significant digits: the layout of HdrHistogram (buckets that
// double in width, each split into 2048 sub-buckets of which the upper half
// is used above the first bucket), so any value is kept within 0.1 % in a
// fixed 17,408 counts, whatever the number of values recorded. Debian has no
// C or C++ HdrHistogram, and the layout is small enough to carry.
//
// Not thread-safe: a load run keeps one per thread and merges them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvane {

class HdrHistogram {
public:
    static constexpr std::int64_t kLowest = 1;
    static constexpr std::int64_t kHighest = 60'000'000;

    HdrHistogram();
    ~HdrHistogram();
    HdrHistogram(HdrHistogram&& other) noexcept;
    HdrHistogram& operator=(HdrHistogram&& other) noexcept;
    HdrHistogram(const HdrHistogram&) = delete;
    HdrHistogram& operator=(const HdrHistogram&) = delete;

    // Records one value; a value outside kLowest..kHighest counts as the
    // nearest end, so a slow outlier still counts in the percentiles.
    void record(std::int64_t value);
    // Adds every value of `other`.
    void merge(const HdrHistogram& other);
    void reset();

    std::uint64_t count() const { return total_; }
    // The exact smallest and largest values recorded (after clamping), and
    // their mean; 0 when empty.
    std::int64_t min() const { return total_ ? min_ : 0; }
    std::int64_t max() const { return total_ ? max_ : 0; }
    double mean() const { return total_ ? sum_ / static_cast<double>(total_) : 0; }
    // The value at or below which `percentile` percent of the values fall
    // (the nearest rank), as the highest value its sub-bucket holds, never
    // above max(); 0 when empty.
    std::int64_t valueAtPercentile(double percentile) const;

    // The number of counts of the layout.
    static std::size_t countsLength();

private:
    std::uint64_t* counts_ = nullptr;
    std::uint64_t total_ = 0;
    double sum_ = 0;
    std::int64_t min_ = 0;
    std::int64_t max_ = 0;
    // The span of counts that may be non-zero, so that a reset or a merge
    // touches only that span and untouched pages of the counts are never
    // made resident.
    std::size_t lowIndex_ = 0;
    std::size_t highIndex_ = 0;
};

}  // namespace torvane
