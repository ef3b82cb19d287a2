// Hands values from a server script's thread to the test's thread; a take
// that finds nothing within 30 seconds gives nullopt instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace wstest {

template <class T>
class Mailbox {
public:
    void put(T value) {
        std::lock_guard lock(mu_);
        items_.push_back(std::move(value));
        cv_.notify_all();
    }
    std::optional<T> take() {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !items_.empty(); })) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> items_;
};

}  // namespace wstest
