// One request of a run on the network: a signed connection of its own, the
// request frame, then every reply handed to an observer until the request
// is over. It is over at the first of: the server closes, a reply matches
// the request's end condition, its time limit passes, or the run is
// stopped. Nothing here emits events: a run's connections never reach the
// workbench's log.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "services/runner/expectations.hpp"
#include "services/runner/run_plan.hpp"
#include "services/websocket/transport.hpp"

namespace torvane {

enum class ExchangeEnd {
    ServerClosed,  // the server closed (normally or not: see the facts' connectionError)
    EndCondition,  // a reply matched the end condition
    TimeLimit,     // the time limit passed first
    Stopped,       // the run was stopped
    DialFailed,    // no connection: facts.connectionError says why
};

struct ExchangeOutcome {
    ExchangeEnd end = ExchangeEnd::ServerClosed;
    ExchangeFacts facts;
    double durationMs = 0;  // from the dial to the end
};

// Sees each reply on the connection's reader thread, in order, one at a
// time; never after runExchange has returned, and never after the reply
// that ended the request.
using FrameObserver = std::function<void(const ReceivedFrame& frame)>;

// Close codes of a normal end: the server finished (1000), or closed with
// a close frame that gave no code (1005).
bool isNormalClose(const Error& readError);

// Runs one prepared request. `dial` gives the dial and write limits (each
// cut to the request's time limit) and its proxy use; `stop` ends it early.
ExchangeOutcome runExchange(const PreparedRequest& request, const FrameObserver& observe, std::stop_token stop,
                            DialOptions dial = {});

// The error text of a request whose time limit passed.
std::string timeLimitText(std::chrono::milliseconds limit);

}  // namespace torvane
