// Child processes.
#pragma once

#include <string>
#include <vector>

#include "core/result.hpp"

namespace torvane {

// Starts `argv[0]` (looked up on PATH) with the given arguments and does not
// wait for it; a background reaper collects its exit so no zombie is left.
// The error is the one of starting it (for example a command not found).
Status startDetached(const std::vector<std::string>& argv);

}  // namespace torvane
