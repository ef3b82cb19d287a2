// The bookkeeping behind EventSink::readyForMore, shared by both shells: how
// many bytes wait on their way to a page, and which producers wait for such
// queues to drain.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace torvane::bridge {

// How much may wait on its way to one page before producers that can wait
// are asked to. A page that keeps up never comes near it; one that has
// stopped reading costs at most this much (and one message more).
inline constexpr std::size_t kPageQueueBound = 8u * 1024 * 1024;

// The bytes queued for one page. The queue counts as full from above the
// bound until it is back to half of it, so that producers resume in bursts
// rather than frame by frame. Not thread-safe: the queue's own lock guards it.
class BacklogMeter {
public:
    enum class Change { None, BecameFull, Drained };

    explicit BacklogMeter(std::size_t bound = kPageQueueBound) : bound_(bound) {}

    Change add(std::size_t bytes) {
        bytes_ += bytes;
        if (!full_ && bytes_ > bound_) {
            full_ = true;
            return Change::BecameFull;
        }
        return Change::None;
    }

    Change remove(std::size_t bytes) {
        bytes_ = bytes > bytes_ ? 0 : bytes_ - bytes;
        if (full_ && bytes_ <= bound_ / 2) {
            full_ = false;
            return Change::Drained;
        }
        return Change::None;
    }

    std::size_t bytes() const { return bytes_; }
    bool full() const { return full_; }

private:
    std::size_t bound_;
    std::size_t bytes_ = 0;
    bool full_ = false;
};

// Producers waiting for every full queue to drain. Thread-safe.
class DrainGate {
public:
    // One more queue is full.
    void queueFull() {
        std::lock_guard lock(mu_);
        ++full_;
    }

    // One full queue drained (or went away); when none is left full, every
    // waiting producer is resumed, on the calling thread.
    void queueDrained() {
        std::vector<std::function<void()>> resume;
        {
            std::lock_guard lock(mu_);
            if (full_ > 0) --full_;
            if (full_ == 0) resume.swap(waiting_);
        }
        for (auto& r : resume) r();
    }

    // EventSink::readyForMore.
    bool readyForMore(std::function<void()> resume) {
        std::lock_guard lock(mu_);
        if (full_ == 0) return true;
        waiting_.push_back(std::move(resume));
        return false;
    }

private:
    std::mutex mu_;
    std::size_t full_ = 0;
    std::vector<std::function<void()>> waiting_;
};

}  // namespace torvane::bridge
