// Overlapping calls, as the page makes them: many threads save history
// entries, star them, quick-save requests into the collections tree and
// save credential sets at once, while others read. Nothing may be lost and
// every file must stay a whole document.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json_record.hpp"
#include "services/library/collection_service.hpp"
#include "services/library/config_service.hpp"
#include "services/library/history_service.hpp"
#include "storage/manager.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace torvane;

TEST(LibraryConcurrency, OverlappingChangesLoseNothing) {
    testsupport::TempDir dir;
    Manager store(dir.path());
    HistoryService history(store);
    CollectionService collections(store);
    ConfigService configs(store);

    constexpr int kWriters = 8;
    constexpr int kRounds = 12;
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::vector<std::string> failureTexts(kWriters);

    auto fail = [&](int t, const std::string& what) {
        ++failures;
        failureTexts[static_cast<std::size_t>(t)] = what;
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const std::string name = "t" + std::to_string(t) + "-r" + std::to_string(r);
                const std::string scope = r % 2 ? "public" : "local";
                if (auto st = history.SaveRequest(name, {}, {}, "ws://h", scope); !st) fail(t, st.error().text());
                // Star the entry just saved, found by its name.
                auto list = history.LoadRequests();
                if (!list || !list->has_value()) {
                    fail(t, "load");
                    continue;
                }
                for (const auto& e : **list) {
                    if (e.name == name && r % 3 == 0) {
                        if (auto s = history.SetStarred(e.id, true); !s) fail(t, s.error().text());
                    }
                }
                const std::string parent = t % 2 ? "shared-root" : "";
                CollectionRequestPayload p;
                p.name = name;
                if (auto n = collections.QuickSaveRequest(parent, p); !n) fail(t, n.error().text());
                if (auto st = configs.SaveConfig(name, {}); !st) fail(t, st.error().text());
                // Every writer also tries a name that another writer may be
                // saving at the same moment; exactly one of them may win.
                (void)configs.SaveConfig("shared-" + std::to_string(r), {});
            }
        });
    }
    // Readers: every document must parse at every moment.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (writing) {
                if (!history.LoadRequests().ok()) ++failures;
                if (!collections.LoadCollections().ok()) ++failures;
                if (!configs.LoadConfigs().ok()) ++failures;
            }
        });
    }
    for (int t = 0; t < kWriters; ++t) threads[static_cast<std::size_t>(t)].join();
    writing = false;
    for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();
    ASSERT_EQ(failures.load(), 0) << ::testing::PrintToString(failureTexts);

    std::set<std::string> expectedNames;
    for (int t = 0; t < kWriters; ++t) {
        for (int r = 0; r < kRounds; ++r) expectedNames.insert("t" + std::to_string(t) + "-r" + std::to_string(r));
    }

    // History: every entry, in the file its scope names, starred where asked.
    std::vector<HistoryRequest> local, publicEntries;
    ASSERT_TRUE(store.LoadJSON("history_local", local).ok());
    ASSERT_TRUE(store.LoadJSON("history_public", publicEntries).ok());
    std::set<std::string> historyNames;
    for (const auto* side : {&local, &publicEntries}) {
        for (const auto& e : *side) {
            historyNames.insert(e.name);
            const int round = std::stoi(e.name.substr(e.name.find("-r") + 2));
            EXPECT_EQ(e.scope, round % 2 ? "public" : "local") << e.name;
            EXPECT_EQ(side == &publicEntries, round % 2 == 1) << e.name;
            EXPECT_EQ(e.starred, round % 3 == 0) << e.name;
        }
    }
    EXPECT_EQ(local.size() + publicEntries.size(), expectedNames.size());
    EXPECT_EQ(historyNames, expectedNames);

    // Collections: every quick save in its folder.
    auto tree = collections.LoadCollections();
    ASSERT_TRUE(tree.ok());
    ASSERT_EQ(tree->size(), 2u);
    std::set<std::string> treeNames;
    for (const auto& root : *tree) {
        for (const auto& child : root.children) {
            treeNames.insert(child.name);
            const int writer = std::stoi(child.name.substr(1));
            EXPECT_EQ(root.id, writer % 2 ? "shared-root" : "personal-root") << child.name;
        }
    }
    EXPECT_EQ(treeNames, expectedNames);
    EXPECT_EQ((*tree)[0].children.size() + (*tree)[1].children.size(), expectedNames.size());

    // Credential sets: every writer's own, and each contested name once.
    auto sets = configs.LoadConfigs();
    ASSERT_TRUE(sets.ok());
    std::multiset<std::string> setNames;
    for (const auto& c : *sets) setNames.insert(c.name);
    for (const auto& n : expectedNames) EXPECT_EQ(setNames.count(n), 1u) << n;
    for (int r = 0; r < kRounds; ++r) EXPECT_EQ(setNames.count("shared-" + std::to_string(r)), 1u) << r;
    EXPECT_EQ(sets->size(), expectedNames.size() + kRounds);
}

}  // namespace
