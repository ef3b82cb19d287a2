#include "bridge/worker_pool.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <utility>

namespace torvane::bridge {
namespace {

// Eases a watching loop on the core it spins on.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

WorkerPool::WorkerPool(WorkerPoolOptions options) : options_(std::move(options)) {
    if (options_.maxWorkers == 0) options_.maxWorkers = 1;
    if (!options_.startThread) {
        options_.startThread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
    }
}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mu_);
    stopping_ = true;
    wake_.notify_all();
    allEnded_.wait(lock, [&] { return workers_ == 0; });
}

void WorkerPool::submit(std::function<void()> job, std::function<void(const Error&)> refuse) {
    std::unique_lock lock(mu_);
    const std::uint64_t ticket = ++nextTicket_;
    jobs_.push_back(Job{ticket, std::move(job), std::move(refuse)});
    queuedHint_.store(jobs_.size(), std::memory_order_release);
    // Workers woken but not yet running still count as idle, so each queued
    // job has a worker of its own on the way before this one is counted. A
    // watching worker needs no wake-up: it sees the job by itself.
    if (idle_ >= jobs_.size()) {
        if (jobs_.size() > watching_) wake_.notify_one();
        return;
    }
    if (workers_ >= options_.maxWorkers) return;  // waits for the next free worker
    ++workers_;
    lock.unlock();

    std::string reason;
    try {
        options_.startThread([this] { work(); });
        return;
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown failure";
    }

    lock.lock();
    --workers_;
    if (workers_ == 0) allEnded_.notify_all();
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& j) { return j.ticket == ticket; });
    // A busy worker that came free meanwhile may have taken the job already;
    // then it runs after all.
    if (it == jobs_.end()) return;
    auto refused = std::move(it->refuse);
    jobs_.erase(it);
    queuedHint_.store(jobs_.size(), std::memory_order_release);
    lock.unlock();
    if (refused) refused(Error("cannot start a worker thread: " + reason));
}

void WorkerPool::work() {
    std::unique_lock lock(mu_);
    bool watched = false;  // since the last job: the next wait is a sleep
    for (;;) {
        if (stopping_) break;
        // Only the last busy worker watches: when others are still running
        // calls, the cores are better left to them than spent watching.
        if (jobs_.empty() && !watched && watching_ == 0 && workers_ - idle_ == 1 &&
            options_.watchBeforeSleep.count() > 0) {
            // Counted idle while watching, so that submit leaves the next
            // job to this worker instead of waking or starting another.
            watched = true;
            ++idle_;
            ++watching_;
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + options_.watchBeforeSleep;
            for (unsigned spins = 1; queuedHint_.load(std::memory_order_acquire) == 0; ++spins) {
                if (spins % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
                if (spins % 8 == 0) {
                    std::this_thread::yield();
                } else {
                    cpuRelax();
                }
            }
            lock.lock();
            --watching_;
            --idle_;
            // A job that came just as the watch ended was not announced to
            // anyone: it is seen here, under the lock.
            continue;
        }
        if (jobs_.empty()) {
            ++idle_;
            bool woken = wake_.wait_for(lock, options_.idleTimeout, [&] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (!woken) break;  // idle for long enough: end
            continue;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        queuedHint_.store(jobs_.size(), std::memory_order_release);
        watched = false;
        lock.unlock();
        // A job answers its own failures; an escaping exception must not end
        // the worker (and with it the process).
        try {
            job.run();
        } catch (...) {}
        // Whatever the job captured goes now, outside the lock.
        job = Job{};
        lock.lock();
    }
    --workers_;
    if (workers_ == 0) allEnded_.notify_all();
}

std::size_t WorkerPool::workers() const {
    std::lock_guard lock(mu_);
    return workers_;
}

std::size_t WorkerPool::idleWorkers() const {
    std::lock_guard lock(mu_);
    return idle_;
}

std::size_t WorkerPool::queued() const {
    std::lock_guard lock(mu_);
    return jobs_.size();
}

WorkerPool& callPool() {
    // Never destroyed: detached workers may still be finishing a call while
    // the process exits.
    static WorkerPool* pool = new WorkerPool(WorkerPoolOptions{.idleTimeout = std::chrono::seconds(10)});
    return *pool;
}

}  // namespace torvane::bridge
