// A gate that threads of a test wait at until the test opens it. Waits are
// bounded, so that code that never opens it fails the test instead of
// hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport {

class Gate {
public:
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    // True once open; false when `limit` passed first.
    bool wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace testsupport
