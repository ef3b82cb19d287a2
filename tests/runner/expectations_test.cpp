// The evaluator of expectations, one case a line: every operator, every
// scope, the timing, count and connection kinds, and what happens with a
// missing key, a frame that is not JSON and a regular expression that does
// not compile (a failed expectation with its reason, never a crash).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "services/runner/expectations.hpp"

using namespace torvane;

namespace {

// `detail`, when set, is the required start of the result's reason. `connectionError` is passed to
// the evaluator as the exchange's connection error.
struct Case {
    const char* name;
    const char* expectation;          // the expectation as the page writes it
    std::vector<const char*> frames;  // JSON or plain text, in order
    bool passed;
    const char* actual;  // the actual value as JSON
    const char* detail = "";
    const char* connectionError = "";
};

// Frames arrive at 10 ms and then every 100 ms after, so with two frames the first reply is at 10
// and the last at 110. A frame that does not parse is passed with no JSON value.
ExpectationResult evaluate(const Case& c) {
    Expectation e;
    // EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
    // void.
    EXPECT_TRUE(json::fromJson(c.expectation, e).ok()) << c.expectation;
    ExpectationTracker tracker(e);
    ExchangeFacts facts;
    facts.connectionError = c.connectionError;
    double ms = 10;
    for (const char* text : c.frames) {
        auto parsed = json::parse(text);
        ReceivedFrame frame{ms, text, parsed ? &*parsed : nullptr};
        tracker.observe(frame);
        if (!facts.firstReplyMs) facts.firstReplyMs = ms;
        facts.lastReplyMs = ms;
        ++facts.frames;
        ms += 100;
    }
    return tracker.finish(facts);
}

class Evaluator : public testing::TestWithParam<Case> {};

TEST_P(Evaluator, Decides) {
    const Case& c = GetParam();
    ExpectationResult r = evaluate(c);
    EXPECT_EQ(r.passed, c.passed) << c.name;
    // The actual value is compared in canonical form, so object key order in the result does not
    // matter.
    EXPECT_EQ(json::encode(json::canonical(r.actual)), c.actual) << c.name;
    // A reason given in the table is the start of the reason shown (the
    // regular expression engine words the rest).
    if (*c.detail) {
        // rfind at position 0 returns 0 only when the reason starts with the table's text.
        EXPECT_EQ(r.detail.rfind(c.detail, 0), 0u) << c.name << ": " << r.detail;
    } else {
        EXPECT_EQ(r.detail, "") << c.name;
    }
}

// kOk has code 0 and status 1 plus text and a mixed list; kDone has code 0 and status 2; kBad has
// a nonzero code, status 2 and a message.
const char* kOk = R"({"header":{"code":0,"status":1,"sid":"abc@hf01"},"payload":{"result":{"text":"你好，世界"}},"items":[1,2,"x"]})";
const char* kDone = R"({"header":{"code":0,"status":2,"sid":"abc@hf01"},"payload":{"result":{"text":"再见"}}})";
const char* kBad = R"({"header":{"code":10163,"status":2,"message":"invalid"}})";

// gtest parameter names may hold only letters, digits and underscores, so every other character
// becomes '_'. Each row's name must still be distinct after this.
std::string name(const testing::TestParamInfo<Case>& info) {
    std::string n = info.param.name;
    // The cast keeps std::isalnum defined for bytes above 127, such as those of UTF-8 text.
    for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return n;
}

// Under "every", the reported value is that of the first frame that breaks the rule. Under "any",
// a failing run reports the last frame seen. A frame missing the key does not replace a value
// already found. The timing rows use evaluate's clock: the last of two frames is at 110 ms.
INSTANTIATE_TEST_SUITE_P(
    Table, Evaluator,
    testing::Values(
        // Operators, on one frame.
        Case{"eq number", R"({"kind":"frame","path":"header.code","op":"eq","value":0,"scope":"any"})", {kOk}, true, "0"},
        Case{"eq number as float", R"({"kind":"frame","path":"header.code","op":"eq","value":0.0})", {kOk}, true, "0"},
        Case{"eq text is not a number", R"({"kind":"frame","path":"header.code","op":"eq","value":"0"})", {kOk}, false, "0"},
        Case{"eq object ignores key order", R"({"kind":"frame","path":"payload","op":"eq","value":{"result":{"text":"你好，世界"}}})", {kOk}, true, R"({"result":{"text":"你好，世界"}})"},
        Case{"eq fails", R"({"kind":"frame","path":"header.code","op":"eq","value":0})", {kBad}, false, "10163"},
        Case{"ne", R"({"kind":"frame","path":"header.code","op":"ne","value":0})", {kBad}, true, "10163"},
        Case{"ne fails", R"({"kind":"frame","path":"header.code","op":"ne","value":0})", {kOk}, false, "0"},
        Case{"contains text", R"({"kind":"frame","path":"payload.result.text","op":"contains","value":"世界"})", {kOk}, true, R"("你好，世界")"},
        Case{"contains list item", R"({"kind":"frame","path":"items","op":"contains","value":"x"})", {kOk}, true, R"([1,2,"x"])"},
        Case{"contains object key", R"({"kind":"frame","path":"header","op":"contains","value":"sid"})", {kOk}, true, R"({"code":0,"sid":"abc@hf01","status":1})"},
        Case{"contains on a number", R"({"kind":"frame","path":"header.code","op":"contains","value":"0"})", {kOk}, false, "0", kNotComparable},
        Case{"matches", R"({"kind":"frame","path":"header.sid","op":"matches","value":"^[a-z]+@hf\\d+$"})", {kOk}, true, R"("abc@hf01")"},
        Case{"matches a number by its text", R"({"kind":"frame","path":"header.code","op":"matches","value":"^101"})", {kBad}, true, "10163"},
        Case{"matches fails", R"({"kind":"frame","path":"header.sid","op":"matches","value":"^x"})", {kOk}, false, R"("abc@hf01")"},
        Case{"exists", R"({"kind":"frame","path":"header.sid","op":"exists"})", {kOk}, true, R"("abc@hf01")"},
        Case{"exists fails on a missing key", R"({"kind":"frame","path":"header.message","op":"exists"})", {kOk}, false, "null", kKeyMissing},
        Case{"absent", R"({"kind":"frame","path":"header.message","op":"absent"})", {kOk}, true, "null"},
        Case{"absent fails", R"({"kind":"frame","path":"header.message","op":"absent"})", {kBad}, false, R"("invalid")"},
        Case{"lt", R"({"kind":"frame","path":"header.status","op":"lt","value":2})", {kOk}, true, "1"},
        Case{"lt fails when equal", R"({"kind":"frame","path":"header.status","op":"lt","value":1})", {kOk}, false, "1"},
        Case{"le", R"({"kind":"frame","path":"header.status","op":"le","value":1})", {kOk}, true, "1"},
        Case{"gt", R"({"kind":"frame","path":"header.code","op":"gt","value":10000})", {kBad}, true, "10163"},
        Case{"ge", R"({"kind":"frame","path":"header.status","op":"ge","value":2})", {kDone}, true, "2"},
        Case{"ge fails", R"({"kind":"frame","path":"header.status","op":"ge","value":2})", {kOk}, false, "1"},
        Case{"lt on texts by bytes", R"({"kind":"frame","path":"header.sid","op":"lt","value":"abd"})", {kOk}, true, R"("abc@hf01")"},
        Case{"lt on a text and a number", R"({"kind":"frame","path":"header.sid","op":"lt","value":3})", {kOk}, false, R"("abc@hf01")", kNotComparable},
        // Scopes over several frames.
        Case{"any: one frame suffices", R"({"kind":"frame","path":"header.status","op":"eq","value":2,"scope":"any"})", {kOk, kDone}, true, "2"},
        Case{"any: none does", R"({"kind":"frame","path":"header.status","op":"eq","value":3,"scope":"any"})", {kOk, kDone}, false, "2"},
        Case{"every: all frames", R"({"kind":"frame","path":"header.code","op":"eq","value":0,"scope":"every"})", {kOk, kDone}, true, "0"},
        Case{"every: the first that breaks it", R"({"kind":"frame","path":"header.code","op":"eq","value":0,"scope":"every"})", {kOk, kBad, kDone}, false, "10163"},
        Case{"every: a text frame breaks it", R"({"kind":"frame","path":"header.code","op":"eq","value":0,"scope":"every"})", {kOk, "plain text"}, false, "null", kFrameNotJson},
        Case{"last: only the last frame", R"({"kind":"frame","path":"header.status","op":"eq","value":2,"scope":"last"})", {kBad, kOk, kDone}, true, "2"},
        Case{"last: an earlier frame does not count", R"({"kind":"frame","path":"header.status","op":"eq","value":1,"scope":"last"})", {kOk, kDone}, false, "2"},
        Case{"no scope means any", R"({"kind":"frame","path":"header.status","op":"eq","value":2})", {kOk, kDone}, true, "2"},
        Case{"no frames at all", R"({"kind":"frame","path":"header.code","op":"eq","value":0,"scope":"every"})", {}, false, "null", kNoReply},
        // Missing keys and frames that are not JSON.
        Case{"missing key", R"({"kind":"frame","path":"header.nothing","op":"eq","value":1})", {kOk}, false, "null", kKeyMissing},
        Case{"missing key beside one found keeps the value", R"({"kind":"frame","path":"header.message","op":"eq","value":"x"})", {kBad, kOk}, false, R"("invalid")"},
        Case{"text frame", R"({"kind":"frame","path":"header.code","op":"eq","value":0})", {"hello"}, false, "null", kFrameNotJson},
        Case{"text frame beside a JSON one", R"({"kind":"frame","path":"header.code","op":"eq","value":0})", {"hello", kOk}, true, "0"},
        Case{"whole text frame", R"({"kind":"frame","path":"","op":"matches","value":"^hel+o$"})", {"hello"}, true, R"("hello")"},
        // Faults of the expectation itself fail it with the reason.
        Case{"bad regular expression", R"({"kind":"frame","path":"header.sid","op":"matches","value":"(unclosed"})", {kOk}, false, "null", "正则表达式无效: "},
        Case{"pattern that is not text", R"({"kind":"frame","path":"header.sid","op":"matches","value":1})", {kOk}, false, "null", "正则表达式必须是文本"},
        Case{"bad path", R"({"kind":"frame","path":"header..code","op":"eq","value":0})", {kOk}, false, "null", "键路径无效: header..code"},
        Case{"unknown operator", R"({"kind":"frame","path":"header.code","op":"like","value":0})", {kOk}, false, "null", "未知的运算: like"},
        Case{"unknown scope", R"({"kind":"frame","path":"header.code","op":"eq","value":0,"scope":"some"})", {kOk}, false, "null", "未知的范围: some"},
        Case{"unknown kind", R"({"kind":"latency"})", {kOk}, false, "null", "未知的断言类型: latency"},
        // Timings, counts and the connection.
        Case{"first reply in time", R"({"kind":"firstReplyMs","max":50})", {kOk, kDone}, true, "10"},
        Case{"first reply late", R"({"kind":"firstReplyMs","max":5})", {kOk}, false, "10"},
        Case{"last reply in time", R"({"kind":"lastReplyMs","max":110})", {kOk, kDone}, true, "110"},
        Case{"last reply late", R"({"kind":"lastReplyMs","max":100})", {kOk, kDone}, false, "110"},
        Case{"no reply to time", R"({"kind":"firstReplyMs","max":100})", {}, false, "null", kNoReply},
        Case{"frames within", R"({"kind":"frames","min":1,"max":2})", {kOk, kDone}, true, "2"},
        Case{"frames over", R"({"kind":"frames","max":1})", {kOk, kDone}, false, "2"},
        Case{"frames under", R"({"kind":"frames","min":3})", {kOk, kDone}, false, "2"},
        Case{"frames with no bound", R"({"kind":"frames"})", {}, true, "0"},
        Case{"no error", R"({"kind":"noError"})", {kOk}, true, "null"},
        Case{"a connection error", R"({"kind":"noError"})", {}, false, R"("连接失败: dial tcp 127.0.0.1:1: Connection refused")", "", "连接失败: dial tcp 127.0.0.1:1: Connection refused"}),
    name);

TEST(Evaluator, APatternThatBacktracksWithoutEndFailsInsteadOfHanging) {
    // The frame is a JSON string of 40 'a's and a '!', so the nested quantifier cannot match and
    // would backtrack exponentially. The evaluator must stop and fail with its own reason.
    std::string text = "\"" + std::string(40, 'a') + "!\"";
    Case c{"catastrophic", R"({"kind":"frame","path":"","op":"matches","value":"^(a+)+$"})", {text.c_str()}, false,
           "", ""};
    ExpectationResult r = evaluate(c);
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.detail, "正则匹配过于复杂");
}

// End conditions use the same frame test as expectations. A frame that is not JSON never meets
// one, and a pattern that does not compile is reported through problem().
TEST(Evaluator, EndConditionsAreFrameConditions) {
    FrameCondition end = FrameCondition::of("header.status", "eq", json::Value(2));
    auto ok = json::parse(kOk);
    auto done = json::parse(kDone);
    ASSERT_TRUE(ok.ok() && done.ok());
    EXPECT_FALSE(end.satisfiedBy(ReceivedFrame{1, kOk, &*ok}));
    EXPECT_TRUE(end.satisfiedBy(ReceivedFrame{2, kDone, &*done}));
    EXPECT_FALSE(end.satisfiedBy(ReceivedFrame{3, "text", nullptr}));
    EXPECT_FALSE(FrameCondition::of("a", "matches", json::Value("[")).problem().empty());
}

struct TextCase {
    const char* expectation;
    const char* description;
};

class ExpectationText : public testing::TestWithParam<TextCase> {};

// Decoded expectations must turn into the text shown for them. Text values appear as JSON, with <
// escaped.
TEST_P(ExpectationText, DescribesIt) {
    Expectation e;
    ASSERT_TRUE(json::fromJson(GetParam().expectation, e).ok());
    EXPECT_EQ(describeExpectation(e), GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExpectationText,
    testing::Values(TextCase{R"({"kind":"frame","path":"header.code","op":"eq","value":0,"scope":"every"})",
                             "header.code == 0 (每一帧)"},
                    TextCase{R"({"kind":"frame","path":"a.b","op":"contains","value":"x<y","scope":"any"})",
                             R"(a.b 包含 "x\u003cy" (任一帧))"},
                    TextCase{R"({"kind":"frame","path":"a","op":"exists","scope":"last"})", "a 存在 (最后一帧)"},
                    TextCase{R"({"kind":"firstReplyMs","max":500})", "首个回复 <= 500 ms"},
                    TextCase{R"({"kind":"lastReplyMs","max":1500.5})", "最后回复 <= 1500.5 ms"},
                    TextCase{R"({"kind":"frames","min":1,"max":3})", "帧数在 1 到 3 之间"},
                    TextCase{R"({"kind":"frames","min":1})", "帧数 >= 1"},
                    TextCase{R"({"kind":"noError"})", "无连接错误"}));

// A failure text is the expectation's description, the actual value, and a note when the key was
// missing. With no scope given, the description says "any".
TEST(ExpectationText, AFailureNamesTheExpectationAndTheActualValue) {
    Case c{"", R"({"kind":"frame","path":"header.code","op":"eq","value":0,"scope":"any"})", {kBad}, false, ""};
    EXPECT_EQ(failureText(evaluate(c)), "header.code == 0 (任一帧): 实际 10163");
    Case missing{"", R"({"kind":"frame","path":"header.x","op":"eq","value":0})", {kBad}, false, ""};
    EXPECT_EQ(failureText(evaluate(missing)), "header.x == 0 (任一帧): 实际 null (键不存在)");
}

// Encoding keeps only the members of the expectation's kind. An "exists" test has no value, and a
// frame-count max of 0 is kept rather than dropped.
TEST(ExpectationRecords, KeepOnlyTheMembersOfTheirKind) {
    Expectation frame;
    ASSERT_TRUE(json::fromJson(R"({"kind":"frame","path":"a","op":"eq","value":0,"scope":"any"})", frame).ok());
    EXPECT_EQ(json::toJson(frame), R"({"kind":"frame","path":"a","op":"eq","value":0,"scope":"any"})");
    Expectation exists;
    ASSERT_TRUE(json::fromJson(R"({"kind":"frame","path":"a","op":"exists","scope":"last"})", exists).ok());
    EXPECT_EQ(json::toJson(exists), R"({"kind":"frame","path":"a","op":"exists","scope":"last"})");
    Expectation frames;
    ASSERT_TRUE(json::fromJson(R"({"kind":"frames","max":0})", frames).ok());
    EXPECT_EQ(json::toJson(frames), R"({"kind":"frames","max":0})");
    Expectation noError;
    ASSERT_TRUE(json::fromJson(R"({"kind":"noError"})", noError).ok());
    EXPECT_EQ(json::toJson(noError), R"({"kind":"noError"})");
}

}  // namespace
