// The texts that the connections' failures carry.
#include "services/websocket/transport.hpp"

#include "core/text.hpp"

namespace torvane {

std::string messageTooBigText(std::size_t limit) {
    return "websocket: message over the limit of " + std::to_string(limit) + " bytes (TORVANE_WS_MAX_MESSAGE)";
}

std::optional<int> closeCodeOf(const Error& readError) {
    // The reader (beast_transport.cpp) writes "websocket: close CODE..." for
    // the peer's close frame and nothing else.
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
