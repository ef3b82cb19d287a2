// The Artillery processor against the program, case by case: the same
// request frames, the same signed URLs, the same frame conditions and
// expectations, and the same request once exported to scenario.yml, read by
// Artillery's own YAML parser and resolved by the processor. The processor
// runs under Node exactly as the program carries it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "auth/auth_url.hpp"
#include "core/child_process.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "services/load/artillery_export.hpp"
#include "services/runner/expectations.hpp"
#include "services/websocket/frames.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace torvane;

// Fixed values for the dynamic references: the driver gets them in each export case (nowMs, uuid,
// randomInt), and fixedSource() gets them on the C++ side, so timestamps, uuids and random
// integers come out the same in both resolutions. kNowMs also reaches the signing cases as their
// clock.
constexpr std::int64_t kNowMs = 1765665605123;
constexpr const char* kUuid = "6f1c2b4e-8d3a-4c5b-9e7f-0a1b2c3d4e5f";
constexpr std::int64_t kRandomInt = 417;

// Reads the cases, answers each with what the processor makes of it.
constexpr const char* kDriver = R"JS(
const fs = require('fs');
const path = require('path');
const { internals: t } = require('./processor.js');
const yaml = require(require.resolve('js-yaml', { paths: [process.argv[3]] }));
const frameOf = (text) => {
  try { return { text, isJson: true, json: JSON.parse(text) }; } catch { return { text, isJson: false }; }
};
const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const answers = cases.map((c) => {
  switch (c.kind) {
    case 'frame': return t.buildRequestFrame(c.config);
    case 'sign':
      return Buffer.from(t.signUrl('GET', c.url, c.apiKey, c.apiSecret, c.nowMs), 'latin1').toString('base64');
    case 'condition': return new t.FrameCondition(c.path, c.op, c.value).satisfiedBy(frameOf(c.frame));
    case 'expect': {
      const tracker = new t.ExpectationTracker(c.expectation);
      c.frames.forEach((f) => tracker.observe(frameOf(f)));
      const n = c.frames.length;
      return tracker.passed({ frames: n, firstReplyMs: n ? 10 : null, lastReplyMs: n ? 10 + 100 * (n - 1) : null,
                              connectionError: c.connectionError });
    }
    case 'export': {
      const doc = yaml.safeLoad(c.yaml);
      const request = doc.scenarios[0].torvane;
      const values = new t.ReferenceValues({ now: () => c.nowMs, uuid: () => c.uuid, randomInt: () => c.randomInt,
                                             env: c.env });
      const r = t.resolveRequest(request, values);
      return { url: r.url, apiKey: r.apiKey, apiSecret: r.apiSecret, frame: t.buildRequestFrame(r.config),
               environment: t.envNamesOf(request).sort(), name: doc.scenarios[0].name,
               phases: doc.config.phases, processor: doc.config.processor };
    }
  }
});
process.stdout.write(JSON.stringify(answers));
)JS";

// The driver gets this directory as argv[3] and resolves js-yaml from it, so the scenario YAML is
// read by the copy of the parser installed under Artillery's own package.
std::string artilleryPackageDir() { return std::string(TORVANE_SOURCE_DIR) + "/e2e/artillery/node_modules/artillery"; }

