// The Artillery export, pure: what the two files carry and what they never
// carry (secret values, a typed API secret), the run's shape in the
// scenario for iterations and for a duration, the options a load run
// refuses, and YAML that hostile texts cannot break out of.
#include "services/load/artillery_export.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace {

using namespace torvane;

// Distinctive markers, so a plain find proves that none of them reaches an exported file.
constexpr const char* kToken = "tok-SECRET-7f3a";
constexpr const char* kTypedApiSecret = "typed-API-secret-91b2";
constexpr const char* kVariableApiSecret = "var-API-secret-c0de";
constexpr const char* kPlainApiSecret = "plain-API-secret-5e11";

// An enabled variable (the true field) of the given kind, text by default.
Variable var(std::string name, std::string value, std::string_view kind = kKindText) {
    return Variable{std::move(name), std::move(value), true, std::string(kind)};
}

// A single static global environment and no second scope: host resolves the URL, token and
// apiSecretVar are secret, plainSecret is a text variable holding an API secret, and count is a
// number.
VariableScope scope() {
    static const Environment global{
        kGlobalEnvironmentId,
        kGlobalEnvironmentName,
        {var("host", "127.0.0.1:9001"), var("token", kToken, kKindSecret),
         var("apiSecretVar", kVariableApiSecret, kKindSecret), var("plainSecret", kPlainApiSecret),
         var("count", "5", kKindNumber), var("lang", "zh")}};
    return VariableScope::of(&global, nullptr);
}

// On bad JSON the failure is recorded and a default config is returned.
RequestConfig config(std::string_view text) {
    RequestConfig c;
    EXPECT_TRUE(json::fromJson(text, c).ok()) << text;
    return c;
}

// Mixes built-in templates ($uuid, $timestamp), a secret variable, and plain and number variables,
// so one export shows what is kept and what is resolved.
const char* kConfig = R"({
  "headers": {"app_id": "app-1", "uid": "{{$uuid}}", "auth": "Bearer {{token}}", "count": "{{count}}"},
  "parameters": {"nlp": {"lang": "{{lang}}", "at": "{{$timestamp}}"}},
  "payload": {"text": {"compress": "raw", "format": "plain", "text": "你好 {{token}}", "encoding": "utf8", "status": 3}}
})";

const std::string kUrl = "ws://{{host}}/v2.1/nevo/ws";

// A load run's options with the one field it requires.
LoadOptions oneConnection() {
    LoadOptions options;
    options.connections = 1;
    return options;
}

// On failure it records the error and returns empty files, so the later checks run on empty text.
ArtilleryScenarioFiles exportOf(const LoadOptions& options, const SystemConfig& credentials,
                                const char* configText = kConfig, const std::string& url = kUrl) {
    auto files = exportArtilleryScenario(url, config(configText), credentials, options, scope());
    EXPECT_TRUE(files.ok()) << (files.ok() ? "" : files.error().text());
    return files.ok() ? *files : ArtilleryScenarioFiles{};
}

// The request block: JSON between "torvane: &torvane" and the config.
json::Value blockOf(const std::string& yml) {
    // The request block is inline JSON that ends just before the "config:" line; null is returned
    // when either marker is missing.
    const std::string open = "torvane: &torvane ";
    auto from = yml.find(open);
    auto to = yml.find("\nconfig:\n");
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    if (from == std::string::npos || to == std::string::npos) return nullptr;
    auto parsed = json::parse(yml.substr(from + open.size(), to - from - open.size()));
    EXPECT_TRUE(parsed.ok()) << yml;
    return parsed ? *parsed : json::Value(nullptr);
}

// Follows object keys and returns the compact JSON of the value reached (strings keep their
// quotes), or "<missing>" when a step is absent or not an object.
std::string at(const json::Value& v, std::initializer_list<const char*> path) {
    const json::Value* cur = &v;
    for (const char* key : path) {
        cur = cur->is_object() ? cur->get_object().if_contains(key) : nullptr;
        if (!cur) return "<missing>";
    }
    return json::encode(*cur);
}

// A literal API secret typed directly, not a variable reference.
SystemConfig typedCredentials() { return {"app-1", "key-1", kTypedApiSecret}; }

