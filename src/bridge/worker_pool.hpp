// The threads that bridge calls run on. An idle worker takes the next call;
// when none is idle a new one starts, so a long call (a dialog, a 45-second
// dial) never holds up another; a worker that has been idle for a while
// ends. Starting a thread costs far more than a trivial call, so the hot path
// reuses them. Beyond a cap the calls wait in order for a worker, so a flood
// of calls blocked on one resource cannot exhaust the process's threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "core/result.hpp"

namespace torvane::bridge {

struct WorkerPoolOptions {
    std::size_t maxWorkers = 256;
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(30);
    // How long a worker that has just come free, the last one busy, watches
    // for the next job before it sleeps. Calls often come back to back (a
    // page awaiting one reply, then sending the next); waking a sleeping
    // thread costs more than a trivial call, so the watcher takes them
    // without a wake-up. Zero never watches.
    std::chrono::microseconds watchBeforeSleep = std::chrono::microseconds(100);
    // Starts a detached thread running `body`; throws std::system_error when
    // it cannot, as std::thread does. Tests replace it to see what happens
    // when the system refuses a thread.
    std::function<void(std::function<void()> body)> startThread;
};

class WorkerPool {
public:
    explicit WorkerPool(WorkerPoolOptions options = {});
    // Waits for every worker to end; jobs still queued are dropped, so the
    // pool must outlive whoever submits to it. The process-wide pool below is
    // never destroyed for that reason.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `job` on a worker. When no worker is idle and none can be started
    // (the cap is reached, the job waits its turn instead) `refuse` is called
    // on the calling thread with the reason, and `job` never runs.
    void submit(std::function<void()> job, std::function<void(const Error&)> refuse);

    // Workers alive, and those of them waiting for a job.
    std::size_t workers() const;
    std::size_t idleWorkers() const;
    // Jobs waiting for a worker.
    std::size_t queued() const;

private:
    struct Job {
        std::uint64_t ticket = 0;
        std::function<void()> run;
        std::function<void(const Error&)> refuse;
    };

    void work();

    WorkerPoolOptions options_;
    mutable std::mutex mu_;
    std::condition_variable wake_;
    std::condition_variable allEnded_;
    std::deque<Job> jobs_;
    std::uint64_t nextTicket_ = 0;
    std::size_t workers_ = 0;
    std::size_t idle_ = 0;
    // Idle workers watching for a job rather than sleeping (at most one),
    // and the queue's length for it to watch without the lock.
    std::size_t watching_ = 0;
    std::atomic<std::size_t> queuedHint_{0};
    bool stopping_ = false;
};

// The pool every bridge call of the process runs on.
WorkerPool& callPool();

}  // namespace torvane::bridge