// The processor's answers to `cases`, in order.
json::Array askProcessor(const json::Array& cases) {
    // Each call writes into a fresh temporary directory the processor text the program carries,
    // the driver, and the cases as one JSON array; the driver's require('./processor.js') finds
    // the processor beside it.
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "processor.js", std::string(artilleryProcessorJs()));
    testsupport::writeFile(dir / "driver.cjs", kDriver);
    testsupport::writeFile(dir / "cases.json", json::encode(json::Value(cases)));
    // An unset PATH is searched as an empty string. The two checks that follow are non-fatal
    // EXPECTs, so a missing node or Artillery install is reported and the run goes on.
    const char* path = std::getenv("PATH");
    const std::string node = findExecutable("node", path ? path : "");
    EXPECT_FALSE(node.empty()) << "node is not on PATH";
    EXPECT_EQ(::access(artilleryPackageDir().c_str(), R_OK), 0)
        << "Artillery is not installed in e2e/artillery (make npm installs it)";

    // The child's stdout and stderr go to files rather than pipes, so the whole answer is read
    // only after the child exits.
    int out = ::open((dir / "answers.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    SpawnOptions options;
    options.executable = node;
    options.args = {dir / "driver.cjs", dir / "cases.json", artilleryPackageDir()};
    options.environment = currentEnvironment();
    options.workingDirectory = dir.path();
    options.stdoutFd = out;
    options.stderrFd = err;
    // The parent's copies of both descriptors are closed right after spawning, whether or not the
    // spawn succeeded; the child writes through its own.
    auto child = ChildProcess::spawn(options);
    ::close(out);
    ::close(err);
    EXPECT_TRUE(child.ok());
    if (!child.ok()) return {};
    // This blocks until node exits. If it does not exit cleanly, the failure message carries the
    // captured stderr, which holds any exception the driver threw.
    ExitStatus status = (*child)->wait();
    EXPECT_TRUE(status.clean) << status.text << "\n" << testsupport::readFile(dir / "stderr.txt").value_or("");
    // A missing answers file reads as an empty string, which fails to parse and falls into the
    // no-answer branch below.
    auto answers = json::parse(testsupport::readFile(dir / "answers.json").value_or(""));
    EXPECT_TRUE(answers.ok() && answers->is_array());
    // Callers compare answers[i] with table[i], so the answer count must equal the case count.
    // Otherwise an empty array is returned, and the callers' loops, which run to answers.size(),
    // compare nothing after this failure is recorded.
    if (!answers.ok() || !answers->is_array() || answers->get_array().size() != cases.size()) {
        ADD_FAILURE() << "no answer for every case";
        return {};
    }
    return answers->get_array();
}

// Parses test text. Bad text records a non-fatal failure and yields JSON null, so the case list
// can still be built.
json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v ? *v : json::Value(nullptr);
}

std::string textOf(const json::Value& v) {
    // Strings compare by their raw contents and any other value by its JSON encoding. This lets a
    // frame or URL string from Node be compared byte for byte with the C++ string.
    return v.is_string() ? std::string(v.get_string().data(), v.get_string().size()) : json::encode(v);
}

// The C++ counterpart of the driver's ReferenceValues: constant clock, uuid and random integer
// taken from the same three constants.
DynamicSource fixedSource() {
    DynamicSource s;
    s.now = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMs)); };
    s.uuid = [] { return std::string(kUuid); };
    s.randomInt = [] { return kRandomInt; };
    return s;
}

// Each config goes to the processor as parsed JSON and to the program through fromJson of the same
// text. The frames must then be equal as text. The configs cover key ordering, non-ASCII and
// escaped keys, negative zero, very large and very small numbers, control and separator
// characters, null and empty sections, and nested arrays and objects.
TEST(ArtilleryProcessor, BuildsTheProgramsFrame) {
    const std::vector<std::string> configs = {
        R"({"headers":{"b":1,"a":"<&>","é":"x","Z":[3,{"y":1,"x":-0.0}],"\uffee":1,"😀":2},
            "parameters":{"n":1e21,"m":1e-7,"k":0.1,"big":12345678901234567890,"neg":-3,"f":1.5e-7,
                          "s":"line\nsep\u2028 tab\t ctl\u0001 bs\b del\u007f \"q\" \\ / é 😀"},
            "payload":{"b":{"compress":"raw","format":"plain","text":"你好 😀","encoding":"utf8","status":2},
                       "a":{"compress":"","format":"","text":"","encoding":"","status":0}}})",
        R"({"headers":null,"parameters":null,"payload":null})",
        R"({"headers":{},"parameters":{},"payload":{}})",
        R"({"headers":{"x":[true,false,null,{}],"y":{"b":{"d":1,"c":2},"a":[]}},"parameters":{"p":[0.000001,123456789.125,1e300,-0.5]}})",
    };
    json::Array cases;
    for (const auto& text : configs) cases.push_back(json::Object{{"kind", "frame"}, {"config", parsed(text)}});
    json::Array answers = askProcessor(cases);
    // The loop runs to answers.size(), so when askProcessor returned nothing, only its own failure
    // is reported.
    for (std::size_t i = 0; i < answers.size(); ++i) {
        RequestConfig config;
        ASSERT_TRUE(json::fromJson(configs[i], config).ok()) << configs[i];
        EXPECT_EQ(textOf(answers[i]), buildRequestFrame(config)) << configs[i];
    }
}

