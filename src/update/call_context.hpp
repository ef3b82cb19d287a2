// What a caller hands down into every request it causes: an optional
// deadline and up to two cancellation flags. A check has a deadline of 15
// seconds; a download has none; both are cancelled when the application
// stops, and a download also when the user cancels it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>

#include "core/result.hpp"

namespace torvane {

class CallContext {
public:
    using Clock = std::chrono::steady_clock;

    // No deadline, never cancelled.
    CallContext() = default;

    static CallContext withTimeout(Clock::duration timeout, const std::atomic<bool>* cancelled = nullptr) {
        CallContext ctx;
        ctx.deadline_ = Clock::now() + timeout;
        ctx.cancelled_ = cancelled;
        return ctx;
    }
    static CallContext cancellable(const std::atomic<bool>* cancelled) {
        CallContext ctx;
        ctx.cancelled_ = cancelled;
        return ctx;
    }

    // This context, also cancelled by `flag` (the application's stop and the
    // user's cancel are separate flags).
    CallContext alsoCancelledBy(const std::atomic<bool>* flag) const {
        CallContext ctx = *this;
        ctx.alsoCancelled_ = flag;
        return ctx;
    }

    bool cancelled() const { return isSet(cancelled_) || isSet(alsoCancelled_); }
    bool expired() const { return deadline_ && Clock::now() >= *deadline_; }
    bool done() const { return cancelled() || expired(); }

    // Why the context is done: "context canceled" or "context deadline
    // exceeded".
    Error reason() const { return Error(cancelled() ? "context canceled" : "context deadline exceeded"); }

    // `limit` shortened to the time left before the deadline; `limit` of
    // zero means none of the caller's own. The time left is rounded up and
    // a millisecond added, so a request ended by it always ends after the
    // deadline, and expired() then says why.
    std::chrono::milliseconds limitRequest(std::chrono::milliseconds limit) const {
        if (!deadline_) return limit;
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()) + std::chrono::milliseconds(1);
        if (left < std::chrono::milliseconds(1)) left = std::chrono::milliseconds(1);
        return limit.count() == 0 ? left : std::min(limit, left);
    }

private:
    static bool isSet(const std::atomic<bool>* flag) { return flag && flag->load(std::memory_order_acquire); }

    std::optional<Clock::time_point> deadline_;
    const std::atomic<bool>* cancelled_ = nullptr;
    const std::atomic<bool>* alsoCancelled_ = nullptr;
};

}  // namespace torvane
