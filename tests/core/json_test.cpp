/*
 * Pins the JSON layer's conventions: number formatting, canonical encoding, writer composition,
 * invalid UTF-8 handling, record mapping through describe(), absent-versus-empty output, decode
 * errors, surrogate escapes, error positions and nesting depth. Most expectations come from a
 * shared vector file and not from literals in this file, so the same conventions can be checked
 * elsewhere against the same data. The small record structs each exist to isolate a single mapping
 * rule.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "core/json_record.hpp"

using namespace torvane;

namespace {

// The shared vectors live outside the source tree. When that path cannot be opened, a copy beside
// this test is used. A parse failure is reported once, and a null value is returned so that later
// at() calls fail inside the test rather than crash.
json::Value loadVectors() {
    std::ifstream in(std::string(TORVANE_SOURCE_DIR) + "/../shared/vectors/json-conventions.json");
    if (!in) in.open(std::string(TORVANE_SOURCE_DIR) + "/tests/core/json-conventions.json");
    std::stringstream ss;
    ss << in.rdbuf();
    auto parsed = json::parse(ss.str());
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? *parsed : json::Value{};
}

// Copies a JSON string value into std::string through c_str(), so any embedded NUL would cut the
// copy short.
std::string str(const json::Value& v) { return std::string(v.as_string().c_str()); }

}  // namespace

// Each row gives the number as text, parses it with strtod, and then checks two separate forms:
// the JSON encoding and the plain text rendering.
TEST(JsonConventions, FloatsMatchReferenceForms) {
    auto vectors = loadVectors();
    for (const auto& row : vectors.at("floats").as_array()) {
        double d = std::strtod(str(row.at("value")).c_str(), nullptr);
        EXPECT_EQ(json::formatNumber(d), str(row.at("json"))) << str(row.at("value"));
        EXPECT_EQ(json::textOfNumber(d), str(row.at("text"))) << str(row.at("value"));
    }
}

// Values are made canonical first, which sorts keys, so the compact and the indented outputs are
// both fully determined by the row.
TEST(JsonConventions, GenericValuesRoundTripCompactAndIndented) {
    auto vectors = loadVectors();
    for (const auto& row : vectors.at("values").as_array()) {
        auto parsed = json::parse(str(row.at("input")));
        ASSERT_TRUE(parsed.ok()) << str(row.at("name"));
        auto canon = json::canonical(*parsed);
        EXPECT_EQ(json::encode(canon), str(row.at("output"))) << str(row.at("name"));
        EXPECT_EQ(json::encode(canon, true), str(row.at("indented"))) << str(row.at("name"));
    }
}

// compactEncoded must turn indented output back into compact output without touching layout
// characters inside strings. The extra hand-built value places spaces, colons, brackets and quotes
// inside a key and a value to prove this.
TEST(JsonConventions, EncodedPartsAreCompactedAndPlacedAsTheWriterWouldWriteThem) {
    auto vectors = loadVectors();
    std::vector<json::Value> values;
    for (const auto& row : vectors.at("values").as_array())
        values.push_back(json::canonical(*json::parse(str(row.at("input")))));
    // Strings with the layout characters inside them stay as they are.
    values.push_back(
        json::Value(json::Object{{"a b", json::Value(" x : [1, 2] \" }")}, {"k", json::Array{1.0, json::Object{}}}}));
    for (const auto& v : values) {
        SCOPED_TRACE(json::encode(v));
        EXPECT_EQ(json::compactEncoded(json::encode(v, true)), json::encode(v));
        for (bool indent : {false, true}) {
            // The same value written whole, and put together from its parts.
            json::Array twice{v, json::Object{{"inner", v}}};
            // raw() splices pre-encoded text in as one element. The writer must still add commas
            // and, when indenting, shift the spliced lines to the right depth, so that the result
            // equals encoding the whole array in one go.
            json::Writer w(indent);
            w.beginArray();
            w.raw(json::encode(v, indent));
            w.beginObject();
            w.key("inner");
            w.raw(json::encode(v, indent));
            w.endObject();
            w.endArray();
            EXPECT_EQ(w.str(), json::encode(json::Value(twice), indent));
        }
    }
    // An encoded value as a record field.
    EXPECT_EQ(json::toJson(std::vector<json::Encoded>{{"{\"a\":1}"}, {}}), "[{\"a\":1},null]");
}

// The invalid byte 0xff is written as the escaped replacement character, and the bytes on either
// side are kept.
TEST(JsonConventions, InvalidUtf8IsReplaced) {
    std::string out;
    json::appendQuoted(out, std::string("a\xff"
                                        "b"));
    EXPECT_EQ(out, "\"a\\ufffdb\"");
    // A truncated multi-byte sequence and a lone continuation byte each become one replacement.
    out.clear();
    // Here the first two bytes form one cut-off sequence and give one replacement, while the stray
    // byte after "x" gives its own. Two bytes in, three replacements out would be wrong, so this
    // pins the count.
    json::appendQuoted(out, std::string("\xe8\xbf"
                                        "x\x80"));
    EXPECT_EQ(out, "\"\\ufffd\\ufffdx\\ufffd\"");
}

namespace {

struct Inner {
    std::string name;
};
inline auto describe(Inner*) { return json::record<Inner>("Inner", json::field("name", &Inner::name)); }

// Every field except l and m is declared with omitEmpty, so l and m always appear, even when they
// are null, while the rest vanish when empty. The mix of optional containers, a generic Value and
// a nested record covers each mapping path.
struct Sample {
    std::optional<std::vector<int>> l;
    std::optional<std::map<std::string, int>> m;
    std::string text;
    std::int64_t count = 0;
    bool flag = false;
    std::optional<std::vector<Inner>> items;
    json::Value extra;
    std::optional<Inner> inner;
};
inline auto describe(Sample*) {
    return json::record<Sample>(
        "Sample", json::field("l", &Sample::l), json::field("m", &Sample::m),
        json::field("text", &Sample::text, json::omitEmpty), json::field("count", &Sample::count, json::omitEmpty),
        json::field("flag", &Sample::flag, json::omitEmpty), json::field("items", &Sample::items, json::omitEmpty),
        json::field("extra", &Sample::extra, json::omitEmpty), json::field("inner", &Sample::inner, json::omitEmpty));
}

// OnlyList, OnlyMap, Omitted and Indented each hold a single rule, so their output can be compared
// with one vector entry: an unset optional, an empty container, omission, and empty containers
// written indented.
struct OnlyList {
    std::optional<std::vector<int>> l;
};
inline auto describe(OnlyList*) { return json::record<OnlyList>("OnlyList", json::field("l", &OnlyList::l)); }

struct OnlyMap {
    std::optional<std::map<std::string, int>> m;
};
inline auto describe(OnlyMap*) { return json::record<OnlyMap>("OnlyMap", json::field("m", &OnlyMap::m)); }

struct Omitted {
    std::optional<std::vector<int>> l;
};
inline auto describe(Omitted*) {
    return json::record<Omitted>("Omitted", json::field("l", &Omitted::l, json::omitEmpty));
}

struct Indented {
    std::vector<int> a;
    std::map<std::string, int> b;
    std::vector<int> c;
};
inline auto describe(Indented*) {
    return json::record<Indented>("Indented", json::field("a", &Indented::a), json::field("b", &Indented::b),
                                  json::field("c", &Indented::c));
}

}  // namespace

// An unset optional list writes null, and a set but empty one writes []. With omitEmpty, both are
// dropped. So omission cannot tell the two apart, but plain output can.
TEST(JsonRecords, AbsentVersusEmptyMatchesReference) {
    auto ref = loadVectors().at("nil_slice_vs_empty");
    EXPECT_EQ(json::toJson(OnlyList{std::vector<int>{}}), str(ref.at("empty")));
    EXPECT_EQ(json::toJson(OnlyList{}), str(ref.at("nil")));
    EXPECT_EQ(json::toJson(OnlyMap{}), str(ref.at("nil_map")));
    EXPECT_EQ(json::toJson(Omitted{}), str(ref.at("omitempty_nil")));
    EXPECT_EQ(json::toJson(Omitted{std::vector<int>{}}), str(ref.at("omitempty_nil")));
    EXPECT_EQ(json::toJson(Indented{{}, {}, {1}}, true), str(ref.at("indented_empty")));
}

TEST(JsonRecords, DeclaredOrderSortedMapsAndOmission) {
    Sample s;
    s.m = std::map<std::string, int>{{"b", 2}, {"a", 1}, {"B", 3}};
    s.text = "a<b&c>";
    s.extra = *json::parse(R"({"z":1,"a":[{"y":2,"x":1}]})");
    EXPECT_EQ(
        json::toJson(s),
        R"({"l":null,"m":{"B":3,"a":1,"b":2},"text":"a\u003cb\u0026c\u003e","extra":{"a":[{"x":1,"y":2}],"z":1}})");
}

// Keys match fields regardless of case, so "COUNT" and "NAME" still bind, and the nested record
// follows the same rule. Unknown keys are skipped without an error.
TEST(JsonRecords, DecodeIgnoresUnknownKeysAndFoldsCase) {
    Sample s;
    s.text = "kept";
    auto st = json::fromJson(R"({"COUNT": 7, "unknown": [1,2], "items": [{"name":"x"}], "inner": {"NAME":"y"}})", s);
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(s.count, 7);
    EXPECT_EQ(s.text, "kept");  // missing keys leave fields as they were
    ASSERT_TRUE(s.items.has_value());
    EXPECT_EQ((*s.items)[0].name, "x");
    ASSERT_TRUE(s.inner.has_value());
    EXPECT_EQ(s.inner->name, "y");
}

// An integer field rejects any number written with a fraction, including 2.0. The message shows
// the number in its shortest form, so 2.0 appears as "2". A top-level type mismatch names the
// record type, not a field.
TEST(JsonRecords, DecodeTypeErrors) {
    struct Case {
        const char* input;
        const char* message;
    } cases[] = {
        {R"({"count": 1.5})", "json: cannot unmarshal number 1.5 into field Sample.count of type int"},
        {R"({"count": 2.0})", "json: cannot unmarshal number 2 into field Sample.count of type int"},
        {R"({"text": 3})", "json: cannot unmarshal number 3 into field Sample.text of type string"},
        {R"({"items": {}})", "json: cannot unmarshal object into field Sample.items of type list"},
        {R"([1])", "json: cannot unmarshal array into value of type Sample"},
    };
    for (const auto& c : cases) {
        Sample s;
        auto st = json::fromJson(c.input, s);
        ASSERT_FALSE(st.ok()) << c.input;
        EXPECT_EQ(st.error().text(), c.message);
    }
}

// Numbers in a generic Value are stored as doubles. This integer is above 2^53, so it rounds to
// the nearest double, and that double's shortest form prints as ...567000. Keys come out sorted.
TEST(JsonRecords, GenericValuesDecodeToDoublesAndSortedKeys) {
    Sample s;
    ASSERT_TRUE(json::fromJson(R"({"extra": {"b": 12345678901234567890, "a": 1}})", s).ok());
    EXPECT_EQ(json::encode(s.extra), R"({"a":1,"b":12345678901234567000})");
}

// textOf gives a plain, unquoted rendering. Null becomes "<nil>", and a million switches to
// exponent form. Arrays are separated by spaces, and objects print as map[...] with their keys
// sorted.
TEST(JsonText, TextOfValues) {
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {R"("x y")", "x y"},  {"true", "true"}, {"null", "<nil>"},       {"3", "3"},
        {"1000000", "1e+06"}, {"0.5", "0.5"},   {R"([1,"a"])", "[1 a]"}, {R"({"b":1,"a":2})", "map[a:2 b:1]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::textOf(*json::parse(c.json)), c.text) << c.json;
    }
}

// Each row checks against the same "output" column as the encode(canonical()) test. The extra case
// shows that when a key repeats, the last value wins, so "a" ends up as 2.
TEST(JsonConventions, CanonicalWritingNeedsNoCopy) {
    // writeCanonical must read exactly like encode(canonical(v)).
    auto vectors = loadVectors();
    for (const auto& row : vectors.at("values").as_array()) {
        auto parsed = json::parse(str(row.at("input")));
        json::Writer w;
        json::writeCanonical(w, *parsed);
        EXPECT_EQ(w.str(), str(row.at("output")));
    }
    json::Writer w;
    json::writeCanonical(w, *json::parse(R"({"b":12345678901234567890,"a":1,"a":2})"));
    EXPECT_EQ(w.str(), R"({"a":2,"b":12345678901234567000})");
}

TEST(JsonReader, LoneSurrogateEscapesReadAsTheReplacementCharacter) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct Case {
        const char* json;
        std::string text;
    } cases[] = {
        {R"("\ud800")", replacement},
        {R"("a\udc00b")", "a" + replacement + "b"},
        {R"("\uD800x")", replacement + "x"},
        {R"("\ud800\ud800")", replacement + replacement},
        {R"("\ud800\u0041")", replacement + "A"},
        {R"("\udc00\ud800")", replacement + replacement},
        {R"("x\ud83d")", "x" + replacement},
        // A proper pair is one character, and an escaped backslash is no escape.
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\\ud800")", "\\ud800"},
        {R"("\\\ud800")", "\\" + replacement},
    };
    for (const auto& c : cases) {
        auto parsed = json::parse(c.json);
        ASSERT_TRUE(parsed.ok()) << c.json << ": " << parsed.error().text();
        EXPECT_EQ(str(*parsed), c.text) << c.json;
    }
    // In keys and deep inside a value alike.
    auto object = json::parse(R"({"k\udbff":[{"v":"\udfff"}]})");
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(json::encode(*object), "{\"k" + replacement + "\":[{\"v\":\"" + replacement + "\"}]}");
    // What else makes a text unreadable still does.
    EXPECT_FALSE(json::parse(R"("\ud80")").ok());
    EXPECT_FALSE(json::parse(R"("\ud800\u12")").ok());
}

TEST(JsonReader, FailuresTellWhereTheTextStoppedMakingSense) {
    struct Case {
        std::string text;
        std::string message;
        std::size_t line;
    } cases[] = {
        {"{\n  \"a\": 1,\n  \"b\": x\n}", "syntax error", 3},
        {"[1,\n2,", "incomplete JSON", 2},
        {"{} x", "extra data", 1},
        {"", "incomplete JSON", 1},
    };
    for (const auto& c : cases) {
        std::size_t at = 0;
        auto parsed = json::parse(c.text, &at);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.error().text(), c.message) << c.text;
        EXPECT_EQ(json::lineAt(c.text, at), c.line) << c.text;
    }
}

// nestingDepth counts brackets in raw text and ignores any that sit inside strings, including
// strings with escaped quotes. nestsDeeperThan(v, d) is true exactly when v nests more than d
// levels, so each case must be false at its own depth and true at one level less.
TEST(JsonReader, DepthIsCountedAlikeInTextsAndValues) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The reader takes exactly kMaxDepth levels; counting the text agrees.
    EXPECT_TRUE(json::parse(nested(json::kMaxDepth)).ok());
    EXPECT_FALSE(json::parse(nested(json::kMaxDepth + 1)).ok());
    EXPECT_EQ(json::nestingDepth(nested(json::kMaxDepth)), json::kMaxDepth);

    struct Case {
        const char* json;
        std::size_t depth;
    } cases[] = {
        {"1", 0},
        {R"("[{")", 0},
        {"[]", 1},
        {R"({"a":[1,{"b":[]}],"c":{}})", 4},
        {R"(["]\"]]", [[]]])", 3},
        {"{\n  \"a\": [\n    1\n  ]\n}", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::nestingDepth(c.json), c.depth) << c.json;
        auto value = json::parse(c.json);
        ASSERT_TRUE(value.ok()) << c.json;
        EXPECT_FALSE(json::nestsDeeperThan(*value, c.depth)) << c.json;
        if (c.depth > 0) {
            EXPECT_TRUE(json::nestsDeeperThan(*value, c.depth - 1)) << c.json;
        }
    }
}