// The driver turns signUrl's string into bytes with latin1, one byte per character code, then
// base64-encodes them. The program's URL is base64-encoded too, so both sides are compared as the
// same byte sequence even for non-ASCII paths and keys.
TEST(ArtilleryProcessor, SignsTheUrlAsTheProgramDoes) {
    struct Case {
        const char* url;
        const char* apiKey;
        const char* apiSecret;
    };
    // The rows cover IPv6 hosts, percent escapes, fragments, a non-numeric port, userinfo, spaces,
    // an empty URL, a URL without a scheme, and empty or punctuation-laden keys and secrets.
    const std::vector<Case> table = {
        {"ws://127.0.0.1:9001/v2.1/nevo/ws", "key-1", "secret-1"},
        {"wss://api.example.com/路径/%E4%BD%A0?x=1&y=a b", "键", "密钥"},
        {"ws://[::1]:8080/a%2Fb%ff", "", "only-secret"},
        {"ws://host/path#fragment", "k", "s"},
        {"ws://host:bad/", "k", "s"},
        {"ws://user:pw@host/x", "k", "s"},
        {"ws://host/a b?c d", "k", "s"},
        {"ws://%41host/", "k", "s"},
        {"ws://host/x", "", ""},
        {"", "k", "s"},
        {"host/only", "k+/=", "s"},
    };
    json::Array cases;
    for (const auto& c : table) {
        cases.push_back(json::Object{
            {"kind", "sign"}, {"url", c.url}, {"apiKey", c.apiKey}, {"apiSecret", c.apiSecret}, {"nowMs", kNowMs}});
    }
    json::Array answers = askProcessor(cases);
    // The same millisecond passed to the driver as nowMs, so both signatures are computed at one
    // instant.
    const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(kNowMs));
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const auto& c = table[i];
        EXPECT_EQ(textOf(answers[i]), crypto::base64Encode(AssembleAuthUrlAt("GET", c.url, c.apiKey, c.apiSecret, now)))
            << c.url;
    }
}

