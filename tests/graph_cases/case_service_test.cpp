// The saved cases of the decision graphs over a real store, checked against
// the built-in PK flow.
#include "services/graph_cases/case_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/json_record.hpp"
#include "graph/service.hpp"
#include "storage/manager.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace torvane;
using graph::GraphCase;
using testsupport::readFile;
using testsupport::writeFile;

// Parses and canonicalises; on bad text it records the failure and returns a default Value so the
// caller can go on.
json::Value jsonValue(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? json::canonical(*parsed) : json::Value();
}

// expectResult is given as JSON text, null by default; an empty id lets SaveCase assign one.
GraphCase newCase(std::string name, std::string expectNode = "result_display", std::string_view expectResult = "null",
                  std::string id = "") {
    GraphCase c;
    c.id = std::move(id);
    c.name = std::move(name);
    // The two fields the default walk tests.
    c.input["lockDomainSwitch"] = json::Value(false);
    c.input["semantic"] = json::Value("direct");
    c.expectNode = std::move(expectNode);
    c.expectResult = jsonValue(expectResult);
    return c;
}

// Each test gets a fresh folder; the store is rooted there, and cases persists through it and
// checks nodes against graphs. Declaration order matters because members are built in that order
// and each uses the ones above it.
struct CaseFixture : ::testing::Test {
    testsupport::TempDir dir;
    Manager store{dir.path()};
    graph::Service graphs = graph::NewService();
    GraphCaseService cases{store, graphs};

    std::string file() const { return dir / "graph_cases.json"; }
    // Names in stored order; on a failed list it records the failure and returns none.
    std::vector<std::string> names(const std::string& key = "pk") {
        auto list = cases.ListCases(key);
        EXPECT_TRUE(list.ok());
        std::vector<std::string> out;
        if (list.ok()) {
            for (const auto& c : *list) out.push_back(c.name);
        }
        return out;
    }
};

// Listing before any save creates no file.
TEST_F(CaseFixture, NothingStoredIsAnEmptyList) {
    auto list = cases.ListCases("pk");
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(json::toJson(*list), "[]");
    EXPECT_FALSE(readFile(file()).has_value());
}

TEST_F(CaseFixture, SavedCasesLandInOneFileKeyedByGraph) {
    // Surrounding blanks are trimmed from the name.
    auto saved = cases.SaveCase("pk", newCase("  默认直出 ", "result_display", R"("direct")"));
    ASSERT_TRUE(saved.ok()) << saved.error().text();
    EXPECT_EQ(saved->name, "默认直出");
    // Clock ids vary, so only the 19-character length is checked.
    EXPECT_EQ(saved->id.size(), 19u);  // a clock id

    // One object keyed by graph, two-space indent, a fixed field order and no trailing newline.
    EXPECT_EQ(readFile(file()),
              "{\n"
              "  \"pk\": [\n"
              "    {\n"
              "      \"id\": \"" +
                  saved->id +
                  "\",\n"
                  "      \"name\": \"默认直出\",\n"
                  "      \"input\": {\n"
                  "        \"lockDomainSwitch\": false,\n"
                  "        \"semantic\": \"direct\"\n"
                  "      },\n"
                  "      \"expectNode\": \"result_display\",\n"
                  "      \"expectResult\": \"direct\"\n"
                  "    }\n"
                  "  ]\n"
                  "}");
    auto list = cases.ListCases("pk");
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(json::toJson((*list)[0]), json::toJson(*saved));
    // A key with nothing stored lists empty without error, unlike SaveCase, which rejects unknown
    // graphs.
    EXPECT_EQ(names("other"), std::vector<std::string>{});
}

TEST_F(CaseFixture, AnIdDecidesBetweenAddingAndReplacing) {
    auto first = cases.SaveCase("pk", newCase("a"));
    auto second = cases.SaveCase("pk", newCase("b"));
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first->id, second->id);

    // The same id again replaces that case where it stands: this is how an
    // expectation is edited.
    auto edited = cases.SaveCase("pk", newCase("a, edited", "decision_semantic", "null", first->id));
    ASSERT_TRUE(edited.ok());
    EXPECT_EQ(edited->id, first->id);
    EXPECT_EQ(names(), (std::vector<std::string>{"a, edited", "b"}));
    EXPECT_EQ((*cases.ListCases("pk"))[0].expectNode, "decision_semantic");

    // An id not stored yet (an imported case) keeps its id and goes last.
    auto imported = cases.SaveCase("pk", newCase("c", "result_display", "null", "from-file-1"));
    ASSERT_TRUE(imported.ok());
    EXPECT_EQ(imported->id, "from-file-1");
    EXPECT_EQ(names(), (std::vector<std::string>{"a, edited", "b", "c"}));
}

