/*
 * Writes the headers and close payloads of server frames, and decodes a page's masked frames as
 * bytes arrive. feed runs a two-phase loop: header bytes gather in header_ until headerLength says
 * the header is whole, then takeHeader checks it and sets the opcode, mask and remaining length.
 * Payload bytes are unmasked into control_ or message_, and finishFrame turns a finished frame
 * into a WsIncoming. Control frames use their own buffer, so a ping between fragments leaves the
 * partial message as it is. After fail or a received Close, ended_ stops feed from reading
 * anything more.
 */
#include "shell/browser/websocket_framing.hpp"

#include <algorithm>

namespace torvane::browser {

namespace {

std::uint8_t byteAt(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

bool isControl(WsOpcode opcode) { return static_cast<std::uint8_t>(opcode) >= 0x8; }

// Opcodes 0–2 are data frames and 8, 9 and A are control frames; every other value is refused.
bool isKnown(std::uint8_t opcode) { return opcode <= 0x2 || opcode == 0x8 || opcode == 0x9 || opcode == 0xA; }

// How long the header that begins with these bytes is, once its first two
// bytes are known.
std::size_t headerLength(const std::string& header) {
    // Until the length byte is there, it asks for exactly two bytes. Example: second byte 0xFE
    // (masked, length 126) gives 2 + 2 + 4 = 8.
    if (header.size() < 2) return 2;
    std::uint8_t length7 = byteAt(header, 1) & 0x7F;
    std::size_t extended = length7 == 126 ? 2 : length7 == 127 ? 8 : 0;
    std::size_t mask = (byteAt(header, 1) & 0x80) ? 4 : 0;
    return 2 + extended + mask;
}

}  // namespace

// The FIN bit is always set and the mask bit never. Example: a Text frame of 300 bytes gives 0x81,
// 126, 0x01, 0x2C.
void appendFrameHeader(std::string& out, WsOpcode opcode, std::size_t size) {
    out.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
    if (size < 126) {
        out.push_back(static_cast<char>(size));
    } else if (size <= 0xFFFF) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>((size >> 8) & 0xFF));
        out.push_back(static_cast<char>(size & 0xFF));
    } else {
        out.push_back(static_cast<char>(127));
        const auto wide = static_cast<std::uint64_t>(size);
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((wide >> shift) & 0xFF));
    }
}

std::string closePayload(std::uint16_t code, std::string_view reason) {
    std::string out;
    out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
    // Two code bytes plus at most 123 reason bytes keep the payload within 125.
    out.append(reason.substr(0, 123));  // a control frame carries at most 125 bytes
    return out;
}

// The buffers are emptied so a failed reader holds no partial data.
void WsClientReader::fail(std::uint16_t code, std::string why, std::vector<WsIncoming>& out) {
    ended_ = true;
    message_ = {};
    control_ = {};
    out.push_back(WsIncoming{WsIncoming::Kind::Fail, std::move(why), code});
}

void WsClientReader::feed(std::string_view bytes, std::vector<WsIncoming>& out) {
    while (!bytes.empty() && !ended_) {
        if (!inPayload_) {
            std::size_t wanted = headerLength(header_);
            // It takes no more than the header length known so far, so payload bytes are never
            // swallowed. Once the first two bytes are in, the wanted length grows and the next
            // pass fetches the rest.
            std::size_t take = std::min(wanted - header_.size(), bytes.size());
            header_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            // The first two bytes tell how long the rest of the header is.
            if (header_.size() == headerLength(header_)) takeHeader(out);
            continue;
        }
        // The min with bytes.size() keeps the 64-bit remainder within size_t before the cast.
        auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
        std::string& into = isControl(opcode_) ? control_ : message_;
        std::size_t at = into.size();
        into.resize(at + take);
        for (std::size_t i = 0; i < take; ++i) {
            // maskOffset_ carries across feed calls, so a frame split over chunks stays aligned:
            // at offset 5 the byte uses mask_[1].
            into[at + i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^ mask_[(maskOffset_ + i) & 3]);
        }
        maskOffset_ += take;
        remaining_ -= take;
        bytes.remove_prefix(take);
        if (remaining_ == 0) finishFrame(out);
    }
}

