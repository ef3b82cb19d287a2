// The WebSocket framing of the bridge connection, apart from any socket. The
// server writes its own frames so that a burst of replies and events leaves
// in one socket write (a WebSocket library writes one message per call), and
// reads the page's frames as they arrive, so that a length announced in a
// frame header is never allocated before its bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace torvane::browser {

enum class WsOpcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

// The close codes the server sends.
inline constexpr std::uint16_t kWsCloseProtocolError = 1002;
inline constexpr std::uint16_t kWsCloseTooBig = 1009;

// Appends the header of an unmasked, final frame (what a server sends) with
// a payload of `size` bytes: 2, 4 or 10 bytes.
void appendFrameHeader(std::string& out, WsOpcode opcode, std::size_t size);

// The payload of a close frame: the code, then the reason.
std::string closePayload(std::uint16_t code, std::string_view reason = {});

// What a page sent, once a frame or a message is complete.
struct WsIncoming {
    enum class Kind {
        Message,  // a whole text or binary message; `payload` holds it
        Ping,     // answer with a pong carrying `payload`
        Pong,
        Close,  // the page closes; `code` is its close code (1005 when it gave none)
        Fail,   // the page broke the protocol or sent too much; `code` and `payload` say why
    };
    Kind kind = Kind::Message;
    std::string payload;
    std::uint16_t code = 0;
};

// Reads the frames of a client (a page): masked, possibly fragmented, with
// control frames between fragments. Bytes go in as they arrive; payload
// bytes are unmasked straight into the message they belong to, so memory
// grows only with what has arrived. After a Close or a Fail it reads
// nothing more.
class WsClientReader {
public:
    explicit WsClientReader(std::size_t maxMessage) : maxMessage_(maxMessage) {}

    // Consumes every byte of `bytes`, appending whatever became complete.
    void feed(std::string_view bytes, std::vector<WsIncoming>& out);

    bool ended() const { return ended_; }

private:
    void fail(std::uint16_t code, std::string why, std::vector<WsIncoming>& out);
    // Reads the frame header gathered in header_, once it is whole.
    void takeHeader(std::vector<WsIncoming>& out);
    void finishFrame(std::vector<WsIncoming>& out);

    std::size_t maxMessage_;
    bool ended_ = false;
    // The current frame.
    std::string header_;  // the header bytes gathered so far
    bool inPayload_ = false;
    bool fin_ = false;
    WsOpcode opcode_ = WsOpcode::Continuation;
    unsigned char mask_[4] = {0, 0, 0, 0};
    std::uint64_t remaining_ = 0;
    std::uint64_t maskOffset_ = 0;
    std::string control_;
    // The message being assembled from data frames.
    bool inMessage_ = false;
    std::string message_;
};

}  // namespace torvane::browser
