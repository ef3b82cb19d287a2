// The resolver of {{references}}, pure: a table of texts and values against
// one fixed scope and fixed dynamic values, then whole requests, sends with
// fresh dynamic values, and what reaches the log.
#include "services/environments/resolver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"
#include "core/secret_redaction.hpp"
#include "services/environments/reference_syntax.hpp"
#include "support/log_capture.hpp"

namespace {

using namespace torvane;

// A value distinctive enough that finding it anywhere in the captured log can only mean it leaked,
// which is what the redaction test searches for.
constexpr const char* kSecret = "s3cr3t-Value-42";

// Arguments are in the order name, value, kind, enabled, but Variable stores them as name, value,
// enabled, kind. The defaults make a plain enabled text variable, so only typed or disabled
// entries need the extra arguments.
Variable var(std::string name, std::string value, std::string_view kind = kKindText, bool enabled = true) {
    return Variable{std::move(name), std::move(value), enabled, std::string(kind)};
}

// Covers each kind: text, number, boolean, JSON and secret. It also has a number whose text is not
// a number ("broken"), a disabled entry ("off"), a non-ASCII name, and two names the active set
// also defines, to test shadowing.
Environment globalSet() {
    return {
        kGlobalEnvironmentId,
        kGlobalEnvironmentName,
        {var("host", "127.0.0.1:8080"), var("count", "5", kKindNumber), var("ratio", "0.25", kKindNumber),
         var("flag", "true", kKindBoolean), var("obj", R"({"b":[1,2],"a":null})", kKindJson),
         var("apiSecret", kSecret, kKindSecret), var("shadow", "from global"), var("hiddenInActive", "global value"),
         var("broken", "abc", kKindNumber), var("off", "never", kKindText, false), var("用户", "张三")}};
}

// Shadows "shadow" with an enabled value and "hiddenInActive" with a disabled one, so the table
// can show that only enabled active variables override globals. "nested" holds reference text, to
// show that a value is not resolved a second time.
Environment activeSet() {
    return {"dev",
            "开发",
            {var("shadow", "from active"), var("hiddenInActive", "active value", kKindText, false),
             var("nested", "{{host}}"), var("uid", "u-001")}};
}

// Dynamic values that tell each draw apart: uuid-1, uuid-2...
DynamicSource countingSource() {
    // The counter lives behind a shared pointer captured by the uuid lambda, so every copy of that
    // lambda advances the same count: uuid-1, then uuid-2.
    auto uuids = std::make_shared<int>(0);
    DynamicSource s;
    // A fixed clock at 1797201605123 ms, which the table expects as 1797201605 for $timestamp
    // (whole seconds) and as the full millisecond count for $timestampMs.
    s.now = [] { return std::chrono::system_clock::time_point{std::chrono::milliseconds(1797201605123)}; };
    s.uuid = [uuids] { return "uuid-" + std::to_string(++*uuids); };
    s.randomInt = [] { return std::int64_t{7}; };
    return s;
}

// On a parse failure the test records the bad text and returns an empty Value, so the following
// comparison fails instead of dereferencing an error. Inputs and expectations both pass through
// canonical, so expected text may list keys in any order.
json::Value parsed(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? json::canonical(*v) : json::Value();
}

std::string encoded(const json::Value& v) { return json::toJson(v); }

// The scope is built from the addresses of global and active, so those members must be declared
// before resolver; members are constructed in declaration order.
struct ResolverTest : ::testing::Test {
    Environment global = globalSet();
    Environment active = activeSet();
    Resolver resolver{VariableScope::of(&global, &active)};
};

// Each row resolves one JSON value and checks three things: the result, the names used and the
// names missing. Both lists are in the order first met, each name once; "{{count}}{{count}}" lists
// count a single time.
TEST_F(ResolverTest, ValuesAtAnyDepthWithTypesEscapesAndMissingNames) {
    struct Case {
        const char* name;
        std::string input;  // a header or parameter value, as JSON
        std::string want;   // the resolved value, as JSON
        // Names that resolved, whether to a variable or to a dynamic value.
        std::vector<std::string> used;
        // Names referenced but not defined (or defined but disabled); their reference text is left
        // in the output as written.
        std::vector<std::string> missing;
    } cases[] = {
        {"text without references", R"("plain {text} }}")", R"("plain {text} }}")", {}, {}},
        {"one reference inside text", R"("ws://{{host}}/v2")", R"("ws://127.0.0.1:8080/v2")", {"host"}, {}},
        {"spaces inside the braces", R"("{{ host }}")", R"("127.0.0.1:8080")", {"host"}, {}},
        {"a non-ASCII name", R"("{{用户}}")", R"("张三")", {"用户"}, {}},
        {"a number variable as the whole value", R"("{{count}}")", "5", {"count"}, {}},
        {"a fraction keeps its value", R"("{{ratio}}")", "0.25", {"ratio"}, {}},
        {"a boolean variable as the whole value", R"("{{flag}}")", "true", {"flag"}, {}},
        {"a JSON variable as the whole value", R"("{{obj}}")", R"({"a":null,"b":[1,2]})", {"obj"}, {}},
        {"a typed variable inside text is text", R"("n={{count}}, {{flag}}")", R"("n=5, true")", {"count", "flag"}, {}},
        {"text around a typed reference keeps it text", R"(" {{count}}")", R"(" 5")", {"count"}, {}},
        {"a typed value that does not read as its kind is text", R"("{{broken}}")", R"("abc")", {"broken"}, {}},
        {"two typed references are text", R"("{{count}}{{count}}")", R"("55")", {"count"}, {}},
        {"an escaped brace is a literal brace",
         R"("\\{{host}} and {{host}}")",
         R"("{{host}} and 127.0.0.1:8080")",
         {"host"},
         {}},
        {"an escaped brace that is the whole value", R"("\\{{count}}")", R"("{{count}}")", {}, {}},
        {"an unknown name is missing and kept",
         R"("a{{nope}}b{{host}}")",
         R"("a{{nope}}b127.0.0.1:8080")",
         {"host"},
         {"nope"}},
        {"a disabled variable is not defined", R"("{{off}}")", R"("{{off}}")", {}, {"off"}},
        {"a disabled active variable hides nothing",
         R"("{{hiddenInActive}}")",
         R"("global value")",
         {"hiddenInActive"},
         {}},
        {"the active environment wins", R"("{{shadow}}")", R"("from active")", {"shadow"}, {}},
        {"a value holding a reference is not resolved again", R"("{{nested}}")", R"("{{host}}")", {"nested"}, {}},
        {"braces around something other than a name are text",
         R"("{{\"a\":1}} {{}} {{a b}}")",
         R"("{{\"a\":1}} {{}} {{a b}}")",
         {},
         {}},
        {"a third brace stays text", R"("{{{host}}}")", R"("{127.0.0.1:8080}")", {"host"}, {}},
        {"an unclosed reference is text", R"("{{host")", R"("{{host")", {}, {}},
        {"nesting depth: strings in objects and lists at any depth, keys as they are",
         R"({"{{host}}":{"l1":[{"l3":["{{uid}}",{"l5":{"l6":"{{count}}"}}]},7,null,false]}})",
         R"({"{{host}}":{"l1":[{"l3":["u-001",{"l5":{"l6":5}}]},7,null,false]}})",
         {"uid", "count"},
         {}},
        {"one dynamic value per send, used twice", R"("{{$uuid}}/{{$uuid}}")", R"("uuid-1/uuid-1")", {"$uuid"}, {}},
        {"dynamic values are text",
         R"(["{{$timestamp}}","{{$timestampMs}}","{{$isoDate}}","{{$randomInt}}"])",
         R"(["1797201605","1797201605123","2026-12-13T22:40:05.123Z","7"])",
         {"$timestamp", "$timestampMs", "$isoDate", "$randomInt"},
         {}},
        {"an unknown dynamic name is missing", R"("{{$nope}}")", R"("{{$nope}}")", {}, {"$nope"}},
        {"a secret is inserted like text",
         R"("Bearer {{apiSecret}}")",
         std::string(R"("Bearer )") + kSecret + "\"",
         {"apiSecret"},
         {}},
    };
    // A typed variable becomes a JSON number, boolean or object only when its one reference is the
    // whole string and its text reads as its kind. Otherwise, as with " 5" or "55", it is spliced
    // in as text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new DynamicValues per row restarts the uuid counter, so each row's first $uuid is
        // uuid-1; within a row all $uuid references share that one draw.
        DynamicValues dynamic(countingSource());
        ReferenceUsage usage;
        json::Value got = resolver.value(parsed(c.input), dynamic, usage);
        EXPECT_EQ(encoded(got), encoded(parsed(c.want)));
        EXPECT_EQ(usage.used, c.used);
        EXPECT_EQ(usage.missing, c.missing);
    }
}

// A single DynamicValues serves the URL and the headers, so the URL's $uuid and the stmid header
// both come out as uuid-1.
TEST_F(ResolverTest, ResolvesAWholeRequestInOrderAndLeavesTheRestAlone) {
    RequestConfig config;
    // "status" is a number, not a string, and must come back unchanged as 3.
    config.headers = JsonMap{{"uid", json::Value("{{uid}}")},
                             {"status", json::Value(3)},
                             {"stmid", json::Value("{{$uuid}}")},
                             {"x", json::Value("{{later}}")}};
    // Parameters absent stay absent: the frame sends null for them.
    config.payload = std::map<std::string, PayloadItem>{
        {"text", PayloadItem{"raw", "{{host}}", "hi {{uid}} {{missingToo}}", "utf8", 3}}};
    // The fields are appID, apiKey and apiSecret, as the checks below read them. "key-{{shadow}}"
    // shows that the active value wins inside text too.
    SystemConfig credentials{"{{uid}}", "key-{{shadow}}", "{{apiSecret}}"};

    DynamicValues dynamic(countingSource());
    ResolvedRequest r = resolver.request("ws://{{host}}/v2.1/nevo/ws?sid={{$uuid}}", config, credentials, dynamic);

    EXPECT_EQ(r.url, "ws://127.0.0.1:8080/v2.1/nevo/ws?sid=uuid-1");
    EXPECT_EQ(r.credentials.appID, "u-001");
    EXPECT_EQ(r.credentials.apiKey, "key-from active");
    EXPECT_EQ(r.credentials.apiSecret, kSecret);
    ASSERT_TRUE(r.config.headers);
    EXPECT_EQ(encoded((*r.config.headers)["uid"]), R"("u-001")");
    EXPECT_EQ(encoded((*r.config.headers)["status"]), "3");
    EXPECT_EQ(encoded((*r.config.headers)["stmid"]), R"("uuid-1")") << "one $uuid for the whole send";
    // parameters was never set, and resolving must not create it.
    EXPECT_FALSE(r.config.parameters);
    ASSERT_TRUE(r.config.payload);
    const PayloadItem& item = r.config.payload->at("text");
    EXPECT_EQ(item.text, "hi u-001 {{missingToo}}");
    EXPECT_EQ(item.format, "{{host}}") << "only the payload text is a template";
    // Each name once, in the order met: URL, credentials, headers (by key),
    // payload.
    EXPECT_EQ(r.used, (std::vector<std::string>{"host", "$uuid", "uid", "shadow", "apiSecret"}));
    // Missing names follow the same order: "later" from the x header, then "missingToo" from the
    // payload text.
    EXPECT_EQ(r.missing, (std::vector<std::string>{"later", "missingToo"}));
    EXPECT_EQ(undefinedVariablesMessage(r.missing), "未定义的变量: later, missingToo");

    // Round-trips the whole ResolvedRequest through JSON to check that each of its five parts is a
    // top-level member.
    auto answer = json::parse(json::toJson(r));
    ASSERT_TRUE(answer.ok());
    for (const char* key : {"url", "config", "credentials", "used", "missing"}) {
        EXPECT_TRUE(answer->as_object().contains(key)) << key;
    }
}

// A default-constructed DynamicValues uses the real clock and random source, and each send makes
// its own. So two sends must differ in uuid and timestamp.
TEST_F(ResolverTest, EachSendDrawsItsOwnDynamicValues) {
    RequestConfig config;
    config.headers = JsonMap{{"stmid", json::Value("{{$uuid}}")}, {"ts", json::Value("{{$timestampMs}}")}};
    auto send = [&] {
        DynamicValues fresh;  // the clock and the random source, as a real send
        return resolver.request("ws://h/{{$randomInt}}", config, {}, fresh);
    };
    ResolvedRequest first = send();
    // The 2 ms pause guarantees the two millisecond timestamps differ, so the strict less-than
    // check holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ResolvedRequest second = send();
    const std::string firstId = (*first.config.headers)["stmid"].as_string().c_str();
    const std::string secondId = (*second.config.headers)["stmid"].as_string().c_str();
    // 36 characters is the length of a textual UUID with its four hyphens (8-4-4-4-12).
    EXPECT_EQ(firstId.size(), 36u);
    EXPECT_NE(firstId, secondId);
    EXPECT_LT(std::stoll((*first.config.headers)["ts"].as_string().c_str()),
              std::stoll((*second.config.headers)["ts"].as_string().c_str()));
    // $randomInt, $uuid and $timestampMs are all known dynamic names, so nothing is reported
    // missing.
    EXPECT_TRUE(first.missing.empty());
}

TEST_F(ResolverTest, ASecretResolvedIntoARequestNeverReachesALogLine) {
    testsupport::LogCapture log;
    // What the environments service publishes for every secret it holds.
    publishSecrets(this, {kSecret});
    DynamicValues dynamic(countingSource());
    // Puts the secret into both the URL query and the credentials, so the logged URL and the
    // JSON-encoded request both carry it before masking.
    ResolvedRequest r = resolver.request("ws://{{host}}/?token={{apiSecret}}", {}, {"", "k", "{{apiSecret}}"}, dynamic);
    ASSERT_EQ(r.credentials.apiSecret, kSecret);

    // Every write happens between publishSecrets and withdrawSecrets, while the value is
    // registered for masking. The "token=****" check shows the value is replaced in place, not the
    // line dropped.
    logLine("[Test] connecting to " + r.url);
    logf("[Test] resolved %s", json::toJson(r).c_str());
    // Logs the secret's name in the missing-variables message, to show a name is left readable;
    // only values are masked.
    logLine(undefinedVariablesMessage({"apiSecret"}));
    withdrawSecrets(this);

    const std::string text = log.text();
    EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
    EXPECT_NE(text.find("token=****"), std::string::npos) << text;
    EXPECT_NE(text.find("未定义的变量: apiSecret"), std::string::npos) << "names are not values";
}

// The accepted rows allow letters (non-ASCII too), digits, underscore, dash and dot. Empty,
// $-prefixed, spaced, brace, quote and backslash names are rejected.
TEST(ReferenceSyntax, VariableNames) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"host", true}, {"api_key-2.x", true}, {"用户", true}, {"", false},      {"$uuid", false},
        {"a b", false}, {"a{b", false},        {"a}", false},  {"\"a\"", false}, {"a\\b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isVariableName(c.name), c.valid) << c.name;
}

// Pieces alternate between literal text (false) and a reference name trimmed of spaces (true). A
// backslash before {{ is dropped and the braces stay literal; any other backslash, or an unclosed
// {{, stays as text.
TEST(ReferenceSyntax, PiecesOfATemplate) {
    using P = TemplatePiece;
    EXPECT_EQ(parseTemplate(""), std::vector<P>{});
    EXPECT_EQ(parseTemplate("abc"), (std::vector<P>{{false, "abc"}}));
    EXPECT_EQ(parseTemplate("a{{x}}b{{ $uuid }}"),
              (std::vector<P>{{false, "a"}, {true, "x"}, {false, "b"}, {true, "$uuid"}}));
    // In C++ this is backslash, {{x}}, {{y}}: x becomes literal text and only y is a reference.
    EXPECT_EQ(parseTemplate("\\{{x}}{{y}}"), (std::vector<P>{{false, "{{x}}"}, {true, "y"}}));
    EXPECT_EQ(parseTemplate("a\\b{{"), (std::vector<P>{{false, "a\\b{{"}}));
}

}  // namespace
