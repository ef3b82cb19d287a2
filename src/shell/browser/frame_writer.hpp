// Puts batches of outgoing frames on a page's socket as WebSocket frames, in
// as few socket writes as the framing allows: small payloads are copied
// behind their headers into one buffer, large ones are written from where
// they are, between the pieces of it.
#pragma once

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <string>
#include <vector>

#include "shell/outbox.hpp"

namespace torvane::browser {

class FrameWriter {
public:
    // Lays out `batch`, which must stay as it is until it has been written:
    // the buffers point into its payloads.
    void layout(const shell::OutboxBatch& batch);

    enum class Progress {
        Done,     // the whole batch is written
        Blocked,  // the socket is full: remainder() is what is left
        Failed,   // the socket is broken
    };
    // Writes what the socket takes now, without waiting.
    Progress sendNow(int fd);
    // What a blocked batch still has to send, for a write that waits.
    const std::vector<boost::asio::const_buffer>& remainder() const { return remainder_; }

private:
    std::string arena_;
    std::vector<boost::asio::const_buffer> buffers_;
    std::vector<boost::asio::const_buffer> remainder_;
    std::size_t sent_ = 0;
};

// Payloads up to this size are copied next to their frame header, so that a
// burst of small frames leaves as one contiguous buffer.
inline constexpr std::size_t kCopiedPayload = 16 * 1024;
// What a queued frame counts for besides its payload: its largest header.
inline constexpr std::size_t kFrameOverhead = 10;

}  // namespace torvane::browser
