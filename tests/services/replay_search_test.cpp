// The query sent to the log search service, the reading of its answer and
// the short form of an error answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/replay/search.hpp"

namespace {

using namespace torvane;

TEST(ReplaySearch, TheQueryAsksForTheNewestRecordOfTheSid) {
    EXPECT_EQ(buildReplayQuery("abc"),
              R"({"_source":["Msg.request","Msg.res::zelq-config"],"query":{"term":{"Msg.sid.keyword":"abc"}},)"
              R"("size":1,"sort":[{"@timestamp":{"order":"desc"}}]})");
    // A sid is data, never query syntax.
    EXPECT_EQ(
        buildReplayQuery(R"(a"}<&>)"),
        R"({"_source":["Msg.request","Msg.res::zelq-config"],"query":{"term":{"Msg.sid.keyword":"a\"}\u003c\u0026\u003e"}},)"
        R"("size":1,"sort":[{"@timestamp":{"order":"desc"}}]})");
}

// Each hit gives one record holding its request and config strings. A missing or null hits, or an
// empty hits list, gives no records. A hit without _source or Msg members gives empty strings
// rather than an error, and members such as took and _index are ignored.
TEST(ReplaySearch, ReadsTheHitsAndTreatsMissingMembersAsEmpty) {
    struct Case {
        std::string body;
        std::vector<std::pair<std::string, std::string>> records;
    };
    const std::vector<Case> cases = {
        {R"({"took":3,"hits":{"total":{"value":1},"hits":[{"_index":"ovix-api-1","_source":{"Msg":{"request":"{}","res::zelq-config":"cfg"}}}]}})",
         {{"{}", "cfg"}}},
        {R"({"hits":{"hits":[]}})", {}},
        {R"({})", {}},
        {R"({"hits":null})", {}},
        {R"({"hits":{"hits":[{},{"_source":{"Msg":{"request":"r2"}}}]}})", {{"", ""}, {"r2", ""}}},
    };
    for (const auto& c : cases) {
        auto records = parseSearchAnswer(c.body);
        ASSERT_TRUE(records.ok()) << c.body << ": " << records.error().text();
        std::vector<std::pair<std::string, std::string>> got;
        // The records are flattened into request and config pairs so whole lists compare in one
        // check.
        for (const auto& r : *records) got.emplace_back(r.request, r.config);
        EXPECT_EQ(got, c.records) << c.body;
    }
}

// A body that is not JSON fails, as do hits.hits given as an object and Msg.request given as an
// object instead of a string; the last check shows the error names both the field and the expected
// type.
TEST(ReplaySearch, AnAnswerOfTheWrongShapeFails) {
    for (const std::string body : {"<html>gateway</html>", R"({"hits":{"hits":{}}})",
                                   R"({"hits":{"hits":[{"_source":{"Msg":{"request":{"data":[]}}}}]}})"}) {
        EXPECT_FALSE(parseSearchAnswer(body).ok()) << body;
    }
    EXPECT_EQ(parseSearchAnswer(R"({"hits":{"hits":[{"_source":{"Msg":{"request":{}}}}]}})").error().text(),
              "json: cannot unmarshal object into field Msg.request of type string");
}

// Surrounding whitespace is trimmed first, and then at most 300 bytes are kept, with "..." added
// only when something was cut. Exactly 300 bytes come back whole. " " plus 301 bytes plus " " is
// 303 bytes raw but 301 after trimming, so it gives 300 and "...". An empty body stays empty.
TEST(ReplaySearch, AnErrorBodyIsTrimmedAndCutAt300Bytes) {
    EXPECT_EQ(shortErrorBody("  \n{\"error\":\"unauthorized\"}\n"), "{\"error\":\"unauthorized\"}");
    EXPECT_EQ(shortErrorBody(std::string(300, 'a')), std::string(300, 'a'));
    EXPECT_EQ(shortErrorBody(" " + std::string(301, 'b') + " "), std::string(300, 'b') + "...");
    EXPECT_EQ(shortErrorBody(std::string(1000, 'c')), std::string(300, 'c') + "...");
    EXPECT_EQ(shortErrorBody(""), "");
}

}  // namespace
