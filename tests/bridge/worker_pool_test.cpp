// The pool the bridge calls run on: long calls never hold up others, every
// call runs exactly once, a cap queues calls instead of starting threads
// without end, and a thread the system refuses turns into an error answer.
#include "bridge/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "bridge/method_table.hpp"
#include "support/gate.hpp"

using namespace torvane;
using bridge::WorkerPool;
using bridge::WorkerPoolOptions;

namespace {

using testsupport::Gate;

// Counts finished jobs and lets the test wait for a number of them.
class Tally {
public:
    void add() {
        std::lock_guard lock(mu_);
        ++count_;
        cv_.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= n; });
    }
    int count() {
        std::lock_guard lock(mu_);
        return count_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int count_ = 0;
};

template <class Pred>
bool eventually(Pred pred) {
    for (int i = 0; i < 3000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
}

auto noRefusal = [](const Error& e) { ADD_FAILURE() << "refused: " << e.text(); };

}  // namespace

TEST(WorkerPool, ABlockedJobDoesNotHoldUpAThousandOthers) {
    Gate dialog;  // outlives the pool, whose end waits for the job held at it
    WorkerPool pool;
    std::atomic<bool> dialogDone{false};
    Tally trivial;
    pool.submit(
        [&] {
            dialog.wait();
            dialogDone = true;
        },
        noRefusal);
    for (int i = 0; i < 1000; ++i) pool.submit([&] { trivial.add(); }, noRefusal);
    ASSERT_TRUE(trivial.waitFor(1000));
    // All of them finished while the dialog was still open.
    EXPECT_FALSE(dialogDone.load());
    dialog.open();
    EXPECT_TRUE(eventually([&] { return dialogDone.load(); }));
}

TEST(WorkerPool, ThreadsAreReusedAndIdleOnesEnd) {
    WorkerPool pool(WorkerPoolOptions{.idleTimeout = std::chrono::milliseconds(200)});
    Tally done;
    for (int i = 0; i < 200; ++i) {
        pool.submit([&] { done.add(); }, noRefusal);
        ASSERT_TRUE(done.waitFor(i + 1));
        ASSERT_TRUE(eventually([&] { return pool.idleWorkers() == 1; }));
    }
    // One job at a time needs one thread, not one per job.
    EXPECT_EQ(pool.workers(), 1u);
    EXPECT_TRUE(eventually([&] { return pool.workers() == 0; }));
    // A pool whose workers have all ended starts one again.
    pool.submit([&] { done.add(); }, noRefusal);
    EXPECT_TRUE(done.waitFor(201));
}

TEST(WorkerPool, JobsArrivingBeforeDuringAndAsAWatchEndsAreEachRun) {
    // Pauses between jobs from none to well past the watch, so that jobs
    // land while the worker watches, just as it stops, and while it sleeps.
    for (auto watch : {std::chrono::microseconds(0), std::chrono::microseconds(1), std::chrono::microseconds(40)}) {
        WorkerPool pool(WorkerPoolOptions{.watchBeforeSleep = watch});
        Tally done;
        for (int i = 0; i < 2000; ++i) {
            pool.submit([&] { done.add(); }, noRefusal);
            ASSERT_TRUE(done.waitFor(i + 1)) << "job " << i << " with a watch of " << watch.count() << " µs";
            std::this_thread::sleep_for(std::chrono::microseconds(i % 7 * 12));
        }
    }
}

TEST(WorkerPool, BeyondTheCapJobsWaitTheirTurn) {
    Gate release;  // outlives the pool, whose end waits for the jobs held at it
    WorkerPool pool(WorkerPoolOptions{.maxWorkers = 4});
    std::mutex mu;
    int running = 0;
    int mostAtOnce = 0;
    Tally done;
    auto job = [&] {
        {
            std::lock_guard lock(mu);
            mostAtOnce = std::max(mostAtOnce, ++running);
        }
        release.wait();
        {
            std::lock_guard lock(mu);
            --running;
        }
        done.add();
    };
    for (int i = 0; i < 40; ++i) pool.submit(job, noRefusal);
    EXPECT_TRUE(eventually([&] { return pool.queued() == 36u; }));
    EXPECT_EQ(pool.workers(), 4u);
    release.open();
    ASSERT_TRUE(done.waitFor(40));
    EXPECT_EQ(mostAtOnce, 4);
}

TEST(WorkerPool, EveryJobFromManySubmittersRunsExactlyOnce) {
    WorkerPool pool;
    constexpr int kSubmitters = 8;
    constexpr int kEach = 1250;
    std::vector<std::atomic<int>> runs(kSubmitters * kEach);
    Tally done;
    std::vector<std::thread> submitters;
    for (int s = 0; s < kSubmitters; ++s) {
        submitters.emplace_back([&, s] {
            for (int i = 0; i < kEach; ++i) {
                int slot = s * kEach + i;
                pool.submit(
                    [&, slot] {
                        ++runs[slot];
                        done.add();
                    },
                    noRefusal);
            }
        });
    }
    for (auto& t : submitters) t.join();
    ASSERT_TRUE(done.waitFor(kSubmitters * kEach));
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "job " << i;
}

TEST(WorkerPool, AJobWhoseThreadCannotStartIsAnsweredWithAnError) {
    std::atomic<bool> refuseThreads{true};
    WorkerPool pool(WorkerPoolOptions{.startThread = [&](std::function<void()> body) {
        if (refuseThreads) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread(std::move(body)).detach();
    }});
    bridge::MethodTable table;
    std::atomic<int> runs{0};
    table.add("Greet", [&](std::string name) {
        ++runs;
        return "Hello " + name;
    });

    std::mutex mu;
    std::condition_variable cv;
    std::vector<bridge::CallResult> answers;
    auto collect = [&](bridge::CallResult r) {
        std::lock_guard lock(mu);
        answers.push_back(std::move(r));
        cv.notify_all();
    };
    bridge::callAsync(pool, table, "Greet", json::parse(R"(["a"])")->as_array(), collect);
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() == 1; }));
    }
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].error.rfind("method 'Greet' could not run: cannot start a worker thread: ", 0), 0u)
        << answers[0].error;
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(pool.workers(), 0u);

    // Once threads can be had again, calls run as usual.
    refuseThreads = false;
    bridge::callAsync(pool, table, "Greet", json::parse(R"(["b"])")->as_array(), collect);
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[1].json, R"("Hello b")");
}
