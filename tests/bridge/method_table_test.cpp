/*
 * Tests bridge::MethodTable, which binds callables to names and calls them with a JSON argument
 * array: it decodes each argument into the callable's parameter type, runs it, and returns a
 * CallResult holding either the JSON-encoded result or an error text. Wrong argument counts or
 * types, unknown names and over-deep nesting become errors before the body runs, and a thrown
 * exception becomes an error carrying its message. A name bound twice keeps its first binding, and
 * status() reports the first refusal. callAsync runs calls so that a blocked call does not keep a
 * later one from finishing.
 */
#include "bridge/method_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

using namespace torvane;

namespace {

struct Item {
    std::string name;
    std::int64_t status = 0;
};
// The record's name "Item" is what decode errors show, as in "field Item.status".
inline auto describe(Item*) {
    return json::record<Item>("Item", json::field("name", &Item::name), json::field("status", &Item::status));
}

// Assumes the text is a valid JSON array, as every case here passes.
json::Array args(const char* text) { return json::parse(text)->as_array(); }

}  // namespace

TEST(MethodTable, DecodesArgumentsAndEncodesResults) {
    bridge::MethodTable t;
    // The run counter shows for each case whether the body ran or the call was refused first.
    std::atomic<int> runs{0};
    t.add("Greet", [&](std::string name) {
        ++runs;
        return "Hello " + name;
    });
    t.add("Sum", [&](std::vector<double> xs, bool neg) {
        ++runs;
        double s = 0;
        for (double x : xs) s += x;
        return neg ? -s : s;
    });
    // A Status result encodes success as null and a failure as its error text.
    t.add("Save", [&](Item item) -> Status {
        ++runs;
        if (item.name.empty()) return Error("name required");
        return {};
    });
    // A method that gained a parameter: older callers leave it out.
    t.add("Tag", [&](std::string name, bridge::Omittable<std::string> tag) {
        ++runs;
        // tag.value is empty both when the argument is left out and when it is null.
        return name + "#" + tag.value;
    });
    // An empty optional encodes as null, and a non-ASCII error text passes through as given.
    t.add("Find", [&](std::string id) -> Result<std::optional<Item>> {
        ++runs;
        if (id == "none") return std::optional<Item>{};
        if (id == "bad") return Error("请求记录不存在");
        return std::optional<Item>(Item{"<x>", 2});
    });

    struct Case {
        const char* method;
        const char* args;
        bool ok;
        const char* out;  // JSON result or error text
        bool ran;
    } cases[] = {
        {"Greet", R"(["World"])", true, R"("Hello World")", true},
        {"Sum", R"([[1, 2.5], true])", true, "-3.5", true},
        {"Save", R"([{"name":"a","status":3,"extra":1}])", true, "null", true},
        {"Save", R"([{"name":""}])", false, "name required", true},
        {"Find", R"(["x"])", true, R"({"name":"\u003cx\u003e","status":2})", true},
        {"Find", R"(["none"])", true, "null", true},
        {"Find", R"(["bad"])", false, "请求记录不存在", true},
        {"Greet", R"([])", false, "error parsing arguments: received 0 arguments to method 'Greet', expected 1", false},
        {"Greet", R"(["a","b"])", false, "error parsing arguments: received 2 arguments to method 'Greet', expected 1",
         false},
        {"Greet", R"([42])", false,
         "error parsing arguments: json: cannot unmarshal number 42 into value of type string", false},
        {"Save", R"([{"status":1.5}])", false,
         "error parsing arguments: json: cannot unmarshal number 1.5 into field Item.status of type int", false},
        {"Tag", R"(["a","t"])", true, R"("a#t")", true},
        {"Tag", R"(["a"])", true, R"("a#")", true},
        {"Tag", R"(["a",null])", true, R"("a#")", true},
        {"Tag", R"([])", false, "error parsing arguments: received 0 arguments to method 'Tag', expected 2", false},
        {"Tag", R"(["a","t","x"])", false, "error parsing arguments: received 3 arguments to method 'Tag', expected 2",
         false},
        {"Tag", R"(["a",1])", false,
         "error parsing arguments: json: cannot unmarshal number 1 into value of type string", false},
        {"Nope", R"([])", false, "method 'Nope' not registered", false},
    };
    for (const auto& c : cases) {
        int before = runs.load();
        auto r = t.call(c.method, args(c.args));
        EXPECT_EQ(r.ok, c.ok) << c.method << " " << c.args;
        // On success the JSON result is compared, and on failure the error text.
        EXPECT_EQ(c.ok ? r.json : r.error, c.out) << c.method << " " << c.args;
        EXPECT_EQ(runs.load() - before, c.ran ? 1 : 0) << c.method << " " << c.args;
    }
}

TEST(MethodTable, ExceptionsBecomeErrorsAndNamesAreListed) {
    bridge::MethodTable t;
    // The exception's message becomes the error text, and the call reports failure rather than
    // propagating.
    t.add("Boom", []() -> std::string { throw std::runtime_error("exploded"); });
    t.add("Alpha", [] { return 1; });
    auto r = t.call("Boom", {});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "exploded");
    // Boom was added first but is listed second, so names() does not follow registration order.
    EXPECT_EQ(t.names(), (std::vector<std::string>{"Alpha", "Boom"}));
}

TEST(MethodTable, ASecondBindingOfANameIsRefusedAndReported) {
    bridge::MethodTable t;
    t.add("Echo", [](std::string s) { return s; });
    EXPECT_TRUE(t.status().ok());
    // A different signature under the same name is refused all the same.
    t.add("Echo", [] { return std::string("replacement"); });
    t.add("Other", [] { return 2; });
    t.add("Other", [] { return 3; });
    ASSERT_FALSE(t.status().ok());
    // The first refusal is the one reported, and the first binding stays.
    EXPECT_EQ(t.status().error().text(), "method 'Echo' is bound twice");
    // The original one-argument Echo still answers, so the refused binding never replaced it.
    EXPECT_EQ(t.call("Echo", json::parse(R"(["kept"])")->as_array()).json, R"("kept")");
    EXPECT_EQ(t.call("Other", {}).json, "2");
}

TEST(MethodTable, CallsOverlapOnThreadsOfTheirOwn) {
    // A slow call must not hold up a later one: the first waits until the
    // second has run, which would deadlock on a single dispatch thread.
    bridge::MethodTable t;
    std::mutex mu;
    std::condition_variable cv;
    bool secondRan = false;
    t.add("Slow", [&] {
        std::unique_lock lock(mu);
        // Returns true only if Fast ran within ten seconds; otherwise it gives false.
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return secondRan; });
    });
    t.add("Fast", [&] {
        std::lock_guard lock(mu);
        secondRan = true;
        cv.notify_all();
        return true;
    });
    std::mutex doneMu;
    std::condition_variable doneCv;
    std::vector<std::string> results;
    auto collect = [&](bridge::CallResult r) {
        std::lock_guard lock(doneMu);
        results.push_back(r.json);
        doneCv.notify_all();
    };
    // Slow is submitted first, so Fast can only finish if it runs while Slow is still waiting.
    bridge::callAsync(t, "Slow", {}, collect);
    bridge::callAsync(t, "Fast", {}, collect);
    std::unique_lock lock(doneMu);
    // The twenty-second bound outlasts Slow's own ten-second wait, so a deadlock shows up as a
    // failed assert and not as a hang.
    ASSERT_TRUE(doneCv.wait_for(lock, std::chrono::seconds(20), [&] { return results.size() == 2; }));
    EXPECT_EQ(results[0], "true");  // Fast completes first
    EXPECT_EQ(results[1], "true");  // Slow saw Fast run
}

