/*
 * Queues frames in a reply lane and an event lane, meters their bytes against the page's bound,
 * and gives the single send turn to one caller at a time. push, flush and open grant the turn
 * through the sending flag; the holder calls takeBatch until it returns false, and reports
 * delivered bytes through sent so the meter drops them.
 */
#include "shell/outbox.hpp"

#include <utility>

namespace torvane::shell {

Outbox::Outbox(bridge::DrainGate& gate, OutboxLimits limits) : limits_(limits), meter_(gate, limits.bound) {}

bool Outbox::takeTurn() {
    if (sending_ || !open_ || closed_ || (replies_.empty() && events_.empty())) return false;
    sending_ = true;
    return true;
}

bool Outbox::push(Lane lane, OutgoingFrame frame, When when) {
    if (closed_) return false;
    const std::size_t size = weight(frame);
    (lane == Lane::Reply ? replies_ : events_).push_back(std::move(frame));
    meter_.add(size);
    if (sending_ || !open_) return false;
    if (when == When::AtFlush) {
        heldBytes_ += size;
        // With heldEventBytes at 64 KiB, AtFlush events of 30 and then 40 KiB: the first returns
        // false, the second brings heldBytes_ to 70 KiB and takes the turn.
        if (heldBytes_ < limits_.heldEventBytes) return false;
    }
    sending_ = true;
    return true;
}

bool Outbox::flush() { return takeTurn(); }

bool Outbox::open() {
    open_ = true;
    return takeTurn();
}

bool Outbox::takeBatch(OutboxBatch& batch) {
    heldBytes_ = 0;
    if (closed_ || (replies_.empty() && events_.empty())) {
        sending_ = false;
        return false;
    }
    for (auto& reply : replies_) {
        batch.bytes += weight(reply);
        batch.frames.push_back(std::move(reply));
    }
    replies_.clear();
    std::size_t eventBytes = 0;
    while (!events_.empty() &&
           (eventBytes == 0 || eventBytes + events_.front().payload.size() <= limits_.batchEventBytes)) {
        eventBytes += events_.front().payload.size();
        batch.bytes += weight(events_.front());
        batch.frames.push_back(std::move(events_.front()));
        events_.pop_front();
    }
    return true;
}

void Outbox::sent(std::size_t bytes) { meter_.remove(bytes); }

void Outbox::dropEvents() {
    std::size_t dropped = 0;
    for (const auto& e : events_) dropped += weight(e);
    events_.clear();
    heldBytes_ = 0;
    meter_.remove(dropped);
}

void Outbox::close() {
    closed_ = true;
    replies_.clear();
    events_.clear();
    heldBytes_ = 0;
    meter_.clear();
}

}  // namespace torvane::shell
