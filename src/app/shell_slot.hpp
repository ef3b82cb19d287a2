// App's `ctx`: the shell the application runs in, published once by startup
// and read by page calls that may already be running. A reader sees either
// no shell or the complete one.
#pragma once

#include <atomic>

#include "app/shell.hpp"
#include "core/result.hpp"

namespace torvane {

inline constexpr const char* kContextNotReady = "application context is not ready";

class ShellSlot {
public:
    void publish(Shell* shell) { shell_.store(shell, std::memory_order_release); }

    // The shell, or null before startup.
    Shell* get() const { return shell_.load(std::memory_order_acquire); }

    // The shell, or "application context is not ready" before startup: the
    // check every method that shows a dialog or emits events makes first.
    Result<Shell*> require() const {
        if (Shell* shell = get()) return shell;
        return Error(kContextNotReady);
    }

private:
    std::atomic<Shell*> shell_{nullptr};
};

}  // namespace torvane
