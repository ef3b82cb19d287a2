// Replay against a real HTTP server on the loopback address acting as the
// log search service: the request it receives, the retry loop with its
// waits, the time limit, and every failure the page can be shown.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "http_test_server.hpp"
#include "services/replay/log_search_settings.hpp"
#include "services/replay/service.hpp"

namespace {

using namespace torvane;
using httptest::Reply;
using std::chrono::milliseconds;

// The user and password sent by every test; the password is checked never to appear in an error
// text.
constexpr const char* kUser = "ovixreadr";
constexpr const char* kPassword = "Pw0rd!Secret#123";

// The search answer holding one logged record.
std::string answerWith(const std::string& request, const std::string& config) {
    json::Writer w;
    w.beginObject();
    w.key("hits");
    w.beginObject();
    w.key("hits");
    w.beginArray();
    w.beginObject();
    w.key("_source");
    w.beginObject();
    w.key("Msg");
    w.beginObject();
    w.key("request");
    w.string(request);
    w.key("res::zelq-config");
    w.string(config);
    w.endObject();
    w.endObject();
    w.endObject();
    w.endArray();
    w.endObject();
    w.endObject();
    return w.take();
}

// One text payload item, one nlp parameter, and sess values giving the app id and two headers.
const std::string kLoggedRequest =
    R"({"data":[{"service_id":"text","data":"你好"}],"param":{"parameter":{"nlp":{"new_session":true}}},)"
    R"("sess":{"app_id":"app-7","uid":"u","status":3}})";
// Backslash-escaped quotes, so the key and secret are found the same way as in escaped
// configuration text.
const std::string kLoggedConfig = R"({\"api_key\":\"key-7\",\"api_secret\":\"secret-7\"})";

// Records the waits of the retry loop instead of sleeping.
struct WaitLog {
    // The mutex guards waits against concurrent calls of the sleep callback.
    std::mutex mu;
    std::vector<milliseconds> waits;
    // The sleep only records the requested duration, so retries cost no real time and tests can
    // assert the exact waits. The callback captures this, so it may only be called while the
    // WaitLog exists.
    ReplayOptions options(milliseconds timeout = std::chrono::seconds(15)) {
        ReplayOptions o;
        o.timeout = timeout;
        o.sleep = [this](milliseconds d) {
            std::lock_guard lock(mu);
            waits.push_back(d);
        };
        return o;
    }
};

// The settings are the base URL, the user and the password, in that order.
LogSearchSettings settingsFor(const std::string& baseUrl) { return {baseUrl, kUser, kPassword}; }

TEST(ReplayService, SendsOneSearchAndRebuildsTheLoggedRequest) {
    httptest::Server server(
        [](const httptest::ReceivedRequest&, int) { return Reply{.body = answerWith(kLoggedRequest, kLoggedConfig)}; });
    WaitLog log;
    ReplayService replay(settingsFor(server.baseUrl()), log.options());

    // The sid arrives wrapped in an ideographic space, a space and a tab; the output shows it
    // trimmed to "abc" in both sid and title.
    auto r = replay.LoadBySID("\u3000 abc\t");
    ASSERT_TRUE(r.ok()) << r.error().text();
    // The key and secret come from the escaped configuration text, and the rest is mapped as
    // ParseReplayRequest does.
    EXPECT_EQ(json::toJson(*r),
              R"({"sid":"abc","title":"复现: abc","config":{"headers":{"status":3,"uid":"u"},)"
              R"("parameters":{"nlp":{"new_session":"true"}},"payload":{"text":{"compress":"raw","format":"plain",)"
              R"("text":"你好","encoding":"utf8","status":3}}},"systemConfig":{"appID":"app-7","apiKey":"key-7",)"
              R"("apiSecret":"secret-7"}})");

    // Exactly one POST is made, to the search path under the base URL, carrying basic
    // authorization for the settings' user, a JSON content type and the body buildReplayQuery
    // gives; no wait is recorded.
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/ovix-api*/_search");
    EXPECT_EQ(seen[0].headers["authorization"], httptest::basicAuthorization(kUser, kPassword));
    EXPECT_EQ(seen[0].headers["content-type"], "application/json");
    EXPECT_EQ(seen[0].body,
              R"({"_source":["Msg.request","Msg.res::zelq-config"],"query":{"term":{"Msg.sid.keyword":"abc"}},)"
              R"("size":1,"sort":[{"@timestamp":{"order":"desc"}}]})");
    EXPECT_TRUE(log.waits.empty());
}

// Nothing listens on the port, so every connect fails. Three attempts are made, waiting 100 ms and
// then 200 ms between them and not after the last. The error names the attempt count, the method
// and the URL, but never the password.
TEST(ReplayService, ARefusedConnectionIsTriedThreeTimesWithGrowingWaits) {
    const std::string base = "http://127.0.0.1:" + std::to_string(httptest::refusedPort());
    WaitLog log;
    ReplayService replay(settingsFor(base), log.options());
    auto r = replay.LoadBySID("abc");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(
        r.error().text().starts_with("查询 ELK 失败，重试 3 次后仍不可用: POST \"" + base + "/ovix-api*/_search\": "))
        << r.error().text();
    EXPECT_EQ(r.error().text().find(kPassword), std::string::npos);
    EXPECT_EQ(log.waits, (std::vector<milliseconds>{milliseconds(100), milliseconds(200)}));
}

// HTTP error statuses are retried at once, with no recorded wait. A 401 or a 500 every time uses
// all three attempts and reports the last status with its short body; the 1,000-byte body is cut
// to 300 bytes plus "...". A 503 followed by an answer succeeds on the second request. The cause
// carries the status message.
TEST(ReplayService, ErrorAnswersAreTriedAgainAtOnce) {
    struct Case {
        const char* what;
        std::vector<Reply> replies;  // one per attempt; the last repeats
        int requests;
        std::string error;  // empty: success
    };
    const std::string big = std::string(1000, 'e');
    const std::vector<Case> cases = {
        {"401 every time",
         {Reply{.status = 401, .body = "  {\"error\":\"unauthorized\"}\n"}},
         3,
         "查询 ELK 失败，重试 3 次后仍不可用: ELK 返回 HTTP 401: {\"error\":\"unauthorized\"}"},
        {"a 1,000-byte error body",
         {Reply{.status = 500, .body = big}},
         3,
         "查询 ELK 失败，重试 3 次后仍不可用: ELK 返回 HTTP 500: " + std::string(300, 'e') + "..."},
        {"503 then an answer",
         {Reply{.status = 503, .body = "busy"}, Reply{.body = answerWith(kLoggedRequest, "")}},
         2,
         ""},
    };
    for (const auto& c : cases) {
        // The attempt index picks the reply, clamped to the last entry, which therefore repeats
        // for every later attempt.
        httptest::Server server([&](const httptest::ReceivedRequest&, int i) {
            return c.replies[std::min<std::size_t>(static_cast<std::size_t>(i), c.replies.size() - 1)];
        });
        WaitLog log;
        ReplayService replay(settingsFor(server.baseUrl()), log.options());
        auto r = replay.LoadBySID("abc");
        EXPECT_EQ(static_cast<int>(server.requests().size()), c.requests) << c.what;
        EXPECT_TRUE(log.waits.empty()) << c.what;
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.what << ": " << r.error().text();
        } else {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error().text(), c.error) << c.what;
            ASSERT_NE(r.error().cause(), nullptr);
            EXPECT_TRUE(r.error().cause()->message().starts_with("ELK 返回 HTTP ")) << c.what;
        }
    }
}

