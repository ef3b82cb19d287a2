// The history as the service keeps it in memory, checked against the plain
// algorithm on records: the files it puts together from kept entries, the
// order a load gives after each change, the page's JSON, pages and searches.
#include "services/library/history_index.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "services/library/history_lists.hpp"

namespace {

using namespace torvane;

HistoryRequest record(const std::string& id, std::int64_t timestamp, const std::string& scope,
                      const std::string& name = "n", bool starred = false) {
    HistoryRequest r;
    r.id = id;
    r.name = name;
    r.timestamp = timestamp;
    r.scope = scope;
    r.starred = starred;
    r.path = "ws://h/" + id;
    return r;
}

// Records with everything the writer treats specially: escapes, non-ASCII
// text, nested parameters, absent and empty maps, omitted fields.
std::vector<HistoryRequest> variedRecords() {
    std::vector<HistoryRequest> out;
    HistoryRequest a = record("1", 300, "local", "a<b> & \"quoted\" \\ 天气 \t tab");
    a.config.headers = JsonMap{{"app_id", json::Value("x")}, {"status", json::Value(3.0)}, {"lat", json::Value(31.5)}};
    json::Object nested;
    nested["deep"] = json::Object{{"list", json::Array{1.0, "two", nullptr, json::Object{}}}, {"empty", json::Array{}}};
    a.config.parameters = JsonMap{{"nlp", json::Value(nested)}};
    a.config.payload = std::map<std::string, PayloadItem>{{"text", {"raw", "plain", "今天 Weather: 晴", "utf8", 3}}};
    a.userConfig = {"app", "key", "secret"};
    out.push_back(a);
    HistoryRequest b = record("2", 200, "public", "", true);
    b.config.headers = JsonMap{};
    out.push_back(b);
    out.push_back(record("3", 200, "team", "   spaced   name  "));
    return out;
}

// Keeps the entries of the lists a test makes.
KeptPool pool;

KeptSlot keep(const HistoryRequest& r) { return slotOf(pool.add(keepEntry(r)), r); }

std::vector<KeptSlot> keptOf(const std::vector<HistoryRequest>& records) {
    std::vector<KeptSlot> out;
    for (const auto& r : records) out.push_back(keep(r));
    return out;
}

std::vector<std::string> idsOf(const std::vector<KeptSlot>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.entry->id);
    return out;
}

std::vector<std::string> idsOf(const std::vector<const KeptEntry*>& list) {
    std::vector<std::string> out;
    for (const auto* e : list) out.push_back(e->id);
    return out;
}

std::vector<std::string> idsOf(const std::vector<HistoryRequest>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
}

TEST(HistoryIndex, FilesAndPageJsonAreWhatEncodingTheRecordsGives) {
    const auto records = variedRecords();
    const std::vector<KeptSlot> kept = keptOf(records);

    // Each side as the plain split of the records writes it.
    HistoryFiles files = splitHistory(records);
    EXPECT_EQ(historyFileText(kept, nullptr, false), json::toJson(files.local, true));
    EXPECT_EQ(historyFileText(kept, nullptr, true), json::toJson(files.publicEntries, true));
    EXPECT_EQ(historyFileText({}, nullptr, false), "null");
    EXPECT_EQ(historyFileText(keptOf({records[1]}), nullptr, false), "null");

    // The page gets compact JSON, entry by entry and as a whole list.
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(pageJsonOf(*kept[i].entry).text, json::toJson(records[i]));
    }
    EXPECT_EQ(pageJsonOf(kept).text, json::toJson(asHistoryList(records)));
    EXPECT_EQ(pageJsonOf(std::vector<KeptSlot>{}).text, "null");

    // And the text decodes back to the record.
    auto back = recordOf(*kept[0].entry);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(json::toJson(*back), json::toJson(records[0]));
}

TEST(HistoryIndex, TheAppendedEntryGoesLastInItsFile) {
    const auto records = variedRecords();
    std::vector<KeptSlot> kept = keptOf(records);
    // A newer local entry, kept in list order, but written last.
    const KeptSlot appended = keep(record("4", 400, "local"));
    kept.insert(kept.begin(), appended);
    std::vector<HistoryRequest> fileOrder = {records[0], records[2], record("4", 400, "local")};
    EXPECT_EQ(historyFileText(kept, appended.entry, false), json::toJson(fileOrder, true));
}

TEST(HistoryIndex, KeptEntriesTakeTheScopeOfTheirFileAndDecodeErrorsAreTheDecoders) {
    auto doc = json::parse(R"([{"id":"a","timestamp":1},{"id":"b","scope":"team","timestamp":2}])");
    ASSERT_TRUE(doc.ok());
    auto kept = keptEntriesOf(&*doc, "public", pool);
    ASSERT_TRUE(kept.ok());
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_EQ((*kept)[0].entry->scope, "public");
    EXPECT_TRUE((*kept)[0].isPublic);
    EXPECT_NE((*kept)[0].entry->fileText.find("\"scope\": \"public\""), std::string::npos);
    EXPECT_EQ((*kept)[1].entry->scope, "team");
    EXPECT_FALSE((*kept)[1].isPublic || (*kept)[1].isLocal);
    EXPECT_EQ((*kept)[1].timestamp, 2);

    auto null = json::parse("null");
    EXPECT_TRUE(keptEntriesOf(&*null, "local", pool)->empty());
    EXPECT_TRUE(keptEntriesOf(nullptr, "local", pool)->empty());

    for (const char* text : {R"({"id":"a"})", R"([{"id":"a","timestamp":"soon"}])", R"([1])"}) {
        SCOPED_TRACE(text);
        auto value = json::parse(text);
        std::vector<HistoryRequest> plain;
        const auto expected = json::fromValue(*value, plain);
        ASSERT_FALSE(expected.ok());
        auto got = keptEntriesOf(&*value, "local", pool);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().text(), expected.error().text());
    }
}

