// Whether a TCP peer is taking in what we send, from the kernel's own count.
// Kept in a file of its own: the kernel's TCP header and the C library's one
// (which Asio includes) cannot meet in one translation unit.
#pragma once

#include <cstdint>
#include <optional>

namespace torvane {

// How many bytes sent on the socket the peer has acknowledged so far. It
// stops growing once the peer's receive buffer is full, that is when the
// peer has stopped reading. None when the socket cannot tell (not TCP).
std::optional<std::uint64_t> bytesAckedByPeer(int fd);

}  // namespace torvane