TEST(ArtilleryExport, FilesCarryNoSecretAndNameTheVariablesToSet) {
    ArtilleryScenarioFiles files = exportOf(oneConnection(), typedCredentials());
    for (const std::string* file : {&files.scenarioYml, &files.processorJs}) {
        EXPECT_EQ(file->find(kToken), std::string::npos);
        EXPECT_EQ(file->find(kTypedApiSecret), std::string::npos);
    }
    // The processor script does not depend on the inputs.
    EXPECT_EQ(files.processorJs, artilleryProcessorJs());

    // The comments say what to set and how to run it, before anything else.
    const std::string& yml = files.scenarioYml;
    // The file opens with comments, and each required environment name and the run command appear
    // before the first key.
    EXPECT_EQ(yml.rfind("# ", 0), 0u);
    const auto firstKey = yml.find("\ntorvane:");
    for (const char* said : {"TORVANE_API_SECRET", "TORVANE_VAR_token", "npx artillery run scenario.yml"}) {
        auto where = yml.find(said);
        EXPECT_LT(where, firstKey) << said;
    }

    const json::Value block = blockOf(yml);
    EXPECT_EQ(at(block, {"url"}), R"("ws://127.0.0.1:9001/v2.1/nevo/ws")");
    EXPECT_EQ(at(block, {"credentials", "apiKey"}), R"("key-1")");
    // A typed secret never appears; it is replaced by a reference to an environment variable.
    EXPECT_EQ(at(block, {"credentials", "apiSecret"}), R"({"env":"TORVANE_API_SECRET"})");
    // The secret variable stays a template, to be filled at run time from TORVANE_VAR_token.
    EXPECT_EQ(at(block, {"config", "headers", "auth"}), R"("Bearer {{token}}")");
    EXPECT_EQ(at(block, {"config", "headers", "uid"}), R"("{{$uuid}}")");
    // A number variable is exported as the JSON number 5, not the text "5".
    EXPECT_EQ(at(block, {"config", "headers", "count"}), "5");
    EXPECT_EQ(at(block, {"config", "parameters", "nlp"}), R"({"at":"{{$timestamp}}","lang":"zh"})");
    EXPECT_EQ(at(block, {"config", "payload", "text", "text"}), R"("你好 {{token}}")");
    EXPECT_EQ(at(block, {"config", "payload", "text", "status"}), "3");
}

// Only a whole reference to a secret variable stays a reference, normalised without spaces; a
// plain variable, mixed text or a literal becomes TORVANE_API_SECRET; an empty secret stays "".
TEST(ArtilleryExport, TheApiSecretIsOnlyEverAReferenceOrAnEnvironmentVariable) {
    struct Case {
        const char* written;
        const char* inFile;  // the block's apiSecret as JSON
        std::vector<std::string> environment;
        const char* neverInFile;
    };
    const std::vector<Case> cases = {
        {kTypedApiSecret,
         R"({"env":"TORVANE_API_SECRET"})",
         {"TORVANE_API_SECRET", "TORVANE_VAR_token"},
         kTypedApiSecret},
        {"{{apiSecretVar}}",
         R"("{{apiSecretVar}}")",
         {"TORVANE_VAR_apiSecretVar", "TORVANE_VAR_token"},
         kVariableApiSecret},
        {"{{ apiSecretVar }}",
         R"("{{apiSecretVar}}")",
         {"TORVANE_VAR_apiSecretVar", "TORVANE_VAR_token"},
         kVariableApiSecret},
        // A variable that is not marked secret still never puts the API
        // secret in the file.
        {"{{plainSecret}}",
         R"({"env":"TORVANE_API_SECRET"})",
         {"TORVANE_API_SECRET", "TORVANE_VAR_token"},
         kPlainApiSecret},
        {"pre-{{apiSecretVar}}",
         R"({"env":"TORVANE_API_SECRET"})",
         {"TORVANE_API_SECRET", "TORVANE_VAR_token"},
         kVariableApiSecret},
        {"", R"("")", {"TORVANE_VAR_token"}, kToken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        SystemConfig credentials{"app-1", "key-1", c.written};
        auto request = exportArtilleryRequest(kUrl, config(kConfig), credentials, scope());
        ASSERT_TRUE(request.ok());
        EXPECT_EQ(at(request->request, {"credentials", "apiSecret"}), c.inFile);
        std::vector<std::string> names;
        for (const auto& v : request->environment) names.push_back(v.name);
        EXPECT_EQ(names, c.environment);

        ArtilleryScenarioFiles files = exportOf(oneConnection(), credentials);
        EXPECT_EQ(files.scenarioYml.find(c.neverInFile), std::string::npos);
        // Each required name is listed in the header comments in the form "#   NAME  ".
        for (const auto& name : c.environment)
            EXPECT_NE(files.scenarioYml.find("#   " + name + "  "), std::string::npos);
    }
}

TEST(ArtilleryExport, TheScenarioRunsIterationsOrADuration) {
    struct Case {
        const char* name;
        LoadOptions options = oneConnection();
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Starts from one connection and applies the given setter.
    auto options = [](auto&& set) {
        LoadOptions o = oneConnection();
        set(o);
        return o;
    };
    // Iterations become a loop count with an optional think pause; a duration becomes a whileTrue
    // check instead of a count; a ramp-up of 2.5 seconds is written as "2500ms".
    const std::vector<Case> cases = {
        {"defaults: one iteration, everyone within a second",
         oneConnection(),
         {"    - duration: 1\n      arrivalCount: 1\n", "        count: 1\n", "      - function: \"torvaneClose\"\n"},
         {"whileTrue", "think"}},
        {"iterations with a pause",
         options([](auto& o) {
             o.connections = 20;
             o.iterations = 4;
             o.pauseMs = 250;
         }),
         {"arrivalCount: 20\n", "        count: 4\n", "          - think: \"250ms\"\n"},
         {"whileTrue"}},
        {"a duration, ramped up over five seconds",
         options([](auto& o) {
             o.connections = 100;
             o.rampUpSeconds = 5;
             o.durationSeconds = 60;
         }),
         {"    - duration: 5\n      arrivalCount: 100\n", "        whileTrue: \"torvaneWithinDuration\"\n"},
         {"count:"}},
        {"a ramp-up in part of a second is given in milliseconds",
         options([](auto& o) { o.rampUpSeconds = 2.5; }),
         {"    - duration: \"2500ms\"\n"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string yml = exportOf(c.options, typedCredentials()).scenarioYml;
        for (const auto& text : c.present) EXPECT_NE(yml.find(text), std::string::npos) << text << "\n" << yml;
        for (const auto& text : c.absent) EXPECT_EQ(yml.find(text), std::string::npos) << text;
        const json::Value block = blockOf(yml);
        // The block carries durationSeconds when it is set, otherwise null.
        EXPECT_EQ(at(block, {"durationSeconds"}),
                  c.options.durationSeconds ? json::formatNumber(*c.options.durationSeconds) : "null");
    }

    // These checks pass into the block unchanged; an expectation's empty optional fields are left
    // out of its JSON.
    LoadOptions checks = oneConnection();
    checks.reuseConnection = true;
    checks.timeoutMs = 1500;
    checks.end = EndCondition{"header.status", "eq", 2};
    checks.expect = {Expectation{"frame", "header.code", "eq", 0, "every", {}, {}}, Expectation{"noError"}};
    const json::Value block = blockOf(exportOf(checks, typedCredentials()).scenarioYml);
    EXPECT_EQ(at(block, {"reuseConnection"}), "true");
    EXPECT_EQ(at(block, {"timeoutMs"}), "1500");
    EXPECT_EQ(at(block, {"end"}), R"({"path":"header.status","op":"eq","value":2})");
    EXPECT_EQ(at(block, {"expect"}),
              R"([{"kind":"frame","path":"header.code","op":"eq","value":0,"scope":"every"},{"kind":"noError"}])");
}

// Uses the same messages as a load run: connections 1 to 5000 inclusive, and duration and
// iterations exclusive. Undefined names, unknown $ built-ins included, are listed in order of
// appearance.
TEST(ArtilleryExport, RefusesWhatALoadRunRefuses) {
    struct Case {
        LoadOptions options = oneConnection();
        std::string url;
        const char* error;
    };
    auto options = [](auto&& set) {
        LoadOptions o = oneConnection();
        set(o);
        return o;
    };
    const std::vector<Case> cases = {
        {options([](auto& o) { o.connections = 0; }), kUrl, "连接数须在 1 到 5000 之间"},
        {options([](auto& o) { o.connections = 5001; }), kUrl, "连接数须在 1 到 5000 之间"},
        {options([](auto& o) {
             o.durationSeconds = 10;
             o.iterations = 2;
         }),
         kUrl, "持续时间和迭代次数只能选一个"},
        {options([](auto& o) { o.durationSeconds = 0; }), kUrl, "持续时间须大于 0"},
        {options([](auto& o) { o.iterations = 0; }), kUrl, "迭代次数须至少为 1"},
        {options([](auto& o) { o.rampUpSeconds = -1; }), kUrl, "爬坡时间不能为负"},
        {options([](auto& o) { o.pauseMs = -5; }), kUrl, "间隔不能为负"},
        {options([](auto& o) {
             o.end = EndCondition{"a..b", "eq", 1};
         }),
         kUrl, "结束条件无效: 键路径无效: a..b"},
        {oneConnection(), "ws://{{nowhere}}/x?{{$nonsense}}&{{$backslash}}",
         "未定义的变量: nowhere, $nonsense, $backslash"},
    };
    for (const auto& c : cases) {
        auto files = exportArtilleryScenario(c.url, config(kConfig), typedCredentials(), c.options, scope());
        ASSERT_FALSE(files.ok()) << c.error;
        EXPECT_EQ(files.error().text(), c.error);
    }
}

// The hostile text carries quotes, a backslash, line breaks, YAML indicators, template braces,
// U+2028, C1 controls, DEL, a BOM and the invalid byte 0xFF. It is used as the run name and as
// both a header key and its value.
TEST(ArtilleryExport, HostileTextsStayInsideTheirQuotes) {
    const std::string hostile =
        std::string("a\"b\\c\nkey: value\r\n# not a comment\t- item &anchor *alias ") +
        "{{ }} << ---\n...\xe2\x80\xa8 nel\xc2\x85 c1\xc2\x80 del\x7f bom\xef\xbb\xbf bad\xff end";
    LoadOptions options = oneConnection();
    options.name = hostile;
    json::Object headers;
    headers[hostile] = hostile;
    const std::string configText =
        R"({"headers":)" + json::encode(json::Value(headers)) + R"(,"parameters":null,"payload":null})";
    const std::string yml = exportOf(options, typedCredentials(), configText.c_str()).scenarioYml;

    // No line that the export did not write starts a key of its own: every
    // line is a comment, one of the three top-level keys, or indented.
    std::size_t start = 0;
    while (start < yml.size()) {
        std::size_t end = yml.find('\n', start);
        std::string line = yml.substr(start, end - start);
        start = end + 1;
        // Every line the export did not write as a top-level key must be blank, a comment or
        // indented.
        if (line.empty() || line[0] == '#' || line[0] == ' ') continue;
        EXPECT_TRUE(line == "torvane: &torvane {" || line == "config:" || line == "scenarios:") << line;
    }
    // Nothing a YAML parser refuses or reads as a line break stands raw.
    for (const char* raw : {"\r", "\t", "\x7f", "\xc2\x85", "\xc2\x80", "\xe2\x80\xa8", "\xef\xbb\xbf", "\xff"}) {
        EXPECT_EQ(yml.find(raw), std::string::npos) << json::encode(json::Value(raw));
    }

    // The texts read back whole, the broken byte as U+FFFD.
    std::string expected = hostile;
    expected.replace(expected.find("\xff"), 1, "\xef\xbf\xbd");
    const json::Value block = blockOf(yml);
    EXPECT_EQ(at(block, {"name"}), json::encode(json::Value(expected)));
    const json::Object& readHeaders = block.at("config").at("headers").get_object();
    ASSERT_EQ(readHeaders.size(), 1u);
    EXPECT_EQ(std::string(readHeaders.begin()->key()), expected);
    // A header value is read by the processor as a template, so its
    // literal "{{" is escaped.
    std::string escaped = expected;
    // Only the first "{{" is escaped, to "\{{"; the key is left as it stands.
    escaped.replace(escaped.find("{{"), 2, "\\{{");
    EXPECT_EQ(json::encode(readHeaders.begin()->value()), json::encode(json::Value(escaped)));
    // The scenario's name line holds a JSON string, so it is parsed back directly.
    const std::string nameLine = "\n  - name: ";
    auto name = yml.find(nameLine);
    ASSERT_NE(name, std::string::npos);
    auto parsedName =
        json::parse(yml.substr(name + nameLine.size(), yml.find('\n', name + 1) - name - nameLine.size()));
    ASSERT_TRUE(parsedName.ok());
    EXPECT_EQ(json::encode(*parsedName), json::encode(json::Value(expected)));
}

// Negative zero keeps "-0.0" so it is not read back as plain 0, positive zero prints as "0", and
// 1e21 uses exponent form.
TEST(ArtilleryExport, YamlKeepsTheSignOfZero) {
    EXPECT_EQ(yamlJson(json::Value(-0.0)), "-0.0");
    EXPECT_EQ(yamlJson(json::Value(0.0)), "0");
    EXPECT_EQ(yamlJson(json::Value(1e21)), "1e+21");
}

}  // namespace
