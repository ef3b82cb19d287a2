// Readers racing a writer, writers racing each other, and a writer killed at
// random moments: in every case a document on disk is one whole save.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "storage/manager.hpp"
#include "support/temp_dir.hpp"
#include "test_records.hpp"

using namespace torvane;
using storetest::Entry;
using testsupport::TempDir;

TEST(StoreConcurrency, LoadDuringSavesSeesAWholeOldOrNewDocument) {
    TempDir dir;
    Manager store(dir.path());
    // Large enough that a save takes many write calls.
    const auto a = storetest::makeEntries(2000, 1);
    const auto b = storetest::makeEntries(1500, 2);
    ASSERT_TRUE(store.SaveJSON("history_local", a).ok());

    std::atomic<bool> done{false};
    std::atomic<int> loads{0}, failures{0}, foreign{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            // At least a few loads even if the writer finishes first.
            for (int n = 0; !done.load() || n < 5; ++n) {
                std::vector<Entry> got;
                auto st = store.LoadJSON("history_local", got);
                ++loads;
                if (!st.ok()) {
                    ++failures;
                } else if (got != a && got != b) {
                    ++foreign;
                }
            }
        });
    }
    int saveErrors = 0;
    for (int i = 0; i < 60; ++i) {
        if (!store.SaveJSON("history_local", i % 2 ? a : b).ok()) ++saveErrors;
    }
    done = true;
    for (auto& t : readers) t.join();

    EXPECT_EQ(saveErrors, 0);
    EXPECT_EQ(failures.load(), 0) << "of " << loads.load() << " loads";
    EXPECT_EQ(foreign.load(), 0) << "of " << loads.load() << " loads";
    EXPECT_TRUE(testsupport::tempFilesIn(dir.path()).empty());
}

TEST(StoreConcurrency, ConcurrentSavesAllLandWhole) {
    TempDir dir;
    Manager store(dir.path());
    const char* keys[] = {"configs", "configs", "agent/sessions", "agent/sessions", "collections"};
    std::vector<std::thread> writers;
    std::atomic<int> errors{0};
    for (int w = 0; w < 5; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 20; ++i) {
                auto entries = storetest::makeEntries(100 + w, static_cast<std::uint64_t>(w * 100 + i));
                if (!store.SaveJSON(keys[w], entries).ok()) ++errors;
            }
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(errors.load(), 0);

    // Each file holds the complete last save of one of its writers.
    for (const char* key : {"configs", "agent/sessions", "collections"}) {
        std::vector<Entry> got;
        ASSERT_TRUE(store.LoadJSON(key, got).ok()) << key;
        ASSERT_FALSE(got.empty()) << key;
        auto version = static_cast<std::uint64_t>(got.front().timestamp - 1700000000);
        EXPECT_EQ(got, storetest::makeEntries(got.size(), version)) << key;
        EXPECT_EQ(version % 100, 19u) << key;
    }
    EXPECT_TRUE(testsupport::tempFilesIn(dir.path()).empty());
    EXPECT_TRUE(testsupport::tempFilesIn(dir / "agent").empty());
}

namespace {

// The document of save number `version`: its size changes from one save to
// the next so that a torn write could not pass for a whole one.
std::vector<Entry> crashVersion(std::uint64_t version) {
    return storetest::makeEntries(1500 + version % 7 * 150, version);
}

[[noreturn]] void saveForever(const std::string& dir, std::uint64_t firstVersion) {
    Manager store(dir);
    for (std::uint64_t v = firstVersion;; ++v) {
        (void)store.SaveJSON("history_local", crashVersion(v));
    }
}

}  // namespace

TEST(StoreCrash, KilledWhileSavingNeverLeavesAnUnreadableDocument) {
    TempDir dir;
    {
        Manager store(dir.path());
        ASSERT_TRUE(store.SaveJSON("history_local", crashVersion(0)).ok());
    }
    const std::string file = dir / "history_local.json";
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> delayMs(0, 60);
    std::uint64_t lastSeen = 0;
    int advanced = 0;
    const int rounds = 40;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::uint64_t first = static_cast<std::uint64_t>(round) * 100000;
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) saveForever(dir.path(), first);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);

        auto bytes = testsupport::readFile(file);
        ASSERT_TRUE(bytes.has_value());
        auto parsed = json::parse(*bytes);
        ASSERT_TRUE(parsed.ok()) << parsed.error().text() << " (" << bytes->size() << " bytes)";
        std::vector<Entry> got;
        ASSERT_TRUE(json::fromValue(*parsed, got).ok());
        ASSERT_FALSE(got.empty());
        // The document is exactly what one save wrote: the previous round's
        // last one or one of this round's.
        auto version = static_cast<std::uint64_t>(got.front().timestamp - 1700000000);
        EXPECT_TRUE(version == lastSeen || (version >= first && version < first + 100000)) << version;
        EXPECT_EQ(*bytes, json::toJson(crashVersion(version), true)) << version;
        if (version != lastSeen) ++advanced;
        lastSeen = version;
    }
    // Stray temporary files from killed saves are allowed and never read;
    // the store keeps working beside them.
    RecordProperty("rounds_with_new_document", advanced);
    RecordProperty("stray_temporary_files", static_cast<int>(testsupport::tempFilesIn(dir.path()).size()));
    Manager store(dir.path());
    ASSERT_TRUE(store.SaveJSON("history_local", crashVersion(1)).ok());
    std::vector<Entry> got;
    ASSERT_TRUE(store.LoadJSON("history_local", got).ok());
    EXPECT_EQ(got, crashVersion(1));
}