// Headers arrive but the body never finishes, so with a 300 ms limit each attempt fails while
// reading. These failures are also retried three times with no wait, and the error names the
// reading of the answer.
TEST(ReplayService, ABodyThatStopsHalfwayIsTriedAgainWithoutWaiting) {
    httptest::Server server([](const httptest::ReceivedRequest&, int) {
        return Reply{.kind = Reply::Kind::HeadersThenStall, .body = answerWith(kLoggedRequest, "")};
    });
    WaitLog log;
    ReplayService replay(settingsFor(server.baseUrl()), log.options(milliseconds(300)));
    auto r = replay.LoadBySID("abc");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().text().starts_with("查询 ELK 失败，重试 3 次后仍不可用: reading the answer to POST "))
        << r.error().text();
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_TRUE(log.waits.empty());
}

// Uses the real 15-second limit: the first attempt meets a server that never
// answers and is cut off; the second gets the record.
TEST(ReplayService, ASlowServerIsCutOffAtTheTimeLimitAndTheNextAttemptServes) {
    // Only the first request stalls without answering. The 15-second limit cuts it off, and then,
    // after one recorded 100 ms wait, the second attempt gets the record; unlike an HTTP error or
    // a half-read body, this failure is followed by a wait. The server's count of clients that
    // gave up is checked as 1.
    httptest::Server server([](const httptest::ReceivedRequest&, int i) {
        if (i == 0) return Reply{.kind = Reply::Kind::Stall};
        return Reply{.body = answerWith(kLoggedRequest, kLoggedConfig)};
    });
    WaitLog log;
    ReplayService replay(settingsFor(server.baseUrl()), log.options());
    auto r = replay.LoadBySID("abc");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->systemConfig.apiKey, "key-7");
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.waitForClientsGaveUp(1), 1);
    EXPECT_EQ(log.waits, std::vector<milliseconds>{milliseconds(100)});
}

