#include "services/runner/request_exchange.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "services/websocket/service.hpp"
#include "services/websocket/signed_dial.hpp"

namespace torvane {

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
    // A tenth of a millisecond is as fine as a reply time is worth reading.
    return static_cast<double>((us + 50) / 100) / 10.0;
}

// What the reader thread and the waiting thread share.
struct ExchangeState {
    std::mutex mu;
    std::condition_variable_any changed;
    bool over = false;
    ExchangeEnd end = ExchangeEnd::ServerClosed;
    ExchangeFacts facts;
};

}  // namespace

bool isNormalClose(const Error& readError) {
    auto code = closeCodeOf(readError);
    return code && (*code == 1000 || *code == 1005);
}

std::string timeLimitText(std::chrono::milliseconds limit) {
    return "超时: " + std::to_string(limit.count()) + " ms 内未结束";
}

ExchangeOutcome runExchange(const PreparedRequest& request, const FrameObserver& observe, std::stop_token stop,
                            DialOptions dial) {
    const auto started = Clock::now();
    const auto deadline = started + request.timeLimit;
    ExchangeOutcome out;

    dial.timeout = std::min(dial.timeout, request.timeLimit);
    dial.writeStallLimit = std::min(dial.writeStallLimit, request.timeLimit);
    // The dialer watches a flag; the run's stop request sets it.
    std::atomic<bool> cancelled{false};
    std::stop_callback onStop(stop, [&] { cancelled.store(true, std::memory_order_release); });
    auto dialed = dialSignedWebSocket(request.url, request.apiKey, request.apiSecret, dial, &cancelled);
    if (!dialed) {
        if (stop.stop_requested()) {
            out.end = ExchangeEnd::Stopped;
        } else if (Clock::now() >= deadline) {
            out.end = ExchangeEnd::TimeLimit;
        } else {
            out.end = ExchangeEnd::DialFailed;
            out.facts.connectionError = Error(kConnectFailed, dialed.error()).text();
        }
        out.durationMs = msBetween(started, Clock::now());
        return out;
    }
    std::unique_ptr<WebSocketTransport> transport = std::move(dialed).value();

    ExchangeState state;
    const auto sentAt = Clock::now();
    transport->startReading(
        [&](std::string_view frame) {
            const double ms = msBetween(sentAt, Clock::now());
            auto parsed = json::parse(frame);
            ReceivedFrame received{ms, frame, parsed ? &*parsed : nullptr};
            // Held while the observer runs, so that a request the waiting
            // thread has just ended sees no reply after its end.
            std::lock_guard lock(state.mu);
            if (state.over) return;
            if (observe) observe(received);
            auto& facts = state.facts;
            ++facts.frames;
            if (!facts.firstReplyMs) facts.firstReplyMs = ms;
            facts.lastReplyMs = ms;
            if (request.end && request.end->satisfiedBy(received)) {
                state.over = true;
                state.end = ExchangeEnd::EndCondition;
                state.changed.notify_all();
            }
        },
        [&](const Error& error) {
            std::lock_guard lock(state.mu);
            if (state.over) return;
            state.over = true;
            state.end = ExchangeEnd::ServerClosed;
            if (!isNormalClose(error)) state.facts.connectionError = error.text();
            state.changed.notify_all();
        });

    Status written = transport->writeText(request.frame);
    {
        std::unique_lock lock(state.mu);
        if (!written && !state.over) {
            state.over = true;
            state.end = ExchangeEnd::ServerClosed;
            state.facts.connectionError = written.error().text();
        }
        state.changed.wait_until(lock, stop, deadline, [&] { return state.over; });
        if (!state.over) {
            state.over = true;
            state.end = stop.stop_requested() ? ExchangeEnd::Stopped : ExchangeEnd::TimeLimit;
        }
    }
    // Closing ends the reader, and destroying the transport waits for it:
    // after this no handler runs, and the state is this thread's alone.
    (void)transport->closeNow();
    transport.reset();

    out.end = state.end;
    out.facts = std::move(state.facts);
    out.durationMs = msBetween(started, Clock::now());
    return out;
}

}  // namespace torvane
