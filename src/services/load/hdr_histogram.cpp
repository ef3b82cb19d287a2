/*
 * Keeps the counts in one calloc'd array laid out by the constants below. countsIndexOf maps a
 * clamped value to its slot, and record and merge widen the span lowIndex_..highIndex_ that may
 * hold counts. reset and valueAtPercentile walk only that span, and highestValueAt maps a slot
 * back to the top of its range, which is what a percentile reports. The move operations swap every
 * field, so the array goes with the object.
 */
#include "services/load/hdr_histogram.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace torvane {

namespace {

// The layout for 3 significant digits: values below 2 * 10^3 are exact, so
// each bucket has 2048 sub-buckets (the power of two above 2000).
constexpr int kSignificantDigits = 3;
constexpr std::int64_t largestWithUnitResolution() {
    std::int64_t v = 2;
    for (int i = 0; i < kSignificantDigits; ++i) v *= 10;
    return v;
}
// 1999 needs 11 bits, so the magnitude is 11, kSubBucketCount is 2048 and its upper half is 1024
// slots.
constexpr int kSubBucketCountMagnitude = std::bit_width(static_cast<std::uint64_t>(largestWithUnitResolution() - 1));
constexpr std::int64_t kSubBucketCount = std::int64_t{1} << kSubBucketCountMagnitude;
constexpr int kSubBucketHalfCountMagnitude = kSubBucketCountMagnitude - 1;
constexpr std::int64_t kSubBucketHalfCount = kSubBucketCount / 2;
constexpr std::uint64_t kSubBucketMask = static_cast<std::uint64_t>(kSubBucketCount - 1);
// The unit is 1 µs (the lowest value), so no shift applies to values.
constexpr int kLeadingZeroCountBase = 64 - kSubBucketCountMagnitude;

// 2048 · 2^14 = 33,554,432 still fits within 60,000,000 and 2048 · 2^15 does not, so there are 16
// buckets. Bucket 0 uses 2048 slots and the other 15 use 1024 each, hence (16 + 1) · 1024 =
// 17,408.
constexpr int bucketCountFor(std::int64_t highest) {
    std::int64_t smallestUntrackable = kSubBucketCount;
    int buckets = 1;
    while (smallestUntrackable <= highest) {
        smallestUntrackable <<= 1;
        ++buckets;
    }
    return buckets;
}
constexpr int kBucketCount = bucketCountFor(HdrHistogram::kHighest);
constexpr std::size_t kCountsLength = static_cast<std::size_t>((kBucketCount + 1) * kSubBucketHalfCount);
static_assert(kSubBucketCount == 2048 && kBucketCount == 16 && kCountsLength == 17408);

// The OR keeps 11 low bits set, so any value below 2048 lands in bucket 0; 5000 has 51 leading
// zeros, giving bucket 53 − 51 = 2.
int bucketIndexOf(std::uint64_t value) { return kLeadingZeroCountBase - std::countl_zero(value | kSubBucketMask); }

// For 5000 the sub-bucket is 5000 >> 2 = 1250 and the index is (3 << 10) + (1250 − 1024) = 3298; a
// value below 2048 gets an index equal to itself.
std::size_t countsIndexOf(std::int64_t value) {
    auto v = static_cast<std::uint64_t>(value);
    int bucket = bucketIndexOf(v);
    auto subBucket = static_cast<std::int64_t>(v >> bucket);
    return static_cast<std::size_t>(((static_cast<std::int64_t>(bucket) + 1) << kSubBucketHalfCountMagnitude) +
                                    (subBucket - kSubBucketHalfCount));
}

// The highest value that lands in the sub-bucket of counts index `index`.
std::int64_t highestValueAt(std::size_t index) {
    auto i = static_cast<std::int64_t>(index);
    std::int64_t bucket = (i >> kSubBucketHalfCountMagnitude) - 1;
    std::int64_t subBucket = (i & (kSubBucketHalfCount - 1)) + kSubBucketHalfCount;
    // Indexes below 1024 decode to bucket −1 but are the lower half of bucket 0, so index 100
    // gives back value 100, while index 3298 covers 5000..5003.
    if (bucket < 0) {
        subBucket -= kSubBucketHalfCount;
        bucket = 0;
    }
    std::int64_t lowest = subBucket << bucket;
    return lowest + (std::int64_t{1} << bucket) - 1;
}

std::uint64_t* allocateCounts() {
    // calloc's fresh pages stay unresident until a count on them is
    // written: a histogram of reply times near one another costs a few
    // pages, not the whole 136 KiB.
    void* p = std::calloc(kCountsLength, sizeof(std::uint64_t));
    if (!p) throw std::bad_alloc();
    return static_cast<std::uint64_t*>(p);
}

}  // namespace

