// What a load run counts: how each request ended and how long its steps
// took. Each of the engine's threads counts into one LoadCounts of its own,
// without locks; once a second they are added into the run's, which makes
// the summary. Pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "services/load/hdr_histogram.hpp"
#include "services/load/load_records.hpp"

namespace torvane {

// How one request ended, and what it measured (times in microseconds, the
// replies' from the send).
struct RequestEnd {
    LoadOutcome outcome = LoadOutcome::Passed;
    bool stopped = false;  // cut short by the user: in no outcome
    int refusedStatus = 0;
    std::string errorText;
    std::optional<std::int64_t> handshakeUs;
    std::optional<std::int64_t> firstReplyUs;
    std::optional<std::int64_t> lastReplyUs;
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
};

class LoadCounts {
public:
    // At most `errorTextBound` distinct error texts are kept; later texts
    // still count in their outcome.
    explicit LoadCounts(std::size_t errorTextBound) : errorTextBound_(errorTextBound) {}

    void record(const RequestEnd& end);
    void add(const LoadCounts& other);
    void clear();

    // The requests that finished, stopped ones left out.
    std::uint64_t requests() const { return outcomes_.total(); }
    std::uint64_t errors() const { return outcomes_.total() - outcomes_.passed; }
    const HdrHistogram& firstReply() const { return firstReply_; }
    const HdrHistogram& lastReply() const { return lastReply_; }

    // Everything of the summary these counts know: all but the state, the
    // times of the run and its open connections.
    void describeInto(LoadSummary& summary) const;

private:
    std::size_t errorTextBound_;
    HdrHistogram handshake_;
    HdrHistogram firstReply_;
    HdrHistogram lastReply_;
    LoadOutcomes outcomes_;
    std::uint64_t frames_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t stopped_ = 0;
    std::map<int, std::uint64_t> refused_;
    std::unordered_map<std::string, std::uint64_t> errorTexts_;

    void countText(const std::string& text, std::uint64_t n);
};

// A histogram of microseconds as the page reads it, in milliseconds.
Percentiles percentilesOf(const HdrHistogram& h);
ReplyPercentiles replyPercentilesOf(const HdrHistogram& h);

}  // namespace torvane