// Once a full answer has arrived, failures are not retried, so each case makes exactly one
// request. No hits, a whitespace-only Msg.request, a body that is not JSON, a Msg.request of the
// wrong type and a request that ParseReplayRequest rejects each give their own error prefix.
TEST(ReplayService, FailuresAfterTheAnswerArrived) {
    struct Case {
        std::string body;
        std::string error;  // a prefix of the error text
    };
    const std::vector<Case> cases = {
        {R"({"hits":{"hits":[]}})", "未找到 sid=abc 的 ovix-api 日志"},
        {answerWith(" \n ", ""), "sid=abc 的 Msg.request 为空"},
        {"<html>proxy page</html>", "解析 ELK 响应失败: "},
        {R"({"hits":{"hits":[{"_source":{"Msg":{"request":{"sess":{}}}}}]}})",
         "解析 ELK 响应失败: json: cannot unmarshal object into field Msg.request of type string"},
        {answerWith("{not json", ""), "解析 Msg.request 失败: "},
    };
    for (const auto& c : cases) {
        httptest::Server server([&](const httptest::ReceivedRequest&, int) { return Reply{.body = c.body}; });
        ReplayService replay(settingsFor(server.baseUrl()), WaitLog().options());
        auto r = replay.LoadBySID("abc");
        ASSERT_FALSE(r.ok()) << c.body;
        EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
        EXPECT_EQ(server.requests().size(), 1u) << c.body;
    }
}

// A missing password, user or URL, or a URL that does not parse once the search path is appended,
// fails before any request is sent and with no wait; each error names the environment variable.
TEST(ReplayService, RequestsThatCannotBeMadeFailAtOnce) {
    httptest::Server server([](const httptest::ReceivedRequest&, int) { return Reply{}; });
    struct Case {
        LogSearchSettings settings;
        std::string error;  // a prefix of the error text
    };
    const std::vector<Case> cases = {
        {{server.baseUrl(), kUser, ""},
         "创建 ELK 请求失败: log search password is not set (TORVANE_LOG_SEARCH_PASSWORD)"},
        {{server.baseUrl(), "", kPassword}, "创建 ELK 请求失败: log search user is not set (TORVANE_LOG_SEARCH_USER)"},
        {{"", kUser, kPassword}, "创建 ELK 请求失败: log search URL is not set (TORVANE_LOG_SEARCH_URL)"},
        {{"not a url", kUser, kPassword}, "创建 ELK 请求失败: parse \"not a url/ovix-api*/_search\": "},
    };
    for (const auto& c : cases) {
        WaitLog log;
        ReplayService replay(c.settings, log.options());
        auto r = replay.LoadBySID("abc");
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
        EXPECT_TRUE(log.waits.empty());
    }
    EXPECT_TRUE(server.requests().empty());
}

// A sid that is empty or made only of whitespace, including ideographic and no-break spaces, gives
// the same error and sends nothing.
TEST(ReplayService, ABlankSidSendsNothing) {
    httptest::Server server([](const httptest::ReceivedRequest&, int) { return Reply{}; });
    ReplayService replay(settingsFor(server.baseUrl()), WaitLog().options());
    for (const std::string sid : {"", "   ", "\t\n", "\u3000\u00a0"}) {
        auto r = replay.LoadBySID(sid);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "sid 不能为空");
    }
    EXPECT_TRUE(server.requests().empty());
}

// setenv and unsetenv change the whole process's environment, so each step depends on the one
// before it, and all three variables are unset again at the end.
TEST(LogSearchSettings, ComeFromTheEnvironmentWithBuildDefaultsForAllButThePassword) {
    ::unsetenv(kLogSearchUrlVariable);
    ::unsetenv(kLogSearchUserVariable);
    ::unsetenv(kLogSearchPasswordVariable);
    // With nothing set, the URL falls back to a non-empty build default while the password is
    // empty.
    auto defaults = logSearchSettingsFromEnvironment();
    EXPECT_FALSE(defaults.baseUrl.empty());
    EXPECT_EQ(defaults.password, "");

    ::setenv(kLogSearchUrlVariable, "http://127.0.0.1:9200//", 1);
    ::setenv(kLogSearchUserVariable, "reader", 1);
    ::setenv(kLogSearchPasswordVariable, "from-env", 1);
    auto fromEnv = logSearchSettingsFromEnvironment();
    // Set values are used as given, except that the URL loses both of its trailing slashes.
    EXPECT_EQ(fromEnv.baseUrl, "http://127.0.0.1:9200");
    EXPECT_EQ(fromEnv.user, "reader");
    EXPECT_EQ(fromEnv.password, "from-env");

    ::setenv(kLogSearchPasswordVariable, "", 1);
    // An empty password variable still gives an empty password.
    EXPECT_EQ(logSearchSettingsFromEnvironment().password, "");
    ::unsetenv(kLogSearchUrlVariable);
    ::unsetenv(kLogSearchUserVariable);
    ::unsetenv(kLogSearchPasswordVariable);
}

}  // namespace
