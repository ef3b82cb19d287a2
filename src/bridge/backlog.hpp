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

// The bytes queued for one page. The queue counts as full from above the
// bound until it is back to half of it, so that producers resume in bursts
// rather than frame by frame. It tells its gate each time it becomes full
// and each time it stops being full, so that the gate's count of full
// queues always matches. Not thread-safe: the queue's own lock guards it.
class BacklogMeter {
public:
    explicit BacklogMeter(DrainGate& gate, std::size_t bound = kPageQueueBound) : gate_(gate), bound_(bound) {}
    BacklogMeter(const BacklogMeter&) = delete;
    BacklogMeter& operator=(const BacklogMeter&) = delete;

    void add(std::size_t bytes) {
        bytes_ += bytes;
        if (!full_ && bytes_ > bound_) {
            full_ = true;
            gate_.queueFull();
        }
    }

    void remove(std::size_t bytes) {
        bytes_ = bytes > bytes_ ? 0 : bytes_ - bytes;
        if (full_ && bytes_ <= bound_ / 2) drained();
    }

    // The queue went away: it no longer holds anybody back.
    void clear() {
        bytes_ = 0;
        if (full_) drained();
    }

    bool full() const { return full_; }

private:
    void drained() {
        full_ = false;
        gate_.queueDrained();
    }

    DrainGate& gate_;
    std::size_t bound_;
    std::size_t bytes_ = 0;
    bool full_ = false;
};

}  // namespace torvane::bridge