TEST(MethodTable, ArgumentsNestedBeyondTheLimitAreRefusedBeforeTheMethodRuns) {
    // [[...]] nested `depth` levels around a number.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
    bridge::MethodTable t;
    std::atomic<int> runs{0};
    t.add("Keep", [&](json::Value v) {
        ++runs;
        return v.is_array();
    });
    t.add("KeepSecond", [&](std::string, json::Value) { ++runs; });
    struct Case {
        const char* method;
        std::string args;
        const char* error;  // empty when the call must run
    } cases[] = {
        {"Keep", "[" + nested(bridge::kMaxArgumentDepth) + "]", ""},
        {"Keep", "[" + nested(bridge::kMaxArgumentDepth + 1) + "]",
         "error parsing arguments: argument 1 is nested deeper than 64 levels"},
        {"Keep", "[" + nested(9994) + "]", "error parsing arguments: argument 1 is nested deeper than 64 levels"},
        {"KeepSecond", "[\"x\", {\"a\":" + nested(bridge::kMaxArgumentDepth) + "}]",
         "error parsing arguments: argument 2 is nested deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        int before = runs.load();
        auto parsed = json::parse(c.args);
        // json::parse itself accepts the deep text, so any refusal comes from the table.
        ASSERT_TRUE(parsed.ok()) << c.args.size();
        auto r = t.call(c.method, parsed->as_array());
        // An empty expected error means the call must succeed and the body must run once.
        EXPECT_EQ(r.ok, *c.error == '\0') << c.method;
        EXPECT_EQ(r.error, c.error) << c.method;
        EXPECT_EQ(runs.load() - before, *c.error == '\0' ? 1 : 0) << c.method;
    }
}
