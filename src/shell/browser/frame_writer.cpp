/*
 * Turns an outbox batch into WebSocket frames and writes them without blocking. layout() must run
 * first for each batch: it copies every header, and every payload up to kCopiedPayload, into
 * arena_, and builds buffers_ as a run of arena spans with each larger payload as its own buffer
 * between them. sendNow() then gives those buffers to sendmsg, counting written bytes in sent_
 * across calls, and on a full socket leaves in remainder_ the unsent tail for a waiting write.
 */
#include "shell/browser/frame_writer.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <utility>

#include "shell/browser/websocket_framing.hpp"

namespace torvane::browser {

namespace {

// The pieces one sendmsg takes at most.
constexpr int kMaxPieces = 64;

}  // namespace

void FrameWriter::layout(const shell::OutboxBatch& batch) {
    std::size_t arenaSize = 0;
    for (const auto& f : batch.frames) {
        // Each frame reserves its largest header plus its payload if copied; for frames of 100 and
        // 20000 bytes that is 10 + 100 + 10 = 120 bytes, since the 20000-byte payload stays where
        // it is.
        arenaSize += kFrameOverhead + (f.payload.size() <= kCopiedPayload ? f.payload.size() : 0);
    }
    arena_.clear();
    arena_.reserve(arenaSize);
    // An entry with a null payload marks that the arena is flushed up to the stored end offset; an
    // entry with a payload stands for that payload alone.
    std::vector<std::pair<std::size_t, const std::string*>> pieces;  // arena end offset, or a payload
    for (const auto& f : batch.frames) {
        appendFrameHeader(arena_, static_cast<WsOpcode>(f.kind), f.payload.size());
        if (f.payload.size() <= kCopiedPayload) {
            arena_.append(f.payload);
        } else {
            // The arena so far, ending with this frame's header, must be sent before the large
            // payload that follows it.
            pieces.emplace_back(arena_.size(), nullptr);
            pieces.emplace_back(0, &f.payload);
        }
    }
    // This last marker covers the bytes copied after the last large payload; it is empty when the
    // batch is empty or ends with a large frame.
    pieces.emplace_back(arena_.size(), nullptr);
    buffers_.clear();
    std::size_t from = 0;
    for (const auto& [end, payload] : pieces) {
        if (payload) {
            buffers_.emplace_back(payload->data(), payload->size());
        } else if (end > from) {
            buffers_.emplace_back(arena_.data() + from, end - from);
            from = end;
        }
    }
    sent_ = 0;
}

FrameWriter::Progress FrameWriter::sendNow(int fd) {
    for (;;) {
        iovec iov[kMaxPieces];
        int count = 0;
        // sent_ bytes already gone are skipped buffer by buffer, so a buffer half sent earlier
        // resumes partway through.
        std::size_t skip = sent_;
        std::size_t total = 0;
        for (const auto& b : buffers_) {
            total += b.size();
            if (skip >= b.size()) {
                skip -= b.size();
                continue;
            }
            // At most kMaxPieces buffers go to one sendmsg, but total still counts every buffer,
            // so anything past the cap ends as Blocked with its bytes in remainder_.
            if (count < kMaxPieces) {
                iov[count].iov_base = const_cast<char*>(static_cast<const char*>(b.data()) + skip);
                iov[count].iov_len = b.size() - skip;
                ++count;
            }
            skip = 0;
        }
        msghdr message{};
        message.msg_iov = iov;
        message.msg_iovlen = static_cast<std::size_t>(count);
        ssize_t n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error here instead of a signal; EAGAIN
        // falls through with sent_ unchanged.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Progress::Failed;
        if (n > 0) sent_ += static_cast<std::size_t>(n);
        if (sent_ >= total) return Progress::Done;

        // remainder_ is built from all buffers, not only those given to this sendmsg.
        remainder_.clear();
        skip = sent_;
        for (const auto& b : buffers_) {
            if (skip >= b.size()) {
                skip -= b.size();
                continue;
            }
            remainder_.emplace_back(static_cast<const char*>(b.data()) + skip, b.size() - skip);
            skip = 0;
        }
        return Progress::Blocked;
    }
}

}  // namespace torvane::browser
