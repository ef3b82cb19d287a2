// The texts that the connections' failures carry.
#include "services/websocket/transport.hpp"

#include "core/text.hpp"

namespace torvane {

std::string messageTooBigText(std::size_t limit) {
    return "websocket: message over the limit of " + std::to_string(limit) + " bytes (TORVANE_WS_MAX_MESSAGE)";
}

std::string writeStalledText(std::chrono::milliseconds limit) {
    return "websocket: write stalled: the peer has read nothing for " + durationText(limit);
}

}  // namespace torvane