// A blank name (the ideographic space U+3000 included) is checked before the node, and no failing
// row may create the file.
TEST_F(CaseFixture, ACaseMustNameItselfAndANodeOfItsGraph) {
    struct Row {
        const char* graphKey;
        GraphCase c;
        const char* error;
    };
    const Row rows[] = {
        {"pk", newCase(""), "用例名称不能为空"},         {"pk", newCase(" \u3000 "), "用例名称不能为空"},
        {"pk", newCase("a", ""), "预期节点不能为空"},    {"pk", newCase("a", "nowhere"), "预期节点不存在: nowhere"},
        {"nope", newCase("a"), "graph not found: nope"},
    };
    for (const auto& row : rows) {
        auto saved = cases.SaveCase(row.graphKey, row.c);
        ASSERT_FALSE(saved.ok()) << row.error;
        EXPECT_EQ(saved.error().text(), row.error);
    }
    EXPECT_FALSE(readFile(file()).has_value());
}

// An unknown id, the wrong graph key and an empty id all get the same error; removing the last
// case drops the key, leaving "{}".
TEST_F(CaseFixture, DeleteRemovesOneCaseAndAnEmptyGraphEntry) {
    auto a = cases.SaveCase("pk", newCase("a"));
    auto b = cases.SaveCase("pk", newCase("b"));
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(cases.DeleteCase("pk", a->id).ok());
    EXPECT_EQ(names(), std::vector<std::string>{"b"});

    for (auto [key, id] : {std::pair<std::string, std::string>{"pk", a->id}, {"other", b->id}, {"pk", ""}}) {
        auto st = cases.DeleteCase(key, id);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().text(), "用例不存在");
    }
    ASSERT_TRUE(cases.DeleteCase("pk", b->id).ok());
    EXPECT_EQ(readFile(file()), "{}");
}

// Cases run in saved order; the default walk ends in "direct", so the case expecting "lock_direct"
// fails; 21 is the node count of the built-in pk graph.
TEST_F(CaseFixture, RunChecksTheSavedCasesOfTheGraph) {
    ASSERT_TRUE(cases.SaveCase("pk", newCase("passes", "result_display", R"("direct")")).ok());
    ASSERT_TRUE(cases.SaveCase("pk", newCase("fails", "result_display", R"("lock_direct")")).ok());
    auto report = cases.RunCases("pk");
    ASSERT_TRUE(report.ok()) << report.error().text();
    ASSERT_EQ(report->results.size(), 2u);
    EXPECT_TRUE(report->results[0].passed);
    EXPECT_FALSE(report->results[1].passed);
    EXPECT_EQ(report->results[1].actualResultKey, "direct");
    EXPECT_EQ(report->passed, 1);
    EXPECT_EQ(report->failed, 1);
    EXPECT_EQ(report->coverage.totalNodes, 21);

    auto unknown = cases.RunCases("nope");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().text(), "graph not found: nope");
}

// A truncated file makes list, save and run all fail with an error prefixed by the file name, and
// the file is not rewritten.
TEST_F(CaseFixture, ABrokenFileIsReportedAndLeftAlone) {
    writeFile(file(), "{\"pk\": [");
    for (auto st : {cases.ListCases("pk").ok(), cases.SaveCase("pk", newCase("a")).ok(), cases.RunCases("pk").ok()}) {
        EXPECT_FALSE(st);
    }
    auto list = cases.ListCases("pk");
    EXPECT_EQ(list.error().text().rfind("graph_cases.json: ", 0), 0u) << list.error().text();
    EXPECT_EQ(readFile(file()), "{\"pk\": [");
}

// Eight threads each save five cases at once; all 40 must survive, so no concurrent
// read-modify-write may lose an entry.
TEST_F(CaseFixture, SavesAtOnceAllLand) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 5; ++i) {
                EXPECT_TRUE(cases.SaveCase("pk", newCase("t" + std::to_string(t) + "-" + std::to_string(i))).ok());
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(names().size(), 40u);
}

}  // namespace
