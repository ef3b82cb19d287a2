/*
 * Tests the store that maps keys to JSON files under a config directory: where each key's file
 * lives, which directories and file modes a save creates, the exact saved layout, and how loads
 * treat missing, malformed and unreadable files. Each StoreTest gets a fresh temporary directory
 * and a Manager rooted in it. Typed values go through SaveJSON and LoadJSON, and raw bytes through
 * saveDocument and readDocument. The assertions read files, modes and directory listings straight
 * from disk, so each expectation pins what is really stored.
 */
#include "storage/manager.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "support/temp_dir.hpp"
#include "test_records.hpp"

using namespace torvane;
using storetest::Entry;
using testsupport::TempDir;

namespace {

// Sets the process umask for one scope; the store's modes must not depend on it.
class ScopedUmask {
public:
    // umask returns the previous mask, which is kept so the destructor can put it back when the
    // scope ends.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// Mixes field shapes: a map, a list that stays empty, an optional list that is null when absent, a
// map of raw JSON values, and a bool marked omitEmpty.
struct Document {
    std::string label;
    std::map<std::string, int> counts;
    std::vector<std::string> empty;
    std::optional<std::vector<std::string>> absent;
    std::map<std::string, json::Value> meta;
    bool starred = false;
};

// The field names and their order here set the keys and their order in the saved document.
// `starred` is left out while false, which is why the layout test has no line for it.
auto describe(Document*) {
    return json::record<Document>("Document", json::field("label", &Document::label),
                                  json::field("counts", &Document::counts), json::field("empty", &Document::empty),
                                  json::field("absent", &Document::absent), json::field("meta", &Document::meta),
                                  json::field("starred", &Document::starred, json::omitEmpty));
}

// `dir` is declared before `store`, and members are built in declaration order, so the directory
// exists before the Manager is built on its path.
class StoreTest : public ::testing::Test {
protected:
    TempDir dir;
    Manager store{dir.path()};
};

}  // namespace

TEST_F(StoreTest, KeysResolveToTheirFiles) {
    struct Case {
        const char* key;
        const char* file;
    } cases[] = {
        {"history_local", "history_local.json"},
        {"history_public", "history_public.json"},
        {"configs", "configs.json"},
        {"paths", "paths.json"},
        {"collections", "collections.json"},
        {"agent/sessions", "agent/sessions.json"},
        {"agent/settings", "agent/settings.json"},
        // Keys are compared exactly: a differently cased key is its own file.
        {"Configs", "Configs.json"},
    };
    EXPECT_EQ(store.GetConfigDir(), dir.path());
    for (const auto& c : cases) {
        // The key gains ".json" under the config directory, and each slash in the key becomes a
        // subdirectory.
        EXPECT_EQ(store.pathForKey(c.key), dir / c.file) << c.key;
        std::vector<std::string> value{c.key};
        ASSERT_TRUE(store.SaveJSON(c.key, value).ok()) << c.key;
        // A one-element list is written with a two-space indent and no trailing newline.
        EXPECT_EQ(testsupport::readFile(dir / c.file), "[\n  \"" + std::string(c.key) + "\"\n]") << c.key;
    }
    // Each key wrote its own file and nothing else.
    std::vector<std::string> loaded;
    // The last save went to "Configs", yet "configs" still loads its own value, so the two keys
    // did not share a file.
    ASSERT_TRUE(store.LoadJSON("configs", loaded).ok());
    EXPECT_EQ(loaded, std::vector<std::string>{"configs"});
}

TEST_F(StoreTest, MissingFileLeavesTargetUntouchedAndCreatesNothing) {
    std::vector<Entry> paths = storetest::makeEntries(1, 7);
    const auto before = paths;
    // A missing file counts as success and leaves the target as it was, so a caller can preset
    // defaults before loading.
    ASSERT_TRUE(store.LoadJSON("paths", paths).ok());
    EXPECT_EQ(paths, before);

    Document settings;
    settings.label = "default";
    ASSERT_TRUE(store.LoadJSON("agent/settings", settings).ok());
    EXPECT_EQ(settings.label, "default");
    // Loading resolves a path but makes no directory for it.
    EXPECT_FALSE(testsupport::isDirectory(dir / "agent"));
    EXPECT_TRUE(testsupport::listDir(dir.path()).empty());
}

TEST_F(StoreTest, SavingANestedKeyCreatesItsDirectories) {
    // umask 022 removes no bits from 0755 or 0600, so the expected modes below hold whether the
    // store sets them itself or relies on this mask.
    ScopedUmask mask(022);
    Document doc;
    doc.label = "x";
    // The second key needs three missing directories in a row.
    for (const char* key : {"agent/settings", "agent/messages/deep/one"}) {
        ASSERT_TRUE(store.SaveJSON(key, doc).ok()) << key;
        Document back;
        ASSERT_TRUE(store.LoadJSON(key, back).ok()) << key;
        EXPECT_EQ(back.label, "x") << key;
    }
    EXPECT_EQ(testsupport::modeOf(dir / "agent"), 0755);
    EXPECT_EQ(testsupport::modeOf(dir / "agent/messages/deep"), 0755);
    // The file mode is 0600 even though the umask would allow more.
    EXPECT_EQ(testsupport::modeOf(dir / "agent/settings.json"), 0600);
}

TEST_F(StoreTest, EmptyAndAbsentListsStayDistinct) {
    using List = std::optional<std::vector<std::string>>;
    struct Case {
        const char* name;
        List value;
        const char* stored;
    } cases[] = {
        {"empty", List(std::vector<std::string>{}), "[]"},
        {"absent", std::nullopt, "null"},
        {"one", List(std::vector<std::string>{"a"}), "[\n  \"a\"\n]"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store.SaveJSON("collections", c.value).ok()) << c.name;
        EXPECT_EQ(testsupport::readFile(dir / "collections.json"), c.stored) << c.name;
        // Start from the opposite state so a load that did nothing is caught.
        List back = c.value ? List() : List(std::vector<std::string>{"stale"});
        ASSERT_TRUE(store.LoadJSON("collections", back).ok()) << c.name;
        EXPECT_EQ(back, c.value) << c.name;
    }
    // A plain list that is empty is still a list, not null.
    ASSERT_TRUE(store.SaveJSON("paths", std::vector<std::string>{}).ok());
    EXPECT_EQ(testsupport::readFile(dir / "paths.json"), "[]");
}

TEST_F(StoreTest, DocumentIsIndentedByTwoSpacesWithEscapesAndNoTrailingNewline) {
    Document doc;
    doc.label = "a<b > c & d";
    // The pairs are inserted b first, but std::map keeps them sorted, so the file lists "a" before
    // "b".
    doc.counts = {{"b", 2}, {"a", 1}};
    doc.absent = std::nullopt;
    ASSERT_TRUE(store.SaveJSON("agent/settings", doc).ok());
    EXPECT_EQ(testsupport::readFile(dir / "agent/settings.json"),
              "{\n"
              "  \"label\": \"a\\u003cb \\u003e c \\u0026 d\",\n"
              "  \"counts\": {\n"
              "    \"a\": 1,\n"
              "    \"b\": 2\n"
              "  },\n"
              "  \"empty\": [],\n"
              "  \"absent\": null,\n"
              "  \"meta\": {}\n"
              "}");
    Document back;
    ASSERT_TRUE(store.LoadJSON("agent/settings", back).ok());
    EXPECT_EQ(back.label, "a<b > c & d");
    EXPECT_EQ(back.counts, doc.counts);
}

// Loading accepts compact text, tabs, CRLF line ends and trailing blank lines, and it ignores
// "extra". Document has no such field, so a save after the load drops it.
TEST_F(StoreTest, LoadAcceptsAnyLayoutAndDropsUnknownKeysOnTheNextSave) {
    const char* layouts[] = {
        R"({"label":"compact","extra":{"kept":false},"counts":{"z":26}})",
        "{\n\t\"label\" : \"tabs\",\r\n \"extra\": [1, 2],\n\"counts\": {\"z\": 26}\n}\n\n",
    };
    for (const char* text : layouts) {
        testsupport::writeFile(dir / "configs.json", text);
        Document doc;
        ASSERT_TRUE(store.LoadJSON("configs", doc).ok()) << text;
        EXPECT_EQ(doc.counts, (std::map<std::string, int>{{"z", 26}})) << text;
        ASSERT_TRUE(store.SaveJSON("configs", doc).ok());
        auto saved = testsupport::readFile(dir / "configs.json");
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->find("extra"), std::string::npos) << *saved;
    }
}

