// Values that must never be written whole into the log or the WebSocket
// console account, such as the secret variables of the environments. Whoever
// holds such values publishes them here, and every writer of log or console
// lines passes each line through redactSecrets() before writing it.
//
// A reference such as {{apiSecret}} is resolved just before a send, so the
// resolved URL or frame can carry a secret into a line that was written
// without knowing it: this is the one place that still catches it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// Values shorter than this are not redacted: masking every "1" or "ab" in
// the log would ruin it, and such a value protects nothing.
inline constexpr std::size_t kShortestRedactedSecret = 4;

inline constexpr std::string_view kRedactedSecret = "****";

// Replaces the values that `owner` published before (each owner keeps one
// set, so a service can publish its whole current set after every change).
void publishSecrets(const void* owner, std::vector<std::string> values);

// Forgets what `owner` published.
void withdrawSecrets(const void* owner);

// `line` with every published value replaced by kRedactedSecret, the longest
// values first so that a secret containing another is masked whole. Cheap
// while nothing is published.
std::string redactSecrets(std::string_view line);

}  // namespace torvane
