// Key paths read the same way as the log's search reads them in the page
// (frontend keyPath.test.ts has the same table), with one difference: a
// single name is a path here.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.hpp"
#include "services/runner/key_path.hpp"

using namespace torvane;

namespace {

// One row of the parse table: the text given to parseKeyPath and the text keyPathText must print
// for the parsed path, or nullopt when parsing must fail.
struct ParseCase {
    const char* text;
    std::optional<std::string> path;  // written back by keyPathText, or none
};

class KeyPathParse : public testing::TestWithParam<ParseCase> {};

// A round trip: parsing succeeds exactly when the row expects a path, and printing it gives the
// expected text. For example, "  header.sid  " parses with its outer spaces dropped and prints as
// "header.sid".
TEST_P(KeyPathParse, ReadsLikeTheWorkbench) {
    const auto& c = GetParam();
    auto parsed = parseKeyPath(c.text);
    // ASSERT rather than EXPECT, so *c.path below is never dereferenced when the row holds nullopt
    // but parsing succeeded.
    ASSERT_EQ(parsed.has_value(), c.path.has_value()) << c.text;
    if (parsed) {
        EXPECT_EQ(keyPathText(*parsed), *c.path) << c.text;
    }
}

// Accepted: a bracket index and a dotted digit segment ("items.0"), each printed back as written;
// a leading bracket; and "$", "-" and "_" inside a name. Refused: "::"; an empty segment from a
// leading, trailing or doubled dot; an index that is not a number, is negative or is empty; a
// space inside a name; and a name segment starting with a digit or "-".
INSTANTIATE_TEST_SUITE_P(Table, KeyPathParse,
                         testing::Values(ParseCase{"header.sid", "header.sid"},
                                         ParseCase{"data.result.text", "data.result.text"},
                                         ParseCase{"data.items[0]", "data.items[0]"},
                                         ParseCase{"data.items[12].name", "data.items[12].name"},
                                         ParseCase{"data.items.0", "data.items.0"},
                                         ParseCase{"[1].code", "[1].code"},
                                         ParseCase{"  header.sid  ", "header.sid"},
                                         ParseCase{"$meta.a-b_c", "$meta.a-b_c"},
                                         ParseCase{"code", "code"},
                                         ParseCase{"res::config.x", std::nullopt},
                                         ParseCase{"header.", std::nullopt},
                                         ParseCase{".header.sid", std::nullopt},
                                         ParseCase{"header..sid", std::nullopt},
                                         ParseCase{"data.items[x]", std::nullopt},
                                         ParseCase{"data.items[-1]", std::nullopt},
                                         ParseCase{"data.items[]", std::nullopt},
                                         ParseCase{"hello world.x", std::nullopt},
                                         ParseCase{"1abc.x", std::nullopt},
                                         ParseCase{"-x.y", std::nullopt},
                                         ParseCase{"", std::nullopt}));

// One row of the read table: a path, and the value readKeyPath must find as canonical JSON text,
// or nullopt when it must return nullptr.
struct ReadCase {
    const char* path;
    std::optional<std::string> value;  // the value found as JSON, or none
};

class KeyPathRead : public testing::TestWithParam<ReadCase> {};

// "data" holds a key "0" beside the "items" array, so the rows can show how a position is read in
// an object and in an array. "note" holds a JSON null, to tell a stored null apart from an absent
// key.
const char* kReply = R"({"header":{"sid":"abc","code":0,"note":null},
    "data":{"items":[{"name":"first"},{"name":"second"}],"result":{"text":"你好"},"0":"zero"}})";

TEST_P(KeyPathRead, FindsTheNamedValue) {
    const auto& c = GetParam();
    auto reply = json::parse(kReply);
    ASSERT_TRUE(reply.ok());
    auto path = parseKeyPath(c.path);
    ASSERT_TRUE(path.has_value()) << c.path;
    const json::Value* found = readKeyPath(*reply, *path);
    // A stored JSON null still gives a non-null pointer (the header.note row), so nullptr only
    // ever means that nothing was found.
    ASSERT_EQ(found != nullptr, c.value.has_value()) << c.path;
    if (found) {
        EXPECT_EQ(json::encode(json::canonical(*found)), *c.value) << c.path;
    }
}

// A dotted digit indexes an array just as brackets do. An index past the end, or one too large for
// any integer, gives nullptr rather than an error. A name used on an array, and any step into a
// string value, also find nothing.
INSTANTIATE_TEST_SUITE_P(Table, KeyPathRead,
                         testing::Values(ReadCase{"header.sid", "\"abc\""}, ReadCase{"header.code", "0"},
                                         ReadCase{"header.note", "null"},
                                         ReadCase{"data.result", R"({"text":"你好"})"},
                                         ReadCase{"data.items[1].name", "\"second\""},
                                         ReadCase{"data.items.0.name", "\"first\""},
                                         ReadCase{"data[0]", "\"zero\""},  // a position in an object is a key
                                         ReadCase{"data.items[2].name", std::nullopt},
                                         ReadCase{"data.items[99999999999999999999999]", std::nullopt},
                                         ReadCase{"data.items.first", std::nullopt},
                                         ReadCase{"header.missing", std::nullopt},
                                         ReadCase{"header.sid.length", std::nullopt},
                                         ReadCase{"data.result.text.x", std::nullopt}));

// A root that is an array is indexed by the leading "[0]". Against the object root, the same step
// is read as the key "0", which that object lacks, so the read returns nullptr.
TEST(KeyPath, AReplyThatIsAListIsEnteredByPosition) {
    auto list = json::parse(R"([{"code":7}])");
    auto object = json::parse(R"({"code":7})");
    auto path = parseKeyPath("[0].code");
    ASSERT_TRUE(list.ok() && object.ok() && path.has_value());
    const json::Value* found = readKeyPath(*list, *path);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(json::encode(*found), "7");
    EXPECT_EQ(readKeyPath(*object, *path), nullptr);
}

}  // namespace
