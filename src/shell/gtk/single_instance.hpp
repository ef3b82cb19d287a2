// One window per user: the first start listens on a Unix socket in the data
// directory; a later start connects, asks it to come to the front, and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace torvane::gtk {

// True when a running instance answered at `socketPath` and was asked to
// come to the front. Checked before anything else at start, so a second start
// touches nothing of the first one's (its log, its files).
bool activateRunningInstance(const std::string& socketPath);

class SingleInstance {
public:
    // Tries to reach a running instance at `socketPath`. When one answers it
    // has been asked to present itself and isPrimary() is false. Otherwise
    // this process listens there and calls `onActivate` (on the GTK main
    // loop) whenever another start asks.
    SingleInstance(std::string socketPath, std::function<void()> onActivate);
    ~SingleInstance();

    bool isPrimary() const { return primary_; }

    struct Impl;  // public only for the callbacks in the source file

private:
    std::unique_ptr<Impl> impl_;
    bool primary_ = true;
};

}  // namespace torvane::gtk
