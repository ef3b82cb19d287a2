/*
 * Folds each finished request into histograms of handshake, first-reply and last-reply times, plus
 * outcome counts, refusal statuses and a bounded tally of error texts. add merges another
 * LoadCounts the same way. describeInto turns the result into the summary, using percentilesOf to
 * convert times from microseconds to milliseconds.
 */
#include "services/load/load_counts.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "core/secret_redaction.hpp"

namespace torvane {

namespace {

double msOf(std::int64_t micros) { return static_cast<double>(micros) / 1000.0; }

}  // namespace

// A stopped request still adds its handshake time, frames and bytes, but not its outcome, reply
// times, refusal or error text, so requests() leaves it out.
void LoadCounts::record(const RequestEnd& end) {
    if (end.handshakeUs) handshake_.record(*end.handshakeUs);
    frames_ += end.frames;
    bytes_ += end.bytes;
    if (end.stopped) {
        ++stopped_;
        return;
    }
    ++outcomes_[end.outcome];
    if (end.firstReplyUs) firstReply_.record(*end.firstReplyUs);
    if (end.lastReplyUs) lastReply_.record(*end.lastReplyUs);
    if (end.outcome == LoadOutcome::HandshakeRefused) ++refused_[end.refusedStatus];
    if (!end.errorText.empty()) countText(end.errorText, 1);
}

void LoadCounts::add(const LoadCounts& other) {
    handshake_.merge(other.handshake_);
    firstReply_.merge(other.firstReply_);
    lastReply_.merge(other.lastReply_);
    outcomes_.add(other.outcomes_);
    frames_ += other.frames_;
    bytes_ += other.bytes_;
    stopped_ += other.stopped_;
    for (const auto& [status, n] : other.refused_) refused_[status] += n;
    // Texts go through countText, so this object's own bound caps the distinct texts however many
    // others are added.
    for (const auto& [text, n] : other.errorTexts_) countText(text, n);
}

void LoadCounts::clear() {
    handshake_.reset();
    firstReply_.reset();
    lastReply_.reset();
    outcomes_ = {};
    frames_ = bytes_ = stopped_ = 0;
    refused_.clear();
    errorTexts_.clear();
}

// A text already kept goes on counting past the bound; a new text beyond the bound is dropped
// here, while its request still counts in its outcome.
void LoadCounts::countText(const std::string& text, std::uint64_t n) {
    if (auto it = errorTexts_.find(text); it != errorTexts_.end()) {
        it->second += n;
    } else if (errorTexts_.size() < errorTextBound_) {
        errorTexts_.emplace(text, n);
    }
}

void LoadCounts::describeInto(LoadSummary& s) const {
    s.requests = requests();
    s.errors = errors();
    s.outcomes = outcomes_;
    s.refusedStatus.clear();
    // Statuses become string keys for the summary.
    for (const auto& [status, n] : refused_) s.refusedStatus[std::to_string(status)] = n;
    s.handshakeMs = percentilesOf(handshake_);
    s.firstReplyMs = percentilesOf(firstReply_);
    s.lastReplyMs = percentilesOf(lastReply_);
    s.frames = frames_;
    s.bytes = bytes_;
    s.stoppedRequests = stopped_;
    // The most frequent first; a secret a server echoed in its refusal is
    // masked as in the log.
    std::vector<std::pair<std::string, std::uint64_t>> texts(errorTexts_.begin(), errorTexts_.end());
    // Count descending, with ties broken by text ascending, so the kept samples do not depend on
    // the hash map's order.
    std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (texts.size() > kKeptErrorSamples) texts.resize(kKeptErrorSamples);
    s.errorSamples.clear();
    for (auto& [text, n] : texts) s.errorSamples.push_back(ErrorSample{redactSecrets(text), n});
}

Percentiles percentilesOf(const HdrHistogram& h) {
    Percentiles p;
    p.count = h.count();
    if (p.count == 0) return p;
    p.min = msOf(h.min());
    // The mean is rounded to whole microseconds before conversion: 1234.56 µs becomes 1235, so
    // 1.235 ms.
    p.mean = std::round(h.mean()) / 1000.0;
    p.p50 = msOf(h.valueAtPercentile(50));
    p.p90 = msOf(h.valueAtPercentile(90));
    p.p95 = msOf(h.valueAtPercentile(95));
    p.p99 = msOf(h.valueAtPercentile(99));
    p.p999 = msOf(h.valueAtPercentile(99.9));
    p.max = msOf(h.max());
    return p;
}

ReplyPercentiles replyPercentilesOf(const HdrHistogram& h) {
    ReplyPercentiles p;
    // An empty histogram leaves the defaults of ReplyPercentiles.
    if (h.count() == 0) return p;
    p.p50 = msOf(h.valueAtPercentile(50));
    p.p95 = msOf(h.valueAtPercentile(95));
    p.p99 = msOf(h.valueAtPercentile(99));
    return p;
}

}  // namespace torvane
