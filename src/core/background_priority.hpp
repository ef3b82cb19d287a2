// Work that must not compete with the window: the agent warm-up, the update
// check. It runs on threads whose CPU and I/O priority sit below the
// window's, and child processes started from such a thread inherit both.
#pragma once

namespace torvane {

// The nice value a background thread adds to the process's own.
inline constexpr int kBackgroundNiceIncrement = 10;

// Lowers the calling thread's CPU priority by kBackgroundNiceIncrement (to at
// most nice 19) and its I/O priority to the lowest best-effort level. Only
// the calling thread changes; a failure (a kernel without per-thread I/O
// priorities) leaves it as it was.
void enterBackgroundPriority();

}  // namespace torvane
