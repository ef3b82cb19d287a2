// Settings read from the environment.
#pragma once

#include <string>

namespace torvane {

// The variable's value, or `fallback` when it is unset or empty: an empty
// value is how a shell clears a setting, so it means "use the default".
std::string environmentOr(const char* name, const char* fallback);

}  // namespace torvane