// Each row is a path, an operator, a JSON value and a raw frame text. The driver marks text that
// does not parse as non-JSON; the C++ side gives such a frame a null JSON pointer, as for "not
// json" or "hello world" here.
TEST(ArtilleryProcessor, TestsFramesAsTheRunnerDoes) {
    struct Case {
        const char* path;
        const char* op;
        const char* value;  // JSON
        const char* frame;
    };
    // The rows probe bracket and dotted indices, leading zeros, out-of-range indices, an empty
    // path, how numbers are rendered for matches, string ordering across Unicode, mixed-type
    // comparisons, unknown operators, invalid regexes, padded paths, duplicate keys and property
    // names built into JavaScript objects.
    const std::vector<Case> table = {
        {"header.code", "eq", "0", R"({"header":{"code":0}})"},
        {"header.code", "eq", "0", R"({"header":{"code":0.0}})"},
        {"header.code", "eq", R"("0")", R"({"header":{"code":0}})"},
        {"data.items[1].name", "eq", R"("b")", R"({"data":{"items":[{"name":"a"},{"name":"b"}]}})"},
        {"data.items.1.name", "eq", R"("b")", R"({"data":{"items":[{"name":"a"},{"name":"b"}]}})"},
        {"[0]", "exists", "null", "[1]"},
        {"a.0", "eq", "1", R"({"a":{"0":1}})"},
        {"a[007]", "eq", "1", R"({"a":{"7":1}})"},
        {"a[5]", "exists", "null", R"({"a":[1]})"},
        {"", "eq", R"({"b":1,"a":[1,2]})", R"({"a":[1,2],"b":1})"},
        {"", "contains", R"("hello")", "hello world"},
        {"", "matches", R"("^hel")", "hello"},
        {"x", "absent", "null", "not json"},
        {"x", "exists", "null", "not json"},
        {"s", "contains", R"("你")", R"({"s":"你好"})"},
        {"s", "contains", "1", R"({"s":"a1"})"},
        {"a", "contains", "2", R"({"a":[1,2]})"},
        {"o", "contains", R"("k")", R"({"o":{"k":1}})"},
        {"o", "contains", "1", R"({"o":{"k":1}})"},
        {"n", "matches", R"("^1e\\+06$")", R"({"n":1000000})"},
        {"n", "matches", R"("^1\\.5e-05$")", R"({"n":0.000015})"},
        {"n", "matches", R"("^123456$")", R"({"n":123456})"},
        {"n", "matches", R"("^0\\.0001$")", R"({"n":0.0001})"},
        {"o", "matches", R"("\"b\":\"\\\\u003c\"")", R"({"o":{"b":"<","a":1}})"},
        {"b", "matches", R"("^true$")", R"({"b":true})"},
        {"z", "matches", R"("^null$")", R"({"z":null})"},
        {"s", "lt", R"("b")", R"({"s":"a"})"},
        {"s", "gt", R"("Z")", R"({"s":"é"})"},
        {"s", "lt", R"("😀")", R"({"s":"\uffee"})"},
        {"n", "ge", "2", R"({"n":2})"},
        {"n", "lt", R"("3")", R"({"n":2})"},
        {"a..b", "eq", "1", "{}"},
        {"x", "bogus", "1", R"({"x":1})"},
        {"x", "matches", R"("(")", R"({"x":"("})"},
        {"x", "matches", "1", R"({"x":"1"})"},
        {" x ", "eq", "1", R"({"x":1})"},
        {"\xe3\x80\x80x\xe3\x80\x80", "exists", "null", R"({"x":1})"},
        {"x", "eq", "null", R"({"x":null})"},
        {"-x", "exists", "null", R"({"-x":1})"},
        {"$x", "exists", "null", R"({"$x":1})"},
        {"a", "eq", "[1,2]", R"({"a":[1,2]})"},
        {"dup", "eq", "2", R"({"dup":1,"dup":2})"},
        {"__proto__", "exists", "null", R"({"a":1})"},
        {"constructor", "exists", "null", R"({"a":1})"},
        {"length", "exists", "null", R"({"a":[1]})"},
        {"a.length", "exists", "null", R"({"a":[1]})"},
    };
    json::Array cases;
    for (const auto& c : table) {
        cases.push_back(json::Object{
            {"kind", "condition"}, {"path", c.path}, {"op", c.op}, {"value", parsed(c.value)}, {"frame", c.frame}});
    }
    json::Array answers = askProcessor(cases);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const auto& c = table[i];
        FrameCondition condition = FrameCondition::of(c.path, c.op, parsed(c.value));
        auto frameJson = json::parse(c.frame);
        // The frame keeps a pointer into frameJson, which lives until the end of this iteration.
        // The received time is 0 because conditions ignore the timeline.
        ReceivedFrame frame{0, c.frame, frameJson ? &*frameJson : nullptr};
        // A non-boolean answer means the processor threw or returned something else, and the test
        // stops there.
        ASSERT_TRUE(answers[i].is_bool());
        EXPECT_EQ(answers[i].get_bool(), condition.satisfiedBy(frame))
            << c.path << " " << c.op << " " << c.value << " on " << c.frame;
    }
}

// Both sides build the same timeline: the n-th frame (from zero) arrives at 10 + 100·n ms. For
// example, two frames give a first reply at 10 and a last reply at 110, so "lastReplyMs max 150"
// passes, while one frame against "firstReplyMs max 9" fails at 10.
TEST(ArtilleryProcessor, KeepsExpectationsAsTheRunnerDoes) {
    struct Case {
        const char* expectation;
        std::vector<const char*> frames;
        // An empty error string stands for a connection with no error; the "EOF" row supplies a
        // failing one.
        const char* connectionError = "";
    };
    // The rows cover every, any, last, default and unknown scopes, an empty frame list, unknown
    // operators and kinds, reply-time limits, frame-count ranges and the noError kind.
    const std::vector<Case> table = {
        {R"({"kind":"frame","path":"c","op":"eq","value":0,"scope":"every"})", {R"({"c":0})", R"({"c":0})"}},
        {R"({"kind":"frame","path":"c","op":"eq","value":0,"scope":"every"})",
         {R"({"c":0})", R"({"c":1})", R"({"c":0})"}},
        {R"({"kind":"frame","path":"c","op":"eq","value":1,"scope":"any"})",
         {R"({"c":0})", R"({"c":1})", R"({"c":0})"}},
        {R"({"kind":"frame","path":"c","op":"eq","value":1})", {R"({"c":0})"}},
        {R"({"kind":"frame","path":"c","op":"eq","value":1,"scope":"last"})", {R"({"c":1})", R"({"c":0})"}},
        {R"({"kind":"frame","path":"c","op":"eq","value":0,"scope":"last"})", {R"({"c":1})", R"({"c":0})"}},
        {R"({"kind":"frame","path":"c","op":"exists"})", {}},
        {R"({"kind":"frame","path":"c","op":"eq","value":0,"scope":"sometimes"})", {R"({"c":0})"}},
        {R"({"kind":"frame","path":"c","op":"nope","value":0})", {R"({"c":0})"}},
        {R"({"kind":"firstReplyMs","max":10})", {"x"}},
        {R"({"kind":"firstReplyMs","max":9})", {"x"}},
        {R"({"kind":"lastReplyMs","max":150})", {"x", "y"}},
        {R"({"kind":"lastReplyMs"})", {}},
        {R"({"kind":"frames","min":2,"max":3})", {"x", "y"}},
        {R"({"kind":"frames","min":2})", {"x"}},
        {R"({"kind":"frames","max":0})", {}},
        {R"({"kind":"noError"})", {"x"}},
        {R"({"kind":"noError"})", {"x"}, "EOF"},
        {R"({"kind":"somethingElse"})", {"x"}},
    };
    json::Array cases;
    for (const auto& c : table) {
        json::Array frames;
        for (const char* f : c.frames) frames.push_back(json::Value(f));
        cases.push_back(json::Object{{"kind", "expect"},
                                     {"expectation", parsed(c.expectation)},
                                     {"frames", frames},
                                     {"connectionError", c.connectionError}});
    }
    json::Array answers = askProcessor(cases);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const auto& c = table[i];
        Expectation e;
        ASSERT_TRUE(json::fromJson(c.expectation, e).ok());
        ExpectationTracker tracker(e);
        ExchangeFacts facts;
        facts.connectionError = c.connectionError;
        double ms = 10;
        for (const char* text : c.frames) {
            auto frameJson = json::parse(text);
            tracker.observe(ReceivedFrame{ms, text, frameJson ? &*frameJson : nullptr});
            // The first reply time is set only by the first frame, and stays unset when there are
            // none, as the driver's null does.
            if (!facts.firstReplyMs) facts.firstReplyMs = ms;
            facts.lastReplyMs = ms;
            ++facts.frames;
            ms += 100;
        }
        ASSERT_TRUE(answers[i].is_bool());
        // The C++ tracker's finish(facts).passed must agree with the processor's passed() for the
        // same facts.
        EXPECT_EQ(answers[i].get_bool(), tracker.finish(facts).passed) << c.expectation << " " << c.frames.size();
    }
}

