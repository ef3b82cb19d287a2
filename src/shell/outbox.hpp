// The frames on their way to one page, shared by both shells: browser mode
// writes them to the page's WebSocket, the desktop window runs them as
// scripts in its web view. Replies (and the frames that answer the page's
// own control frames) go ahead of events, so a call is answered at once
// however many events wait; the bytes waiting are metered against the
// page's bound, and producers that can wait are held back at the drain gate
// while it is over; and frames leave in batches, so a burst of events costs
// a few writes rather than one each.
//
// One sender at a time holds the send turn: the caller whose push() or
// flush() returned true takes batches until takeBatch() returns false,
// which hands the turn back. Frames queued meanwhile join the next batch
// and wake nobody. Not thread-safe: the shell guards it with the lock that
// also guards what it sends through (the socket, the view).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "bridge/backlog.hpp"

namespace torvane::shell {

struct OutgoingFrame {
    std::string payload;
    // What the shell needs besides the payload to send the frame (browser
    // mode's WebSocket opcode); the outbox only carries it.
    std::uint8_t kind = 0;
};

// What a sender takes at once: the frames, in the order they go, and the
// bytes they count for (to hand back through sent() once the page has them).
struct OutboxBatch {
    std::vector<OutgoingFrame> frames;
    std::size_t bytes = 0;
};

struct OutboxLimits {
    // Bytes that may wait before producers are held back.
    std::size_t bound = bridge::kPageQueueBound;
    // What every frame counts for besides its payload (its framing).
    std::size_t frameOverhead = 0;
    // The events one batch takes at most (at least one event); a reply that
    // comes in meanwhile waits for no more than this before it overtakes
    // the events still queued.
    std::size_t batchEventBytes = std::numeric_limits<std::size_t>::max();
    // The events that may wait for the end of their burst: beyond this a
    // batch starts at once, so a long flood still reaches the page steadily.
    std::size_t heldEventBytes = 64 * 1024;
};

class Outbox {
public:
    enum class Lane { Reply, Event };
    enum class When { Now, AtFlush };

    explicit Outbox(bridge::DrainGate& gate, OutboxLimits limits = {});
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Queues a frame (dropped once the outbox is closed). True when the
    // caller now holds the send turn. An event queued AtFlush waits for
    // flush(), unless heldEventBytes are waiting.
    bool push(Lane lane, OutgoingFrame frame, When when = When::Now);
    // The producer's burst has ended: true when the caller now holds the
    // send turn for what it left waiting.
    bool flush();
    // Frames may go from now on; before this they only queue (a page whose
    // connection is still being opened). True when the caller now holds the
    // send turn for what queued meanwhile.
    bool open();

    // For the holder of the send turn: every reply queued, then the events
    // in their order up to batchEventBytes, appended to `batch`. False when
    // nothing is queued; the turn is then handed back.
    bool takeBatch(OutboxBatch& batch);
    // Bytes of taken batches that have reached the page (written, or run):
    // they no longer count against the bound.
    void sent(std::size_t bytes);

    // Drops the events still queued (a page that is closing reads no more);
    // replies and control frames still go.
    void dropEvents();
    // Drops everything and takes no more frames: the page is gone. The
    // producers it held back are let go.
    void close();

    bool full() const { return meter_.full(); }
    bool closed() const { return closed_; }
    bool sending() const { return sending_; }

private:
    bool takeTurn();
    std::size_t weight(const OutgoingFrame& frame) const { return frame.payload.size() + limits_.frameOverhead; }

    OutboxLimits limits_;
    bridge::BacklogMeter meter_;
    std::deque<OutgoingFrame> replies_;
    std::deque<OutgoingFrame> events_;
    std::size_t heldBytes_ = 0;  // queued AtFlush since the last batch was taken
    bool open_ = false;
    bool sending_ = false;
    bool closed_ = false;
};

}  // namespace torvane::shell