TEST_F(StoreTest, UndecodableDocumentFailsWithTheDecoderErrorAndIsLeftAlone) {
    const char* documents[] = {
        "",                                  // an empty file is not a document
        "[{\"id\": \"1\"",                   // cut short
        "[] []",                             // trailing text
        "{\"id\": \"not a list\"}",          // an object where a list belongs
        "[{\"timestamp\": \"yesterday\"}]",  // text where a number belongs
        "[{\"timestamp\": 1.5}]",            // a fraction where a whole number belongs
        "[{\"tags\": [1]}]",                 // number inside a list of texts
    };
    for (const char* text : documents) {
        testsupport::writeFile(dir / "history_local.json", text);
        std::vector<Entry> target;
        auto st = store.LoadJSON("history_local", target);
        ASSERT_FALSE(st.ok()) << text;
        std::vector<Entry> fresh;
        auto direct = json::fromJson(text, fresh);
        ASSERT_FALSE(direct.ok()) << text;
        // Text that is not JSON at all names the file and the line; JSON of
        // the wrong shape gives the decoder's message unchanged.
        const bool unparsable = !json::parse(text).ok();
        EXPECT_EQ(st.error().text(),
                  unparsable ? "history_local.json: " + direct.error().text() + " at line 1" : direct.error().text())
            << text;
        EXPECT_FALSE(st.error().text().empty()) << text;
        // No repair, no backup: the directory holds exactly what it held.
        EXPECT_EQ(testsupport::readFile(dir / "history_local.json"), text);
        // The failed load made no backup or repaired copy; the directory still lists only the
        // original file.
        EXPECT_EQ(testsupport::listDir(dir.path()), std::vector<std::string>{"history_local.json"});
    }
}

