// The texts that the connections' failures carry.
#include "services/websocket/transport.hpp"

#include "core/text.hpp"

namespace torvane {

namespace {

// Names the standard WebSocket close codes. Any other code gives an empty name, so peerCloseText
// adds no parentheses for it.
const char* closeCodeName(std::uint16_t code) {
    switch (code) {
        case 1000: return "normal";
        case 1001: return "going away";
        case 1002: return "protocol error";
        case 1003: return "unsupported data";
        case 1005: return "no status";
        case 1006: return "abnormal closure";
        case 1007: return "invalid payload data";
        case 1008: return "policy violation";
        case 1009: return "message too big";
        case 1010: return "mandatory extension missing";
        case 1011: return "internal server error";
        case 1012: return "service restart";
        case 1013: return "try again later";
        case 1015: return "TLS handshake error";
        default: return "";
    }
}

}  // namespace

// peerCloseText(1011, "boom") gives "websocket: close 1011 (internal server error): boom", while
// peerCloseText(4000, "") gives "websocket: close 4000".
std::string peerCloseText(int code, std::string_view reason) {
    std::string text = "websocket: close " + std::to_string(code);
    if (const char* name = closeCodeName(static_cast<std::uint16_t>(code)); *name)
        text += std::string(" (") + name + ")";
    if (!reason.empty()) text += ": " + std::string(reason);
    return text;
}

std::string messageTooBigText(std::size_t limit) {
    return "websocket: message over the limit of " + std::to_string(limit) + " bytes (TORVANE_WS_MAX_MESSAGE)";
}

// Reads the run of digits right after the prefix: "websocket: close 1011 (internal server error)"
// gives 1011. A text without that prefix, or without a digit right after it, gives none.
std::optional<int> closeCodeOf(const Error& readError) {
    // peerCloseText writes "websocket: close CODE..." for the peer's close
    // frame, and nothing else starts so.
    constexpr std::string_view prefix = "websocket: close ";
    const std::string& text = readError.message();
    if (text.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::size_t i = prefix.size();
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    int code = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') code = code * 10 + (text[i++] - '0');
    return code;
}

std::string writeStalledText(std::chrono::milliseconds limit) {
    return "websocket: write stalled: the peer has read nothing for " + durationText(limit);
}

}  // namespace torvane
