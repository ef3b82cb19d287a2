// Load runs against real WebSocket servers on loopback: how each request
// ends, how many requests and dials a run makes, the duration, stopping, the
// signature of every dial, the proxy, the kept runs and the options refused.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "auth/auth_url.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "services/load/load_service.hpp"
#include "services/proxy_tinyproxy.hpp"
#include "services/websocket_test_server.hpp"
#include "storage/manager.hpp"
#include "support/form_decode.hpp"

using namespace torvane;
using namespace wstest;

namespace {

using namespace std::chrono_literals;

// Holding the returned value for the whole test unsets the HTTP and ALL proxy variables in both
// cases, so each dial goes straight to the loopback server instead of through a proxy the machine
// may have configured.
ScopedEnv direct() {
    return ScopedEnv{{"HTTP_PROXY", std::nullopt},
                     {"http_proxy", std::nullopt},
                     {"ALL_PROXY", std::nullopt},
                     {"all_proxy", std::nullopt}};
}

// A service stand-in: answers every frame of a connection as the frame's
// "case" header says.
void answer(ServerSession& s) {
    // Answers frames until a read fails or a frame is not JSON; a frame without a "case" header
    // gets the empty case, which behaves like "silent".
    for (;;) {
        Received request = s.read();
        if (!request.ok) return;
        auto frame = json::parse(request.data);
        if (!frame) return;
        // Assumes every frame has a "header" object, which holds for frames built by loadOf
        // because it always sets the "case" header.
        const json::Value* which = frame->as_object().at("header").as_object().if_contains("case");
        const std::string c = which ? std::string(which->as_string()) : "";
        // Two replies per request: the status 1 frame does not meet statusTwo, the status 2 frame
        // does, and both have code 0. With 4 requests this gives the 8 frames the "passed" case
        // expects.
        if (c == "pass") {
            s.sendText(R"({"header":{"code":0,"status":1}})");
            s.sendText(R"({"header":{"code":0,"status":2}})");
        } else if (c == "fail") {
            // One frame that meets the end condition but has code 5, so codeIsZero fails while the
            // request still ends on time.
            s.sendText(R"({"header":{"code":5,"status":2}})");
        } else if (c == "close") {
            // A frame that is not JSON followed by a normal close. With no end condition this
            // counts as passed; with statusTwo the close comes before the end and counts as
            // closedEarly.
            s.sendText("plain text");
            s.close(1000, "done");
            return;
        } else if (c == "abnormal") {
            // The end frame never arrives, and the 1011 close counts as closedEarly even without
            // an end condition.
            s.sendText(R"({"header":{"code":0,"status":1}})");
            s.close(1011, "boom");
            return;
        }
        // "silent": nothing, and the connection stays open
    }
}

// The scope is left unset, which the evaluator treats as "any".
Expectation codeIsZero() {
    Expectation e;
    e.kind = "frame";
    e.path = "header.code";
    e.op = "eq";
    e.value = 0;
    return e;
}

// A request ends at the first reply whose header.status equals 2.
EndCondition statusTwo() { return EndCondition{"header.status", "eq", json::Value(2)}; }

// The "case" header chooses how answer replies. The credentials are fixed so the signing test can
// check the api_key and replace only the secret.
LoadStart loadOf(const std::string& url, const std::string& which, LoadOptions options) {
    LoadStart start;
    start.url = url;
    start.config.headers = JsonMap{{"case", json::Value(which)}};
    start.credentials = SystemConfig{"app", "k-load", "s-load"};
    start.options = std::move(options);
    return start;
}

// Gives `connections` users with `iterations` requests each. When `end` is false, no end condition
// is set, so a request can only finish when the server closes.
LoadOptions optionsOf(std::int64_t connections, std::int64_t iterations, bool end = true) {
    LoadOptions o;
    o.connections = connections;
    o.iterations = iterations;
    if (end) o.end = statusTwo();
    return o;
}

// On a refused start or a failed wait, this records a test failure and returns an empty record, so
// the calling loop goes on to its next case.
LoadRunRecord runToEnd(LoadService& service, LoadStart start) {
    auto id = service.start(std::move(start));
    EXPECT_TRUE(id.ok()) << id.error().text();
    if (!id) return {};
    auto run = service.wait(*id);
    EXPECT_TRUE(run.ok());
    return run.ok() ? *run : LoadRunRecord{};
}

// Comparing the whole outcome object as JSON shows every counter in one failure message.
std::string outcomesOf(const LoadSummary& s) { return json::toJson(s.outcomes); }

// Waits (bounded) until the run has had `open` connections open at once.
bool waitForOpen(LoadService& service, const std::string& id, std::int64_t open) {
    // Polls every 10 ms for up to 3000 rounds, about 30 seconds, using the peak number of
    // connections open at once.
    for (int i = 0; i < 3000; ++i) {
        auto run = service.get(id);
        if (run && run->summary.peakOpen >= open) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace

// Every case runs 2 users times 2 iterations, which is 4 requests, and all four end the same way.
TEST(LoadRun, EachWayARequestEndsCountsInItsOutcome) {
    auto env = direct();
    TestServer server(answer);
    // This server refuses every handshake with HTTP 401, so no frame is ever sent.
    TestServer refusing(answer, ServerOptions{.refuseWithStatus = 401});
    // The port comes from unusedPort, so nothing is listening and each dial fails at TCP connect.
    const std::string closedPort = "ws://127.0.0.1:" + std::to_string(unusedPort()) + "/v2.1/nevo/ws";
    struct Case {
        const char* name;
        std::string url;
        const char* which;
        bool end;
        double timeoutMs;
        const char* outcomes;
        std::uint64_t frames;
        const char* errorSample;  // with its count, 4
        // Only the over-limit case sets this, to 8 bytes. That is smaller than each "pass" reply,
        // so no frame is counted for it.
        std::size_t maxMessageBytes = kDefaultMaxMessageBytes;
    };
    const Case cases[] = {
        {"passed", server.url(), "pass", true, 0,
         R"({"passed":4,"expectationFailed":0,"handshakeRefused":0,"timeout":0,"closedEarly":0,"connectionError":0})",
         8, ""},
        {"passed by a normal close", server.url(), "close", false, 0,
         R"({"passed":4,"expectationFailed":0,"handshakeRefused":0,"timeout":0,"closedEarly":0,"connectionError":0})",
         4, ""},
        {"expectation failed", server.url(), "fail", true, 0,
         R"({"passed":0,"expectationFailed":4,"handshakeRefused":0,"timeout":0,"closedEarly":0,"connectionError":0})",
         4, ""},
        {"handshake refused", refusing.url(), "pass", true, 0,
         R"({"passed":0,"expectationFailed":0,"handshakeRefused":4,"timeout":0,"closedEarly":0,"connectionError":0})",
         0, "连接失败: websocket: bad handshake (HTTP 401 Unauthorized)"},
        {"timeout", server.url(), "silent", true, 300,
         R"({"passed":0,"expectationFailed":0,"handshakeRefused":0,"timeout":4,"closedEarly":0,"connectionError":0})",
         0, "超时: 300 ms 内未结束"},
        {"closed before the end condition", server.url(), "close", true, 0,
         R"({"passed":0,"expectationFailed":0,"handshakeRefused":0,"timeout":0,"closedEarly":4,"connectionError":0})",
         4, "websocket: close 1000 (normal): done"},
        {"abnormal close", server.url(), "abnormal", false, 0,
         R"({"passed":0,"expectationFailed":0,"handshakeRefused":0,"timeout":0,"closedEarly":4,"connectionError":0})",
         4, "websocket: close 1011 (internal server error): boom"},
        {"a reply over the message limit", server.url(), "pass", true, 0,
         R"({"passed":0,"expectationFailed":0,"handshakeRefused":0,"timeout":0,"closedEarly":4,"connectionError":0})",
         0, "websocket: message over the limit of 8 bytes (TORVANE_WS_MAX_MESSAGE)", 8},
        {"nothing listening", closedPort, "pass", true, 0,
         R"({"passed":0,"expectationFailed":0,"handshakeRefused":0,"timeout":0,"closedEarly":0,"connectionError":4})",
         0, ""},
    };
    for (const Case& c : cases) {
        // A new service for each case keeps one case's runs and limits out of the next.
        LoadService service(nullptr, DialOptions{.maxMessageBytes = c.maxMessageBytes});
        LoadOptions options = optionsOf(2, 2, c.end);
        // Expectations are set only with an end condition. Without one, nothing fails beyond the
        // way the connection ends.
        if (c.end) options.expect = {codeIsZero()};
        // A zero in the table keeps the service's default timeout.
        if (c.timeoutMs) options.timeoutMs = c.timeoutMs;
        LoadRunRecord run = runToEnd(service, loadOf(c.url, c.which, options));
        const LoadSummary& s = run.summary;
        EXPECT_EQ(run.state, kLoadFinished) << c.name;
        EXPECT_EQ(s.state, kLoadFinished) << c.name;
        EXPECT_EQ(outcomesOf(s), c.outcomes) << c.name;
        EXPECT_EQ(s.requests, 4u) << c.name;
        // Every outcome other than passed counts as an error, and in each case all four requests
        // share one outcome, so errors is either 0 or 4.
        EXPECT_EQ(s.errors, s.outcomes.passed ? 0u : 4u) << c.name;
        EXPECT_EQ(s.frames, c.frames) << c.name;
        // First-reply times are recorded only when a reply arrived, so an empty histogram has no
        // p50.
        EXPECT_EQ(s.firstReplyMs.count, c.frames ? 4u : 0u) << c.name;
        EXPECT_EQ(s.firstReplyMs.p50.has_value(), c.frames > 0) << c.name;
        EXPECT_EQ(s.stoppedRequests, 0u) << c.name;
        // Handshake times and the peak of open connections exist only when the handshake
        // completed.
        const bool dialed = s.outcomes.handshakeRefused == 0 && s.outcomes.connectionError == 0;
        EXPECT_EQ(s.handshakeMs.count, dialed ? 4u : 0u) << c.name;
        EXPECT_EQ(s.peakOpen > 0, dialed) << c.name;
        EXPECT_EQ(s.refusedStatus, (s.outcomes.handshakeRefused ? std::map<std::string, std::uint64_t>{{"401", 4}}
                                                                : std::map<std::string, std::uint64_t>{}))
            << c.name;
        std::string sample = *c.errorSample ? c.errorSample : "";
        if (s.outcomes.connectionError)
            sample = "连接失败: dial tcp " + c.url.substr(5, c.url.find('/', 5) - 5) + ": Connection refused";
        // An empty sample means none is kept. This includes "expectation failed", which counts 4
        // errors but keeps no error text.
        if (sample.empty()) {
            EXPECT_TRUE(s.errorSamples.empty()) << c.name;
        } else {
            ASSERT_EQ(s.errorSamples.size(), 1u) << c.name;
            EXPECT_EQ(s.errorSamples[0].text, sample) << c.name;
            EXPECT_EQ(s.errorSamples[0].count, 4u) << c.name;
        }
        // The last timeline point carries the final request total.
        EXPECT_FALSE(run.timeline.empty()) << c.name;
        EXPECT_EQ(run.timeline.back().requests, 4u) << c.name;
    }
}

// 3 users times 4 iterations gives 12 requests. Without reuse each request dials anew (12
// handshakes); with reuse each user dials once (3). The server's targets list grows by one per
// handshake.
TEST(LoadRun, EveryVirtualUserRunsItsIterationsOnNewOrKeptConnections) {
    auto env = direct();
    struct Case {
        bool reuse;
        std::size_t dials;
    };
    for (const Case& c : {Case{false, 12}, Case{true, 3}}) {
        TestServer server(answer);
        LoadService service(nullptr);
        LoadOptions options = optionsOf(3, 4);
        options.reuseConnection = c.reuse;
        LoadRunRecord run = runToEnd(service, loadOf(server.url(), "pass", options));
        EXPECT_EQ(run.summary.requests, 12u) << c.reuse;
        EXPECT_EQ(run.summary.outcomes.passed, 12u) << c.reuse;
        EXPECT_EQ(run.summary.handshakeMs.count, c.dials) << c.reuse;
        EXPECT_EQ(server.targets().size(), c.dials) << c.reuse;
    }
}

TEST(LoadRun, NoIterationStartsOnceTheDurationHasPassed) {
    auto env = direct();
    TestServer server(answer);
    LoadService service(nullptr);
    // The users start a second apart, so only the first starts within the
    // one second the run lasts; it goes on until the second is over.
    LoadOptions options = optionsOf(5, 0);
    // Iterations must be cleared because a duration and an iteration count may not both be set.
    options.iterations.reset();
    options.durationSeconds = 1;
    options.rampUpSeconds = 5;
    options.pauseMs = 100;
    // With 100 ms pauses, the single user fits at least two requests into the second. Its own
    // connection per request makes the server's target count equal the request count.
    LoadRunRecord run = runToEnd(service, loadOf(server.url(), "pass", options));
    EXPECT_EQ(run.state, kLoadFinished);
    EXPECT_GE(run.summary.requests, 2u);
    EXPECT_EQ(run.summary.outcomes.passed, run.summary.requests);
    EXPECT_EQ(run.summary.peakOpen, 1);
    EXPECT_EQ(server.targets().size(), run.summary.requests);
}

// The "silent" server never replies, and the two-minute timeout is far off, so only the stop ends
// these requests.
TEST(LoadRun, StopEndsEveryConnectionAndCountsTheRequestsItCut) {
    auto env = direct();
    TestServer server(answer);
    LoadService service(nullptr);
    LoadOptions options = optionsOf(4, 3);
    options.timeoutMs = 120000;
    auto id = service.start(loadOf(server.url(), "silent", options));
    ASSERT_TRUE(id.ok());
    // Stopping only after all 4 connections are open makes exactly 4 requests cut.
    ASSERT_TRUE(waitForOpen(service, *id, 4));
    EXPECT_EQ(service.list().front().state, kLoadRunning);
    ASSERT_TRUE(service.stop(*id).ok());
    auto run = service.wait(*id);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->state, kLoadStopped);
    EXPECT_EQ(run->summary.state, kLoadStopped);
    // Cut requests are counted apart: they are not requests and have no outcome.
    EXPECT_EQ(run->summary.stoppedRequests, 4u);
    EXPECT_EQ(run->summary.requests, 0u);
    EXPECT_EQ(run->summary.outcomes.total(), 0u);
    // Stopping a run that is over changes nothing; an unknown one is an error.
    EXPECT_TRUE(service.stop(*id).ok());
    // An unknown id is refused by both stop and get with the same error text.
    EXPECT_EQ(service.stop("load_nope").error().text(), kLoadRunNotFound);
    EXPECT_EQ(service.get("load_nope").error().text(), kLoadRunNotFound);
}

// The {{$uuid}} in the path is resolved on each dial, and the secret comes from the chosen
// environment's variable.
TEST(LoadRun, EveryDialIsSignedAfreshUnderTheRunsVariables) {
    auto env = direct();
    TestServer server(answer);
    LoadService service(nullptr);
    Environment chosen{"e1", "压测", {{"secret", "s-from-env", true, "secret"}}};
    LoadStart start = loadOf(server.url("/v2.1/nevo/ws/{{$uuid}}"), "pass", optionsOf(3, 2));
    start.credentials.apiSecret = "{{secret}}";
    // The scope has only the chosen environment, with no global variables.
    start.scope = VariableScope::of(nullptr, &chosen);
    LoadRunRecord run = runToEnd(service, start);
    EXPECT_EQ(run.summary.outcomes.passed, 6u);
    // The run keeps the URL as written, templates unresolved, and the host as host:port.
    EXPECT_EQ(run.url, server.url("/v2.1/nevo/ws/{{$uuid}}"));
    EXPECT_EQ(run.host, "127.0.0.1:" + std::to_string(server.port()));

    const auto targets = server.targets();
    ASSERT_EQ(targets.size(), 6u);
    // Six different targets show that each of the 6 dials resolved {{$uuid}} anew.
    EXPECT_EQ(std::set<std::string>(targets.begin(), targets.end()).size(), 6u);
    for (const auto& target : targets) {
        // Takes the value between "name=" and the next '&'. For the last parameter, find returns
        // npos, and substr takes the rest of the target.
        auto query = [&](const std::string& name) {
            auto at = target.find(name + "=");
            auto end = target.find('&', at);
            return testsupport::formDecode(target.substr(at + name.size() + 1, end - at - name.size() - 1));
        };
        const std::string path = target.substr(0, target.find('?'));
        // Rebuilds the signed text from the host, date and request line, then checks that the
        // signature was made with the environment's secret rather than the "{{secret}}" template.
        const std::string signedText =
            "host: " + query("host") + "\ndate: " + query("date") + "\nGET " + path + " HTTP/1.1";
        auto authorization = crypto::base64Decode(query("authorization"));
        ASSERT_TRUE(authorization.ok());
        EXPECT_NE(authorization->find("api_key=\"k-load\""), std::string::npos) << *authorization;
        EXPECT_NE(authorization->find("signature=\"" + hmacWithShaToBase64("hmac-sha256", signedText, "s-from-env")),
                  std::string::npos)
            << target;
    }
}

TEST(LoadRun, DialsThroughTheHttpProxy) {
    auto host = loopbackHostName();
    // The server binds to the resolved loopback address, and the URL uses the host name, so the
    // proxy is the one that connects to it.
    if (!host) GTEST_SKIP() << "the machine's host name does not resolve to a loopback address";
    TempDir dir;
    Tinyproxy proxy(dir.path());
    ASSERT_TRUE(proxy.running());
    TestServer server(answer, ServerOptions{.address = host->second});
    const std::string authority = host->first + ":" + std::to_string(server.port());
    // NO_PROXY is unset in both cases so that no rule exempts the host from the proxy.
    ScopedEnv env{{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", std::nullopt}, {"no_proxy", std::nullopt}};
    LoadService service(nullptr);
    LoadRunRecord run = runToEnd(service, loadOf("ws://" + authority + "/v2.1/nevo/ws", "pass", optionsOf(2, 2)));
    EXPECT_EQ(run.summary.outcomes.passed, 4u);
    std::size_t tunnels = 0;
    const std::string log = proxy.log();
    // Counts one CONNECT tunnel per dial in the proxy's log: 2 users times 2 iterations without
    // reuse makes 4.
    for (auto at = log.find("): CONNECT " + authority); at != std::string::npos;
         at = log.find("): CONNECT " + authority, at + 1)) {
        ++tunnels;
    }
    EXPECT_EQ(tunnels, 4u) << log;
}

TEST(LoadRun, WssIsDialedWithTheServersCertificateChecked) {
    auto env = direct();
    TempDir dir;
    TlsFiles cert = makeSelfSignedCertificate(dir.path(), {"IP:127.0.0.1"});
    ASSERT_FALSE(cert.certFile.empty());
    TestServer server(answer, ServerOptions{.tls = cert});
    struct Case {
        std::optional<std::string> trusted;  // SSL_CERT_FILE
        std::uint64_t passed;
        const char* errorSample;
    };
    for (const Case& c :
         {Case{cert.certFile, 2, ""},
          Case{std::nullopt, 0, "连接失败: tls: failed to verify certificate: self-signed certificate"}}) {
        // The certificate is trusted only through SSL_CERT_FILE. The HTTPS proxy variables are
        // unset so wss dials go direct.
        ScopedEnv trust{{"SSL_CERT_FILE", c.trusted},
                        {"SSL_CERT_DIR", std::nullopt},
                        {"HTTPS_PROXY", std::nullopt},
                        {"https_proxy", std::nullopt}};
        LoadService service(nullptr);
        LoadRunRecord run = runToEnd(service, loadOf(server.url(), "pass", optionsOf(2, 1)));
        EXPECT_EQ(run.summary.outcomes.passed, c.passed) << c.errorSample;
        // Every request that did not pass failed at dial, out of 2 users times 1 iteration.
        EXPECT_EQ(run.summary.outcomes.connectionError, 2 - c.passed) << c.errorSample;
        if (*c.errorSample) {
            ASSERT_EQ(run.summary.errorSamples.size(), 1u);
            EXPECT_EQ(run.summary.errorSamples[0].text, c.errorSample);
        }
    }
}

TEST(LoadRun, FinishedRunsAreKeptAcrossAServiceRestart) {
    auto env = direct();
    TempDir dir;
    Manager store(dir.path());
    const std::string closedPort = "ws://127.0.0.1:" + std::to_string(unusedPort()) + "/x";
    std::vector<std::string> ids;
    {
        LoadService service(&store);
        // 21 runs, each a single connection error against the closed port. The oldest falls out:
        // the kept list runs newest first from ids[20] down to ids[1], so the bound works out to
        // 20 here.
        for (int i = 0; i < 21; ++i) {
            LoadOptions options = optionsOf(1, 1);
            options.name = "run " + std::to_string(i);
            ids.push_back(runToEnd(service, loadOf(closedPort, "pass", options)).id);
        }
    }
    LoadService reopened(&store);
    auto list = reopened.list();
    ASSERT_EQ(list.size(), kKeptLoadRuns);
    EXPECT_EQ(list.front().id, ids.back());
    EXPECT_EQ(list.front().name, "run 20");
    EXPECT_EQ(list.front().connections, 1);
    EXPECT_EQ(list.front().summary.outcomes.connectionError, 1u);
    EXPECT_EQ(list.back().id, ids[1]);
    auto kept = reopened.get(ids.back());
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->options.iterations, 1);
    EXPECT_EQ(kept->url, closedPort);
    EXPECT_EQ(reopened.get(ids[0]).error().text(), kLoadRunNotFound);

    // A file that does not read costs the kept runs, not the program: the
    // service starts empty and the file is set aside.
    ASSERT_TRUE(store.saveDocument(kLoadRunsKey, "{not json").ok());
    LoadService afterDamage(&store);
    EXPECT_TRUE(afterDamage.list().empty());
    std::size_t setAside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // The damaged file is kept under a name starting "loadruns.json.bad-".
        if (entry.path().filename().string().rfind("loadruns.json.bad-", 0) == 0) ++setAside;
    }
    EXPECT_EQ(setAside, 1u);
    // A new run after the damage is saved on its own, and a fresh service reads back just that
    // one.
    runToEnd(afterDamage, loadOf(closedPort, "pass", optionsOf(1, 1)));
    EXPECT_EQ(LoadService(&store).list().size(), 1u);
}

TEST(LoadRun, OptionsThatCannotRunAreRefusedBeforeAnyConnection) {
    auto env = direct();
    TestServer server(answer);
    auto with = [](auto change) {
        // The base options are valid (2 users, 1 iteration, with an end condition); each case
        // breaks one rule.
        LoadOptions o = optionsOf(2, 1);
        change(o);
        return o;
    };
    struct Case {
        LoadOptions options;
        const char* error;
    };
    const Case cases[] = {
        {with([](LoadOptions& o) { o.connections = 0; }), "连接数须在 1 到 5000 之间"},
        {with([](LoadOptions& o) { o.connections = 5001; }), "连接数须在 1 到 5000 之间"},
        {with([](LoadOptions& o) { o.durationSeconds = 5; }), "持续时间和迭代次数只能选一个"},
        {with([](LoadOptions& o) {
             // With iterations cleared, the duration alone must be above 0.
             o.iterations.reset();
             o.durationSeconds = 0;
         }),
         "持续时间须大于 0"},
        {with([](LoadOptions& o) { o.iterations = 0; }), "迭代次数须至少为 1"},
        {with([](LoadOptions& o) { o.rampUpSeconds = -1; }), "爬坡时间不能为负"},
        {with([](LoadOptions& o) { o.pauseMs = -1; }), "间隔不能为负"},
        {with([](LoadOptions& o) {
             // An end condition with an unknown operator is refused at start, not when a frame is
             // checked.
             o.end = EndCondition{"header.status", "nope", json::Value(2)};
         }),
         "结束条件无效: 未知的运算: nope"},
    };
    LoadService service(nullptr);
    for (const Case& c : cases) {
        auto id = service.start(loadOf(server.url(), "pass", c.options));
        ASSERT_FALSE(id.ok()) << c.error;
        EXPECT_EQ(id.error().text(), c.error);
    }
    // The URL's variable is reported before the credentials' one, giving "b, a".
    LoadStart undefined = loadOf(server.url("/{{b}}"), "pass", optionsOf(2, 1));
    undefined.credentials.apiKey = "{{a}}";
    EXPECT_EQ(service.start(undefined).error().text(), "未定义的变量: b, a");
    // No refused start reached the server or left a run in the list.
    EXPECT_TRUE(server.targets().empty());
    EXPECT_TRUE(service.list().empty());
}