TEST_F(StoreTest, AFileThatCannotBeReadIsAnErrorNotAMissingDocument) {
    // A directory where the document belongs: opening works, reading fails.
    ASSERT_EQ(::mkdir((dir / "paths.json").c_str(), 0755), 0);
    std::vector<Entry> target;
    auto st = store.LoadJSON("paths", target);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().text().find("paths.json"), std::string::npos) << st.error().text();
}

TEST_F(StoreTest, SuccessfulSaveLeavesOnlyTheTargetWithOwnerOnlyMode) {
    // With umask 0 nothing is masked, so the 0600 seen below must come from the store itself.
    ScopedUmask mask(0);
    // A file that was readable by everyone before is owner-only after a save.
    testsupport::writeFile(dir / "configs.json", "[]");
    ASSERT_EQ(::chmod((dir / "configs.json").c_str(), 0644), 0);
    for (int round = 0; round < 3; ++round) {
        auto entries = storetest::makeEntries(5, round);
        ASSERT_TRUE(store.SaveJSON("configs", entries).ok());
        // The file that was 0644 before is 0600 after each save.
        EXPECT_EQ(testsupport::modeOf(dir / "configs.json"), 0600);
        // The listing holds only the target after each round, so every save left no temporary file
        // behind.
        EXPECT_EQ(testsupport::listDir(dir.path()), std::vector<std::string>{"configs.json"});
        std::vector<Entry> back;
        ASSERT_TRUE(store.LoadJSON("configs", back).ok());
        EXPECT_EQ(back, entries);
    }
    ASSERT_TRUE(store.SaveJSON("agent/sessions", storetest::makeEntries(1, 1)).ok());
    EXPECT_EQ(testsupport::modeOf(dir / "agent/sessions.json"), 0600);
    EXPECT_TRUE(testsupport::tempFilesIn(dir / "agent").empty());
}

TEST_F(StoreTest, RawDocumentRoundTripsByteForByte) {
    // readDocument returns a result holding an optional: the call succeeds with an empty optional
    // when the file does not exist.
    EXPECT_FALSE(store.readDocument("collections")->has_value());
    // The non-ASCII bytes show the raw path stores bytes unchanged and adds no newline.
    std::string bytes = "{\n  \"k\": \"\xe4\xbd\xa0\xe5\xa5\xbd\"\n}";
    ASSERT_TRUE(store.saveDocument("collections", bytes).ok());
    auto back = store.readDocument("collections");
    ASSERT_TRUE(back.ok());
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back, bytes);
}