// The plain algorithm: save the list with the new entry last, load again.
std::vector<std::string> reloadedPlainly(const std::vector<HistoryRequest>& list, const HistoryRequest* appended) {
    std::vector<HistoryRequest> saved = list;
    if (appended) saved.push_back(*appended);
    HistoryFiles files = splitHistory(saved);
    return idsOf(mergeHistory(files.local.value_or(std::vector<HistoryRequest>{}),
                              files.publicEntries.value_or(std::vector<HistoryRequest>{})));
}

TEST(HistoryIndex, EveryChangeLeavesTheOrderThatReloadingTheFilesGives) {
    // Few distinct seconds and every kind of scope, so ties and moves
    // between the files are common; the first list is a load of two files
    // whose entries need not be in order or in the file of their scope.
    std::mt19937 rng(7);
    const char* scopes[] = {"local", "public", "team"};
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::vector<HistoryRequest> local, publicEntries;
        const int n = static_cast<int>(rng() % 12);
        for (int i = 0; i < n; ++i) {
            auto r = record(std::to_string(round) + "-" + std::to_string(i), rng() % 4, scopes[rng() % 3]);
            (rng() % 2 ? local : publicEntries).push_back(r);
        }
        std::vector<HistoryRequest> list = mergeHistory(local, publicEntries);
        std::vector<KeptSlot> kept = mergeKept(keptOf(local), keptOf(publicEntries));
        ASSERT_EQ(idsOf(kept), idsOf(list));

        HistoryRequest added = record("new", rng() % 5, scopes[rng() % 3]);
        const KeptSlot addedSlot = keep(added);
        const bool appending = rng() % 2;
        EXPECT_EQ(idsOf(reloadedOrder(kept, appending ? &addedSlot : nullptr)),
                  reloadedPlainly(list, appending ? &added : nullptr));
    }
}

TEST(HistoryIndex, PagesAndSearches) {
    std::vector<HistoryRequest> records = {
        record("1", 9, "local", "Weather in Hefei"),
        record("2", 8, "public", "天气 query", true),
        record("3", 7, "local", "music"),
        record("4", 6, "team", "WEATHER tomorrow", true),
        record("5", 5, "public", "kids"),
    };
    records[2].config.payload =
        std::map<std::string, PayloadItem>{{"text", {"raw", "plain", "Play Jazz\nand more", "utf8", 3}}};
    records[4].path = "wss://Kids.Example.com/v2";
    const std::vector<KeptSlot> kept = keptOf(records);

    struct Case {
        const char* scope;
        const char* query;
        std::vector<std::string> ids;
    } cases[] = {
        {"", "", {"1", "2", "3", "4", "5"}},
        {"local", "", {"1", "3"}},
        {"public", "", {"2", "5"}},
        {"starred", "", {"2", "4"}},
        {"", "weather", {"1", "4"}},    // names, ASCII case ignored
        {"", "WeAtHeR", {"1", "4"}},    // in the query too
        {"starred", "weather", {"4"}},  // both at once
        {"", "天气", {"2"}},            // other text as it is
        {"", "jazz", {"3"}},            // payload texts
        {"", "kids.example", {"5"}},    // URLs
        {"", "ws://h/1", {"1"}},
        {"", "hefei\nws", {}},     // never across two fields
        {"", "jazz\nand", {"3"}},  // but across the lines of one
        {"public", "weather", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scope) + "/" + c.query);
        auto filter = historyFilter(c.scope, c.query);
        ASSERT_TRUE(filter.ok());
        KeptPage all = pageOf(kept, *filter, 0, 100);
        EXPECT_EQ(idsOf(all.entries), c.ids);
        EXPECT_EQ(all.total, c.ids.size());
    }

    // Windows of the matches; the total stays the number of all matches.
    auto all = *historyFilter("", "");
    auto local = *historyFilter("local", "");
    struct Window {
        HistoryFilter filter;
        std::size_t offset, limit;
        std::vector<std::string> ids;
        std::size_t total;
    } windows[] = {
        {all, 1, 2, {"2", "3"}, 5}, {all, 4, 10, {"5"}, 5},  {all, 5, 10, {}, 5},  {all, 99, 10, {}, 5},
        {all, 0, 0, {}, 5},         {local, 1, 5, {"3"}, 2}, {local, 2, 5, {}, 2},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(std::to_string(w.offset) + "+" + std::to_string(w.limit));
        KeptPage page = pageOf(kept, w.filter, w.offset, w.limit);
        EXPECT_EQ(idsOf(page.entries), w.ids);
        EXPECT_EQ(page.total, w.total);
    }

    auto unknown = historyFilter("team", "");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().text(), "unknown history scope: team");
}

}  // namespace
