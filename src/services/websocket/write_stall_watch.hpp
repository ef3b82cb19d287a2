// The watchdog of a connection's writes: a write to a peer that reads
// nothing would wait for good (and every write behind it). While a write is
// pending it looks, every so often, whether the peer has taken in any of
// what was sent, from the kernel's count of acknowledged bytes; after the
// stall limit without, it reports the stall, and the connection is closed so
// that the write fails instead of hanging. Runs on the connection's
// io_context, and is only touched from there.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace torvane {

// How often a pending write is looked at, at most: a quarter of the stall
// limit when that is shorter, so a stall is seen within a quarter of the
// limit after it.
inline constexpr std::chrono::milliseconds kWriteStallCheckInterval = std::chrono::seconds(1);

class WriteStallWatch {
public:
    // `onStalled` runs on the io_context once a write has waited `limit`
    // without the peer taking in any of it.
    WriteStallWatch(boost::asio::io_context& ioc, std::chrono::milliseconds limit, std::function<void()> onStalled);

    // A write to socket `fd` begins: the peer's progress is counted from now.
    void writeStarted(int fd);
    // The write ended, written or failed.
    void writeEnded() { writePending_ = false; }
    void cancel() { timer_.cancel(); }

private:
    void scheduleCheck();

    boost::asio::steady_timer timer_;
    std::chrono::milliseconds limit_;
    std::function<void()> onStalled_;
    int fd_ = -1;
    bool writePending_ = false;
    bool watching_ = false;
    std::optional<std::uint64_t> lastAcked_;
    std::chrono::steady_clock::time_point lastProgress_;
};

}  // namespace torvane
