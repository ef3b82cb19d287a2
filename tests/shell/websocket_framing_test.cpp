// The bridge's own WebSocket framing: what the server writes, and how it
// reads a page's frames however they are cut up on the way.
#include "shell/browser/websocket_framing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace torvane::browser;

namespace {

// A client frame as a browser sends it: masked, with the shortest length form.
std::string clientFrame(std::uint8_t opcode, std::string_view payload, bool fin = true,
                        std::uint64_t announced = UINT64_MAX) {
    // The same four mask bytes go into every client frame and are XORed over the payload in turn,
    // so the reader only recovers the text if it undoes the mask.
    const unsigned char mask[4] = {0x37, 0xFA, 0x21, 0x3D};
    // UINT64_MAX means no override. Otherwise the header announces `announced` but only the real
    // payload follows, so a test can claim a huge length without building it. For example, "abc"
    // with 2^40 announced gives a 64-bit length header and then three masked bytes.
    std::uint64_t length = announced == UINT64_MAX ? payload.size() : announced;
    std::string out;
    // The first byte holds FIN in its top bit and the opcode in its low four bits; the reserved
    // bits stay clear.
    out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
    if (length < 126) {
        // Lengths 0 to 125 fit in the low seven bits of the second byte, and its top bit marks the
        // frame as masked.
        out.push_back(static_cast<char>(0x80 | length));
    } else if (length <= 0xFFFF) {
        // 126 says a 16-bit big-endian length follows. For a 300-byte payload the bytes are 0xFE,
        // 0x01, 0x2C.
        out.push_back(static_cast<char>(0x80 | 126));
        out.push_back(static_cast<char>(length >> 8));
        out.push_back(static_cast<char>(length & 0xFF));
    } else {
        // 127 says a 64-bit big-endian length follows, most significant byte first. For 70000 the
        // bytes are 00 00 00 00 00 01 11 70.
        out.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    out.append(reinterpret_cast<const char*>(mask), 4);
    // Only the real payload is written, so a frame with an overridden length is shorter than its
    // header promises.
    for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return out;
}

// Turns the event list into one token string, so a whole sequence is checked with one comparison.
// Message payloads are cut to 20 bytes so that the 300- and 70000-byte cases still have short
// expectations.
std::string kinds(const std::vector<WsIncoming>& in) {
    std::string out;
    for (const auto& i : in) {
        switch (i.kind) {
            case WsIncoming::Kind::Message: out += "M(" + i.payload.substr(0, 20) + ")"; break;
            case WsIncoming::Kind::Ping: out += "Ping(" + i.payload + ")"; break;
            case WsIncoming::Kind::Pong: out += "Pong"; break;
            case WsIncoming::Kind::Close: out += "Close" + std::to_string(i.code) + "(" + i.payload + ")"; break;
            case WsIncoming::Kind::Fail: out += "Fail" + std::to_string(i.code) + "(" + i.payload + ")"; break;
        }
    }
    return out;
}

// Feeds `bytes` in pieces of `step` bytes (all at once for 0).
std::string read(std::string_view bytes, std::size_t step, std::size_t maxMessage = 1 << 20) {
    WsClientReader reader(maxMessage);
    std::vector<WsIncoming> out;
    // A step of 0 becomes one more than the input size, so the loop feeds the whole buffer once.
    if (step == 0) step = bytes.size() + 1;
    // substr clamps the last piece: 10 bytes at step 7 are fed as 7 and then 3. Events collect in
    // one vector across feeds, so a frame cut anywhere must still give exactly one event.
    for (std::size_t i = 0; i < bytes.size(); i += step) reader.feed(bytes.substr(i, step), out);
    return kinds(out);
}

}  // namespace

// Server frames are unmasked, so unlike clientFrame the second byte has a clear top bit and no
// mask bytes follow.
TEST(WebSocketFraming, ServerHeadersUseTheShortestLengthForm) {
    struct Case {
        std::size_t size;
        std::string header;
    } cases[] = {
        {0, std::string("\x81\x00", 2)},
        {125, "\x81\x7d"},
        {126, std::string("\x81\x7e\x00\x7e", 4)},
        {65535, "\x81\x7e\xff\xff"},
        {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const auto& c : cases) {
        std::string out;
        appendFrameHeader(out, WsOpcode::Text, c.size);
        EXPECT_EQ(out, c.header) << c.size;
    }
    std::string close;
    appendFrameHeader(close, WsOpcode::Close, 2);
    // Close is opcode 0x8, and with FIN set the first byte is 0x88.
    EXPECT_EQ(close, "\x88\x02");
    // The code comes first as two big-endian bytes and the reason follows: 1009 is 0x03 0xF1.
    EXPECT_EQ(closePayload(1009, "big"),
              "\x03\xf1"
              "big");
}

TEST(WebSocketFraming, ReadsWhatPagesSendHoweverItIsCut) {
    // 70000 bytes is too large for a 16-bit length, so this case uses the 64-bit form.
    const std::string big(70000, 'x');
    // The limit is 1 << 20 = 1048576 bytes. Two 600000-byte fragments add up to 1200000 and fail
    // with 1009. Two 2^19-byte halves add up to exactly the limit and are accepted. An announced
    // 2^63 is refused as out of range, while 2^40 and 2^62 only exceed the limit.
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"one text frame", clientFrame(0x1, R"({"id":1})"), R"(M({"id":1}))"},
        {"16-bit length", clientFrame(0x1, std::string(300, 'a')), "M(aaaaaaaaaaaaaaaaaaaa)"},
        {"64-bit length", clientFrame(0x2, big), "M(xxxxxxxxxxxxxxxxxxxx)"},
        {"empty message", clientFrame(0x1, ""), "M()"},
        {"fragments with a ping between",
         clientFrame(0x1, "ab", false) + clientFrame(0x9, "p") + clientFrame(0x0, "cd", false) + clientFrame(0x0, "ef"),
         "Ping(p)M(abcdef)"},
        {"two messages", clientFrame(0x1, "one") + clientFrame(0x1, "two"), "M(one)M(two)"},
        {"close with a code",
         clientFrame(0x8,
                     "\x03\xe8"
                     "bye"),
         "Close1000(bye)"},
        {"close without a code", clientFrame(0x8, ""), "Close1005()"},
        {"nothing after a close", clientFrame(0x8, "") + clientFrame(0x1, "late"), "Close1005()"},
        {"pong", clientFrame(0xA, "x"), "Pong"},
        {"unmasked", std::string("\x81\x02hi", 4), "Fail1002(unmasked frame from a client)"},
        {"reserved bits", std::string("\xc1\x80\x00\x00\x00\x00", 6), "Fail1002(reserved bits set)"},
        {"unknown opcode", clientFrame(0x3, "x"), "Fail1002(unknown opcode)"},
        {"continuation first", clientFrame(0x0, "x"), "Fail1002(continuation frame without a message)"},
        {"message inside a message", clientFrame(0x1, "a", false) + clientFrame(0x1, "b"),
         "Fail1002(new message inside a fragmented one)"},
        {"long control frame", clientFrame(0x9, std::string(126, 'p')),
         "Fail1002(fragmented or oversized control frame)"},
        {"fragmented control frame", clientFrame(0x9, "p", false), "Fail1002(fragmented or oversized control frame)"},
        // Lengths are judged from the header, before any payload is read.
        {"2^40 announced", clientFrame(0x1, "abc", true, std::uint64_t{1} << 40), "Fail1009(message too big)"},
        {"2^62 announced", clientFrame(0x1, "abc", true, std::uint64_t{1} << 62), "Fail1009(message too big)"},
        {"2^63 announced", clientFrame(0x1, "abc", true, std::uint64_t{1} << 63),
         "Fail1002(frame length out of range)"},
        {"fragments past the limit",
         clientFrame(0x1, std::string(600000, 'a'), false) + clientFrame(0x0, std::string(600000, 'b')),
         "Fail1009(message too big)"},
        {"exactly the limit",
         clientFrame(0x1, std::string(1 << 19, 'a'), false) + clientFrame(0x0, std::string(1 << 19, 'b')),
         "M(aaaaaaaaaaaaaaaaaaaa)"},
    };
    for (const auto& c : cases) {
        // Each case is fed whole, one byte at a time, and in 7-byte pieces, so headers, masks and
        // payloads are split across feed calls.
        for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            // Byte-at-a-time feeding is skipped only for the two fragment pairs of over a million
            // bytes.
            if (step == 1 && c.bytes.size() > 100000) continue;
            EXPECT_EQ(read(c.bytes, step), c.expected) << c.name << ", fed " << step << " bytes at a time";
        }
    }
}

TEST(WebSocketFraming, AMessageArrivesWholeAndUnmasked) {
    std::string payload;
    // i * 7 wraps when cast to char, so the payload passes through every byte value, including
    // zero and high bytes.
    for (int i = 0; i < 100000; ++i) payload.push_back(static_cast<char>(i * 7));
    WsClientReader reader(1 << 20);
    std::vector<WsIncoming> out;
    std::string bytes = clientFrame(0x2, payload.substr(0, 40000), false) + clientFrame(0x0, payload.substr(40000));
    // 4093 is not a multiple of four, so the feed boundaries fall at changing offsets within
    // headers and masked payloads.
    for (std::size_t i = 0; i < bytes.size(); i += 4093) reader.feed(std::string_view(bytes).substr(i, 4093), out);
    ASSERT_EQ(out.size(), 1u);
    // The two fragments must come back as one message, unmasked and equal byte for byte.
    EXPECT_EQ(out[0].payload, payload);
}