std::size_t HdrHistogram::countsLength() { return kCountsLength; }

HdrHistogram::HdrHistogram() : counts_(allocateCounts()) {}

HdrHistogram::~HdrHistogram() { std::free(counts_); }

HdrHistogram::HdrHistogram(HdrHistogram&& other) noexcept { *this = std::move(other); }

// Swapping hands this object's old buffer to `other`, whose destructor frees it; a
// move-constructed object starts from a null buffer and zero totals, which `other` then holds.
HdrHistogram& HdrHistogram::operator=(HdrHistogram&& other) noexcept {
    if (this == &other) return *this;
    std::swap(counts_, other.counts_);
    std::swap(total_, other.total_);
    std::swap(sum_, other.sum_);
    std::swap(min_, other.min_);
    std::swap(max_, other.max_);
    std::swap(lowIndex_, other.lowIndex_);
    std::swap(highIndex_, other.highIndex_);
    return *this;
}

void HdrHistogram::record(std::int64_t value) {
    value = std::clamp(value, kLowest, kHighest);
    std::size_t index = countsIndexOf(value);
    ++counts_[index];
    // The first value sets min, max and the span outright, since their zero defaults would
    // otherwise pull min_ and lowIndex_ down to 0.
    if (total_ == 0) {
        min_ = max_ = value;
        lowIndex_ = highIndex_ = index;
    } else {
        min_ = std::min(min_, value);
        max_ = std::max(max_, value);
        lowIndex_ = std::min(lowIndex_, index);
        highIndex_ = std::max(highIndex_, index);
    }
    ++total_;
    sum_ += static_cast<double>(value);
}

void HdrHistogram::merge(const HdrHistogram& other) {
    // An empty `other` has a meaningless 0..0 span, so nothing is copied from it.
    if (other.total_ == 0) return;
    for (std::size_t i = other.lowIndex_; i <= other.highIndex_; ++i) counts_[i] += other.counts_[i];
    if (total_ == 0) {
        min_ = other.min_;
        max_ = other.max_;
        lowIndex_ = other.lowIndex_;
        highIndex_ = other.highIndex_;
    } else {
        min_ = std::min(min_, other.min_);
        max_ = std::max(max_, other.max_);
        lowIndex_ = std::min(lowIndex_, other.lowIndex_);
        highIndex_ = std::max(highIndex_, other.highIndex_);
    }
    total_ += other.total_;
    sum_ += other.sum_;
}

void HdrHistogram::reset() {
    // Zeroes only the span that may hold counts; an empty histogram has nothing to clear.
    if (total_ != 0) std::memset(counts_ + lowIndex_, 0, (highIndex_ - lowIndex_ + 1) * sizeof(std::uint64_t));
    total_ = 0;
    sum_ = 0;
    min_ = max_ = 0;
    lowIndex_ = highIndex_ = 0;
}

std::int64_t HdrHistogram::valueAtPercentile(double percentile) const {
    if (total_ == 0) return 0;
    percentile = std::clamp(percentile, 0.0, 100.0);
    // The nearest rank: the smallest count that covers the percentile. The
    // product is rounded first so that 99.9 % of 1000 is 999, not 1000.
    double exact = percentile / 100.0 * static_cast<double>(total_);
    auto rank = static_cast<std::uint64_t>(std::ceil(std::round(exact * 1e6) / 1e6));
    // The rank is at least 1, so percentile 0 reports the smallest value's slot. With 100 and 5000
    // recorded, the 50th percentile stops at slot 100 and the 100th walks on to slot 3298.
    rank = std::clamp<std::uint64_t>(rank, 1, total_);
    std::uint64_t seen = 0;
    for (std::size_t i = lowIndex_; i <= highIndex_; ++i) {
        seen += counts_[i];
        // Slot 3298 tops out at 5003, but the result is capped at the exact max, 5000.
        if (seen >= rank) return std::min(highestValueAt(i), max_);
    }
    return max_;
}

}  // namespace torvane