void WsClientReader::takeHeader(std::vector<WsIncoming>& out) {
    const std::uint8_t first = byteAt(header_, 0);
    const std::uint8_t second = byteAt(header_, 1);
    const std::uint8_t opcode = first & 0x0F;
    if (first & 0x70) {
        fail(kWsCloseProtocolError, "reserved bits set", out);
        return;
    }
    if (!isKnown(opcode)) {
        fail(kWsCloseProtocolError, "unknown opcode", out);
        return;
    }
    if (!(second & 0x80)) {
        fail(kWsCloseProtocolError, "unmasked frame from a client", out);
        return;
    }
    std::uint64_t length = second & 0x7F;
    std::size_t at = 2;
    if (length == 126) {
        length = (std::uint64_t{byteAt(header_, 2)} << 8) | byteAt(header_, 3);
        at = 4;
    } else if (length == 127) {
        length = 0;
        for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byteAt(header_, i);
        at = 10;
        // The top bit of a 64-bit length must be zero.
        if (length >> 63) {
            fail(kWsCloseProtocolError, "frame length out of range", out);
            return;
        }
    }
    // `at` is 2, 4 or 10, which is where the mask key begins after the length field.
    for (std::size_t i = 0; i < 4; ++i) mask_[i] = byteAt(header_, at + i);
    fin_ = (first & 0x80) != 0;
    opcode_ = static_cast<WsOpcode>(opcode);

    if (isControl(opcode_)) {
        // Control frames must be final and carry at most 125 bytes.
        if (!fin_ || length > 125) {
            fail(kWsCloseProtocolError, "fragmented or oversized control frame", out);
            return;
        }
    } else {
        if (opcode_ == WsOpcode::Continuation && !inMessage_) {
            fail(kWsCloseProtocolError, "continuation frame without a message", out);
            return;
        }
        if (opcode_ != WsOpcode::Continuation && inMessage_) {
            fail(kWsCloseProtocolError, "new message inside a fragmented one", out);
            return;
        }
        // Checked against the announced length, before any of it is read,
        // so a header claiming terabytes costs nothing.
        if (length > maxMessage_ || message_.size() > maxMessage_ - length) {
            // The size check is written as a subtraction so that the sum cannot overflow. Example:
            // with a limit of 1000 and 900 bytes held, a 200-byte frame fails because 900 > 800.
            fail(kWsCloseTooBig, "message too big", out);
            return;
        }
        if (opcode_ != WsOpcode::Continuation) {
            inMessage_ = true;
            message_.clear();
        }
    }
    header_.clear();
    inPayload_ = true;
    remaining_ = length;
    maskOffset_ = 0;
    // A frame of zero length gets no payload pass in feed, so it is finished here.
    if (remaining_ == 0) finishFrame(out);
}

void WsClientReader::finishFrame(std::vector<WsIncoming>& out) {
    inPayload_ = false;
    if (isControl(opcode_)) {
        WsIncoming in;
        in.payload = std::move(control_);
        // The moved-from string is cleared so the next control frame starts empty.
        control_.clear();
        switch (opcode_) {
            case WsOpcode::Ping: in.kind = WsIncoming::Kind::Ping; break;
            case WsOpcode::Pong: in.kind = WsIncoming::Kind::Pong; break;
            default:
                in.kind = WsIncoming::Kind::Close;
                // 1005 stands when the payload has no code; a payload of a single byte is dropped.
                in.code = 1005;
                if (in.payload.size() >= 2) {
                    in.code = static_cast<std::uint16_t>((byteAt(in.payload, 0) << 8) | byteAt(in.payload, 1));
                    in.payload.erase(0, 2);
                } else {
                    in.payload.clear();
                }
                ended_ = true;
                break;
        }
        out.push_back(std::move(in));
        return;
    }
    // A non-final data frame leaves message_ to grow with the continuation frames that follow.
    if (!fin_) return;
    inMessage_ = false;
    out.push_back(WsIncoming{WsIncoming::Kind::Message, std::move(message_), 0});
    // The moved-from message_ is reset so the next message starts empty.
    message_ = std::string();
}

}  // namespace torvane::browser
