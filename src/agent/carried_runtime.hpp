// The agent runtime archive the program carries. A release build appends it
// to the executable file, followed by a short trailer; a development build
// carries none. The bytes are mapped from the executable, not read into
// memory, so a 65 MB archive costs nothing until it is unpacked.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/result.hpp"

namespace torvane::agent {

// "TORVANE-RUNTIME1" followed by the archive's length as 8 bytes, little
// endian, closes the file after the archive.
inline constexpr char kPayloadMagic[] = "TORVANE-RUNTIME1";
inline constexpr std::size_t kPayloadMagicLength = 16;
inline constexpr std::size_t kPayloadTrailerLength = kPayloadMagicLength + 8;

// The archive carried by the running program; empty when there is none.
// Mapped once, on first use, for the life of the process.
std::span<const unsigned char> carriedRuntimeArchive();

// The archive appended to the file at `path`, mapped read-only for the life
// of the process; empty when the file carries none.
Result<std::span<const unsigned char>> mapAppendedArchive(const std::string& path);

}  // namespace torvane::agent