// Variable values that look like the reference syntax, or end where a
// reference begins, must reach the frame exactly as the program sends them.
TEST(ArtilleryProcessor, ResolvesAnExportedRequestAsTheProgramDoes) {
    // Builds a Variable with the given name, value and kind, always with true as its third field;
    // the kind defaults to text.
    auto var = [](std::string name, std::string value, std::string_view kind = kKindText) {
        return Variable{std::move(name), std::move(value), true, std::string(kind)};
    };
    // The values are chosen to look like reference syntax, end in a backslash or open brace just
    // before another reference, or carry escaped braces. Other variables are secrets, JSON, number
    // or boolean kinds, an empty value, a non-ASCII name, and a dotted name.
    const Environment global{
        kGlobalEnvironmentId,
        kGlobalEnvironmentName,
        {var("host", "127.0.0.1:9001"), var("token", "tok-secret", kKindSecret),
         var("apiSecretVar", "var-api-secret", kKindSecret), var("bs", "C:\\dir\\"), var("bs2", "two\\\\"),
         var("bsb", "x\\{"), var("braces", "{{$uuid}} and {{token}} and \\{{x}}"), var("lit", "a\\{{b"),
         var("open", "{"), var("opens", "{{{"), var("json", R"({"k":"{{$uuid}}","n":[1,2.5],"b":"\\{{"})", kKindJson),
         var("num", "42", kKindNumber), var("flag", "true", kKindBoolean), var("empty", ""), var("名字", "值"),
         var("secret.bs", "ends\\", kKindSecret)}};
    // The scope holds only the global environment, with nullptr in the second place.
    const VariableScope scope = VariableScope::of(&global, nullptr);

    // References appear in headers, nested arrays and objects, parameters and payload text, with
    // padded names, an escaped opening brace, an unclosed reference, and text after a JSON-kind
    // value.
    const std::string configText = R"({
      "headers": {"a": "{{bs}}{{$timestamp}}", "b": "{{json}}", "c": "{{num}}", "c2": "{{flag}}",
                  "d": "\\{{literal}}", "e": "{{lit}}{{token}}", "f": "{{open}}{{$uuid}}", "f2": "{{opens}}{{$uuid}}",
                  "g": "{{bsb}}{{token}}", "h": ["{{braces}}", {"k": "{{$isoDate}}"}], "i": "{{ token }}",
                  "j": "x{{empty}}{{$timestampMs}}", "k": "{{bs2}}{{$randomInt}}", "l": "{{名字}}", "m": "{{ json }} text",
                  "n": "{{secret.bs}}{{$uuid}}", "o": "{{bs}}", "p": "{{open}}", "q": "unclosed {{ token"},
      "parameters": {"p": "{{$randomInt}}", "nested": {"deep": ["{{bs}}{{bs}}{{$uuid}}"]}},
      "payload": {"s": {"compress": "raw", "format": "plain", "text": "{{bs}}{{$uuid}} {{braces}} {{token}}",
                        "encoding": "utf8", "status": 1}}
    })";
    struct Case {
        std::string url;
        SystemConfig credentials;
        std::string name;
    };
    // The names test YAML quoting, with non-ASCII text, quotes, a newline and a "#". The empty
    // name is expected to come back as "TorvaneTool" below.
    const std::vector<Case> table = {
        {"ws://{{host}}/p/{{bs}}{{$uuid}}?t={{token}}&b={{braces}}",
         {"app", "key-{{bsb}}{{$randomInt}}", "typed-secret"},
         "问候"},
        {"ws://{{host}}/x", {"app", "{{token}}", "{{apiSecretVar}}"}, "a \"quoted\" name\n# and a comment"},
        {"ws://{{host}}/x", {"app", "k", "{{host}}"}, ""},
    };
    std::vector<ArtilleryRequest> exportedRequests;
    json::Array cases;
    RequestConfig config;
    ASSERT_TRUE(json::fromJson(configText, config).ok());
    for (const auto& c : table) {
        // One connection is checked below to export as a single phase of duration 1 and
        // arrivalCount 1.
        LoadOptions options;
        options.connections = 1;
        options.name = c.name;
        // The scenario files supply the YAML the driver parses. The request export supplies the
        // environment variable names a user must set before running it.
        auto files = exportArtilleryScenario(c.url, config, c.credentials, options, scope);
        ASSERT_TRUE(files.ok()) << files.error().text();
        auto request = exportArtilleryRequest(c.url, config, c.credentials, scope);
        ASSERT_TRUE(request.ok());
        // The environment the user sets: each secret variable's value, and
        // the API secret as the program resolves it.
        DynamicValues unused(fixedSource());
        // This resolution only supplies the API secret as the program resolves it. The expectation
        // below uses its own fresh DynamicValues rather than this one.
        ResolvedRequest resolved = Resolver(scope).request(c.url, config, c.credentials, unused);
        json::Object env;
        for (const auto& v : request->environment) {
            // The API-secret name gets the resolved secret. Every other listed name is the
            // secret-variable prefix followed by a variable name, and stripping the prefix finds
            // that variable's value in the scope.
            if (v.name == kArtilleryApiSecretEnv) {
                env[v.name] = resolved.credentials.apiSecret;
            } else {
                env[v.name] = scope.find(v.name.substr(std::string(kArtillerySecretVariableEnvPrefix).size()))->value;
            }
        }
        // Kept so that its environment names can later be compared with those the processor finds
        // in the parsed YAML.
        exportedRequests.push_back(*request);
        cases.push_back(json::Object{{"kind", "export"},
                                     {"yaml", files->scenarioYml},
                                     {"nowMs", kNowMs},
                                     {"uuid", kUuid},
                                     {"randomInt", kRandomInt},
                                     {"env", env}});
    }
    // One Node run answers all three exported scenarios.
    json::Array answers = askProcessor(cases);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const auto& c = table[i];
        SCOPED_TRACE(c.url);
        DynamicValues fresh(fixedSource());
        // Resolved with the same fixed values the driver uses. An empty missing list means every
        // reference in the URL, credentials and config was found.
        ResolvedRequest expected = Resolver(scope).request(c.url, config, c.credentials, fresh);
        ASSERT_TRUE(expected.missing.empty());
        const json::Object& answer = answers[i].get_object();
        EXPECT_EQ(textOf(answer.at("url")), expected.url);
        EXPECT_EQ(textOf(answer.at("apiKey")), expected.credentials.apiKey);
        EXPECT_EQ(textOf(answer.at("apiSecret")), expected.credentials.apiSecret);
        // The processor's frame, built from its own resolved config, must equal the program's
        // frame built from the expected config.
        EXPECT_EQ(textOf(answer.at("frame")), buildRequestFrame(expected.config));
        EXPECT_EQ(textOf(answer.at("name")), c.name.empty() ? "TorvaneTool" : c.name);
        EXPECT_EQ(textOf(answer.at("processor")), "./processor.js");
        EXPECT_EQ(json::encode(answer.at("phases")), R"([{"duration":1,"arrivalCount":1}])");
        // Both name lists are sorted before comparing, so order does not matter but duplicates and
        // omissions do.
        std::vector<std::string> listed;
        for (const auto& v : exportedRequests[i].environment) listed.push_back(v.name);
        std::sort(listed.begin(), listed.end());
        std::vector<std::string> needed;
        for (const auto& v : answer.at("environment").get_array()) needed.push_back(textOf(v));
        EXPECT_EQ(needed, listed);
    }
}

}  // namespace
