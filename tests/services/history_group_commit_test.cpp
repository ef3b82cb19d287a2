// Saves that arrive together share writes, and what a save acknowledged is
// on disk: also when the process is killed in the middle of a write that
// several saves share.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "services/library/history_service.hpp"
#include "storage/manager.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace torvane;

// A history large enough that a write takes many write calls.
void storeBaseHistory(Manager& store, std::size_t count) {
    std::vector<HistoryRequest> base;
    for (std::size_t i = 0; i < count; ++i) {
        HistoryRequest e;
        e.id = "base-" + std::to_string(i);
        e.name = "base request " + std::to_string(i) + std::string(200, 'b');
        e.timestamp = 1700000000 + static_cast<std::int64_t>(i);
        e.scope = i % 4 == 3 ? "public" : "local";
        base.push_back(e);
    }
    HistoryFiles files = splitHistory(mergeHistory(base, {}));
    ASSERT_TRUE(store.SaveJSON("history_local", files.local).ok());
    ASSERT_TRUE(store.SaveJSON("history_public", files.publicEntries).ok());
}

// The names in both files, which must parse.
std::set<std::string> namesOnDisk(const std::string& dir) {
    std::set<std::string> names;
    for (const char* file : {"history_local.json", "history_public.json"}) {
        auto bytes = testsupport::readFile(dir + "/" + file);
        if (!bytes) continue;
        std::vector<HistoryRequest> list;
        auto st = json::fromJson(*bytes, list);
        EXPECT_TRUE(st.ok()) << file << ": " << (st.ok() ? "" : st.error().text());
        for (const auto& e : list) names.insert(e.name);
    }
    return names;
}

TEST(HistoryGroupCommit, SavesArrivingTogetherShareWritesAndAllLand) {
    testsupport::TempDir dir;
    Manager store(dir.path());
    storeBaseHistory(store, 500);
    HistoryService history(store);
    ASSERT_TRUE(history.LoadRequests().ok());
    const auto writesBefore = history.fileWrites();

    constexpr int kThreads = 8;
    constexpr int kSaves = 8;
    std::atomic<int> ready{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kSaves; ++i) {
                const std::string scope = i % 2 ? "public" : "local";
                if (!history.SaveRequest("t" + std::to_string(t) + "-" + std::to_string(i), {}, {}, "", scope)) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(failures.load(), 0);

    // Each write ends with two flushes to disk; the saves that arrive in
    // the meantime wait for the next write together.
    const auto writes = history.fileWrites() - writesBefore;
    RecordProperty("writes_for_64_saves", static_cast<int>(writes));
    EXPECT_LT(writes, static_cast<std::uint64_t>(kThreads * kSaves));

    auto names = namesOnDisk(dir.path());
    EXPECT_EQ(names.size(), 500u + kThreads * kSaves);
    auto list = history.LoadRequests();
    ASSERT_TRUE(list.ok() && list->has_value());
    EXPECT_EQ((*list)->size(), names.size());
    // A second service reads the same files back in the same order.
    HistoryService other(store);
    EXPECT_EQ(json::toJson(*other.LoadRequests()), json::toJson(*list));
}

// Saves from several threads until killed; each save that returned is
// reported on `ackFd` as its name and a line feed.
[[noreturn]] void saveUntilKilled(const std::string& dir, int ackFd, int round) {
    Manager store(dir);
    HistoryService history(store);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0;; ++i) {
                std::string name = "r" + std::to_string(round) + "-t" + std::to_string(t) + "-" + std::to_string(i);
                if (history.SaveRequest(name, {}, {}, "", i % 3 ? "local" : "public")) {
                    name.push_back('\n');
                    // One write of less than PIPE_BUF bytes: whole or not at all.
                    (void)!::write(ackFd, name.data(), name.size());
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    ::_exit(0);
}

TEST(HistoryGroupCommit, KilledDuringASharedWriteKeepsEveryAcknowledgedSave) {
    testsupport::TempDir dir;
    {
        Manager store(dir.path());
        storeBaseHistory(store, 2000);
    }
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> delayMs(50, 400);
    std::set<std::string> acknowledged;
    int rounds = 0;
    for (int round = 1; round <= 12; ++round, ++rounds) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            saveUntilKilled(dir.path(), fds[1], round);
        }
        ::close(fds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(rng)));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
        std::string acks;
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) acks.append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
        std::istringstream lines(acks);
        for (std::string line; std::getline(lines, line);) acknowledged.insert(line);

        // Both files parse, and every save that any round acknowledged is
        // in them.
        const auto names = namesOnDisk(dir.path());
        std::vector<std::string> missing;
        for (const auto& name : acknowledged) {
            if (!names.count(name)) missing.push_back(name);
        }
        ASSERT_TRUE(missing.empty()) << missing.size() << " acknowledged saves missing, first " << missing.front();
    }
    RecordProperty("acknowledged_saves", static_cast<int>(acknowledged.size()));
    EXPECT_GT(acknowledged.size(), 0u);
}

}  // namespace