TEST(StoreHome, DefaultStoreLivesInTheHomeDataDirectory) {
    TempDir home;
    // The home's own parents are missing too; all of them are made.
    std::string homePath = home / "users/someone";
    const char* oldHome = std::getenv("HOME");
    // The value is copied now because the pointer getenv returns may not survive the setenv below.
    // An unset HOME is remembered as nullopt, so the end of the test can unset it again.
    std::optional<std::string> saved = oldHome ? std::optional<std::string>(oldHome) : std::nullopt;
    ::setenv("HOME", homePath.c_str(), 1);
    {
        ScopedUmask mask(022);
        // The default constructor builds <HOME>/.torvaneTool, making every missing parent with it.
        Manager store;
        EXPECT_EQ(store.GetConfigDir(), homePath + "/.torvaneTool");
        EXPECT_TRUE(testsupport::isDirectory(homePath + "/.torvaneTool"));
        EXPECT_EQ(testsupport::modeOf(homePath + "/.torvaneTool"), 0755);
        // Making the store reads and writes no document.
        EXPECT_TRUE(testsupport::listDir(homePath + "/.torvaneTool").empty());
        EXPECT_EQ(store.pathForKey("history_public"), homePath + "/.torvaneTool/history_public.json");
        ASSERT_TRUE(store.SaveJSON("paths", std::vector<std::string>{"p"}).ok());
        EXPECT_EQ(testsupport::readFile(homePath + "/.torvaneTool/paths.json"), "[\n  \"p\"\n]");
    }
    if (saved) {
        ::setenv("HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

TEST_F(StoreTest, ParseErrorsNameTheFileAndTheLine) {
    struct Case {
        const char* key;
        const char* file;
        const char* text;
        const char* error;
    } cases[] = {
        {"collections", "collections.json", "[\n  {\n    \"id\": x\n  }\n]",
         "collections.json: syntax error at line 3"},
        {"agent/settings", "agent/settings.json", "{\n  \"a\": 1,\n", "agent/settings.json: incomplete JSON at line 3"},
        {"configs", "configs.json", "[]\n]", "configs.json: extra data at line 2"},
    };
    for (const auto& c : cases) {
        // Saving first makes the agent directory, so the raw text can then be written into
        // agent/settings.json.
        ASSERT_TRUE(store.SaveJSON(c.key, std::vector<std::string>{}).ok());
        testsupport::writeFile(dir / c.file, c.text);
        std::vector<Entry> target;
        auto st = store.LoadJSON(c.key, target);
        ASSERT_FALSE(st.ok()) << c.key;
        EXPECT_EQ(st.error().text(), c.error) << c.key;
    }
}

TEST_F(StoreTest, SavesNoDocumentThatLoadingCouldNotReadBack) {
    // [{"headers": {"v": [[...]]}}] nested `depth` levels in all: the list,
    // the entry and its headers, then the value.
    auto documentOfDepth = [](std::size_t depth) {
        // The outer list, the entry and its headers map take three levels, so the value gets depth
        // - 3 levels of lists. For depth 5 that is "[[]]".
        json::Value v = *json::parse(std::string(depth - 3, '[') + std::string(depth - 3, ']'));
        storetest::Entry e;
        e.headers["v"] = v;
        return std::vector<Entry>{e};
    };
    // As deep as loading reads: saved and loaded back.
    const std::size_t deepest = json::kMaxDepth;
    ASSERT_TRUE(store.SaveJSON("history_local", documentOfDepth(deepest)).ok());
    std::vector<Entry> loaded;
    auto st = store.LoadJSON("history_local", loaded);
    ASSERT_TRUE(st.ok()) << st.error().text();
    // The depth measured in the saved file equals the requested depth, which confirms the
    // three-level count above.
    ASSERT_EQ(json::nestingDepth(*testsupport::readFile(dir / "history_local.json")), deepest);

    // One level more is refused before anything is written; the saved
    // document stays as it was, and loadable.
    const auto before = testsupport::readFile(dir / "history_local.json");
    // The refusal comes before any write, so the previous file stays byte for byte and no
    // temporary file is left.
    auto refused = store.SaveJSON("history_local", documentOfDepth(deepest + 1));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(),
              "history_local.json: not saved: nested deeper than 10000 levels, more than loading reads back");
    EXPECT_EQ(testsupport::readFile(dir / "history_local.json"), before);
    EXPECT_TRUE(testsupport::tempFilesIn(dir.path()).empty());
    EXPECT_TRUE(store.LoadJSON("history_local", loaded).ok());
}
