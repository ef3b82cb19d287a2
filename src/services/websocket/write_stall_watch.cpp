/*
 * Watches each pending write with a timer that re-arms itself. writeStarted records the peer's
 * acknowledged count and the time, and starts the check chain unless one is running. Each check
 * either sees progress and moves the baseline, reports the stall through onStalled_, or re-arms;
 * the chain ends once the write has ended or the timer is cancelled.
 */
#include "services/websocket/write_stall_watch.hpp"

#include <algorithm>
#include <utility>

#include "services/websocket/peer_progress.hpp"

namespace torvane {

WriteStallWatch::WriteStallWatch(boost::asio::io_context& ioc, std::chrono::milliseconds limit,
                                 std::function<void()> onStalled)
    : timer_(ioc), limit_(limit), onStalled_(std::move(onStalled)) {}

void WriteStallWatch::writeStarted(int fd) {
    fd_ = fd;
    writePending_ = true;
    lastAcked_ = bytesAckedByPeer(fd_);
    lastProgress_ = std::chrono::steady_clock::now();
    // A chain still running from an earlier write keeps going, now against this write's baseline.
    if (watching_) return;
    watching_ = true;
    scheduleCheck();
}

void WriteStallWatch::scheduleCheck() {
    // A 30 s limit gives min(1 s, 7.5 s + 1 ms) = 1 s, and a 2 s limit gives 501 ms; the added
    // millisecond keeps limits under 4 ms from giving a zero interval.
    auto every =
        std::min<std::chrono::milliseconds>(kWriteStallCheckInterval, limit_ / 4 + std::chrono::milliseconds(1));
    timer_.expires_after(every);
    timer_.async_wait([this](boost::system::error_code ec) {
        // Cancellation or an ended write clears watching_, so the next writeStarted starts a new
        // chain.
        if (ec || !writePending_) {
            watching_ = false;
            return;
        }
        auto acked = bytesAckedByPeer(fd_);
        auto now = std::chrono::steady_clock::now();
        // A socket that cannot tell counts as moving.
        if (!acked || acked != lastAcked_) {
            lastAcked_ = acked;
            lastProgress_ = now;
        } else if (now - lastProgress_ >= limit_) {
            watching_ = false;
            onStalled_();
            return;
        }
        scheduleCheck();
    });
}

}  // namespace torvane
