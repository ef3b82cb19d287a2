// The histogram of a load run's times against the exact answer: percentiles
// of sorted values, on distributions that stress the small exact range, the
// wide buckets and a long tail; what happens to values outside 1 µs..60 s;
// and merging, on which the per-thread counting rests.
#include "services/load/hdr_histogram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace torvane;

namespace {

// The nearest rank: the smallest value with at least p % of the values at
// or below it.
std::int64_t exactPercentile(const std::vector<std::int64_t>& sorted, double p) {
    auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size()) - 1e-9));
    rank = std::clamp<std::size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

std::vector<std::int64_t> draw(const char* name, std::mt19937_64& rng) {
    std::vector<std::int64_t> values;
    const std::string which = name;
    for (int i = 0; i < 20000; ++i) {
        double v;
        if (which == "exact range") {
            v = std::uniform_int_distribution<int>(1, 2047)(rng);
        } else if (which == "uniform to 60 s") {
            v = std::uniform_int_distribution<std::int64_t>(1, HdrHistogram::kHighest)(rng);
        } else if (which == "log-normal around 20 ms") {
            v = std::lognormal_distribution<double>(std::log(20000.0), 1.0)(rng);
        } else {  // "bimodal with a tail"
            v = i % 100 == 0 ? std::exponential_distribution<double>(1.0 / 2e6)(rng)
                             : std::normal_distribution<double>(5000.0, 300.0)(rng);
        }
        values.push_back(std::clamp<std::int64_t>(std::llround(v), 1, HdrHistogram::kHighest));
    }
    return values;
}

}  // namespace

TEST(HdrHistogram, PercentilesStayWithinATenthOfAPercentOfTheExactValues) {
    std::mt19937_64 rng(7);
    for (const char* distribution :
         {"exact range", "uniform to 60 s", "log-normal around 20 ms", "bimodal with a tail"}) {
        auto values = draw(distribution, rng);
        HdrHistogram h;
        for (auto v : values) h.record(v);
        std::sort(values.begin(), values.end());
        ASSERT_EQ(h.count(), values.size());
        EXPECT_EQ(h.min(), values.front()) << distribution;
        EXPECT_EQ(h.max(), values.back()) << distribution;
        double sum = 0;
        for (auto v : values) sum += static_cast<double>(v);
        EXPECT_NEAR(h.mean(), sum / static_cast<double>(values.size()), 1e-6 * h.mean()) << distribution;
        for (double p : {0.0, 1.0, 50.0, 90.0, 95.0, 99.0, 99.9, 99.99, 100.0}) {
            const auto exact = static_cast<double>(exactPercentile(values, p));
            const auto got = static_cast<double>(h.valueAtPercentile(p));
            EXPECT_GE(got, exact) << distribution << " p" << p;
            EXPECT_LE(got - exact, exact * 0.001) << distribution << " p" << p;
        }
    }
}

TEST(HdrHistogram, ValuesOutsideTheRangeCountAtItsEnds) {
    HdrHistogram h;
    for (std::int64_t v :
         {std::int64_t{0}, std::int64_t{-5}, std::int64_t{1}, HdrHistogram::kHighest, HdrHistogram::kHighest * 3}) {
        h.record(v);
    }
    EXPECT_EQ(h.count(), 5u);
    EXPECT_EQ(h.min(), 1);
    EXPECT_EQ(h.max(), HdrHistogram::kHighest);
    EXPECT_EQ(h.valueAtPercentile(50), 1);
    EXPECT_EQ(h.valueAtPercentile(100), HdrHistogram::kHighest);
}

TEST(HdrHistogram, MergingEqualsRecordingEverythingInOne) {
    std::mt19937_64 rng(11);
    std::lognormal_distribution<double> spread(std::log(3000.0), 1.5);
    HdrHistogram parts[3];
    HdrHistogram whole;
    for (int i = 0; i < 30000; ++i) {
        auto v = std::llround(spread(rng));
        parts[i % 3].record(v);
        whole.record(v);
    }
    HdrHistogram merged;
    for (const auto& part : parts) merged.merge(part);
    merged.merge(HdrHistogram());  // an empty one changes nothing
    EXPECT_EQ(merged.count(), whole.count());
    EXPECT_EQ(merged.min(), whole.min());
    EXPECT_EQ(merged.max(), whole.max());
    EXPECT_DOUBLE_EQ(merged.mean(), whole.mean());
    for (double p : {10.0, 50.0, 99.0, 99.9}) EXPECT_EQ(merged.valueAtPercentile(p), whole.valueAtPercentile(p)) << p;

    // A reset histogram is empty and records afresh.
    merged.reset();
    EXPECT_EQ(merged.count(), 0u);
    EXPECT_EQ(merged.valueAtPercentile(50), 0);
    merged.record(42);
    EXPECT_EQ(merged.valueAtPercentile(50), 42);
    EXPECT_EQ(merged.min(), 42);
}
