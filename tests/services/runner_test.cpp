// The runner against real WebSocket servers on loopback: how a request
// ends, a folder run one and several at a time, stopping, the kept runs,
// and the runner feature's methods and events.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "app/features/runner/runner_feature.hpp"
#include "bridge/event_names.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "services/environments/environment_service.hpp"
#include "services/library/collection_service.hpp"
#include "services/runner/request_exchange.hpp"
#include "services/runner/run_environment.hpp"
#include "services/runner/run_report.hpp"
#include "services/runner/runner_service.hpp"
#include "storage/manager.hpp"
#include "support/fake_shell.hpp"
#include "websocket_test_server.hpp"

using namespace torvane;
using namespace wstest;

namespace {

using namespace std::chrono_literals;

// Clears the upper- and lower-case HTTP and ALL proxy variables, so connections to the loopback
// test servers go direct; each test keeps the returned object alive as env for its whole body.
ScopedEnv direct() {
    return ScopedEnv{{"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt}, {"ALL_PROXY", std::nullopt},
                     {"all_proxy", std::nullopt}};
}

// EVP_DecodeBlock writes 3 bytes per 4 input characters and counts padding as output, so one byte
// is removed per '=' among the last two characters, which is as much padding as base64 allows. A
// negative result, meaning invalid input, gives "".
std::string base64Decode(const std::string& text) {
    std::string out(text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return "";
    out.resize(static_cast<std::size_t>(n) - std::count(text.end() - 2, text.end(), '='));
    return out;
}

// Returns the value after the first "name=" up to the next '&' or the end, with %XX turned into
// its byte and '+' into a space; an absent name gives "". A '%' without two characters after it is
// kept as it is.
std::string queryValue(const std::string& target, const std::string& name) {
    auto at = target.find(name + "=");
    if (at == std::string::npos) return "";
    auto end = target.find('&', at);
    std::string raw = target.substr(at + name.size() + 1, end == std::string::npos ? std::string::npos : end - at - name.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size()) {
            out.push_back(static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(raw[i] == '+' ? ' ' : raw[i]);
        }
    }
    return out;
}

// A service stand-in: refuses unsigned connections (no authorization for
// the key "k-run"), reads the request and answers as its "case" header says.
void scripted(ServerSession& s) {
    // The connection is accepted only if the decoded authorization query value contains
    // api_key="k-run"; otherwise it is closed with 1008 before anything is read.
    if (base64Decode(queryValue(s.target(), "authorization")).find("api_key=\"k-run\"") == std::string::npos) {
        s.close(1008, "unsigned");
        return;
    }
    // A failed read or a frame that is not JSON ends the session without a reply.
    Received request = s.read();
    if (!request.ok) return;
    auto frame = json::parse(request.data);
    if (!frame) return;
    const json::Value* header = frame->as_object().if_contains("header");
    const json::Value* which = header ? header->as_object().if_contains("case") : nullptr;
    // A missing or non-string case gives "", which no branch matches, so the session behaves as
    // "silent".
    std::string c = which && which->is_string() ? std::string(which->as_string()) : "";
    // "pass" sends status 1, then status 2 with text, then a status-3 frame that a request ending
    // on status 2 must not count. "fail" sends one status-2 frame with a non-zero code. "close"
    // sends a non-JSON frame and closes with 1000. "abnormal" closes with 1011. "slow" waits 150
    // ms before its status-2 frame.
    if (c == "pass") {
        s.sendText(R"({"header":{"code":0,"status":1}})");
        s.sendText(R"({"header":{"code":0,"status":2},"payload":{"text":"你好"}})");
        s.sendText(R"({"header":{"code":0,"status":3}})");  // after the end: not part of the request
    } else if (c == "fail") {
        s.sendText(R"({"header":{"code":10163,"status":2,"message":"bad"}})");
    } else if (c == "close") {
        s.sendText("plain text");
        s.close(1000, "done");
    } else if (c == "abnormal") {
        s.sendText(R"({"header":{"code":0,"status":1}})");
        s.close(1011, "boom");
    } else if (c == "slow") {
        std::this_thread::sleep_for(150ms);
        s.sendText(R"({"header":{"code":0,"status":2}})");
    }
    // "silent": nothing at all, the connection stays open
    for (;;) {
        Received more = s.read();
        if (!more.ok) return;
    }
}

// The frame carries the case in its header and ends with a newline. The key k-run is the one
// scripted accepts. Without endOnStatus2 there is no end condition, so only a close or the time
// limit ends the exchange.
PreparedRequest prepared(const TestServer& server, const std::string& which, std::chrono::milliseconds limit,
                         bool endOnStatus2 = true) {
    PreparedRequest p;
    p.url = server.url();
    p.apiKey = "k-run";
    p.apiSecret = "s-run";
    p.frame = R"({"header":{"case":")" + which + R"("},"parameter":null,"payload":{}})" "\n";
    p.timeLimit = limit;
    if (endOnStatus2) p.end = FrameCondition::of("header.status", "eq", json::Value(2));
    return p;
}

struct Seen {
    std::vector<std::string> frames;
    // The observer captures this, so the Seen must outlive the exchange it observes.
    FrameObserver observer() {
        return [this](const ReceivedFrame& f) { frames.emplace_back(f.text); };
    }
};

TEST(RequestExchange, EndsAtTheFirstOfCloseEndConditionOrTimeLimit) {
    auto env = direct();
    TestServer server(scripted);
    struct Case {
        const char* which;
        bool end;
        ExchangeEnd ended;
        std::size_t frames;
        const char* connectionError;
    };
    // "pass" ends on its condition after 2 frames, leaving the later status-3 frame uncounted, and
    // "fail" ends on its single status-2 frame. "close" and "abnormal" have no end condition and
    // end with the server's close after 1 frame, but only the 1011 close is reported as a
    // connection error. "silent" reaches the 400 ms limit with no frames.
    for (const Case& c : {Case{"pass", true, ExchangeEnd::EndCondition, 2, ""},
                          Case{"fail", true, ExchangeEnd::EndCondition, 1, ""},
                          Case{"close", false, ExchangeEnd::ServerClosed, 1, ""},
                          Case{"abnormal", false, ExchangeEnd::ServerClosed, 1, "websocket: close 1011 (internal server error): boom"},
                          Case{"silent", true, ExchangeEnd::TimeLimit, 0, ""}}) {
        Seen seen;
        ExchangeOutcome out = runExchange(prepared(server, c.which, 400ms, c.end), seen.observer(), {});
        EXPECT_EQ(out.end, c.ended) << c.which;
        EXPECT_EQ(out.facts.frames, c.frames) << c.which;
        EXPECT_EQ(seen.frames.size(), c.frames) << c.which;
        EXPECT_EQ(out.facts.connectionError, c.connectionError) << c.which;
        // A first reply time is present exactly when at least one frame came.
        EXPECT_EQ(out.facts.firstReplyMs.has_value(), c.frames > 0) << c.which;
    }
}

// The script waits 150 ms after reading the request, so a first reply time of at least 140 ms
// shows times count from the send, with 10 ms of slack. With one frame, the first and last times
// are equal.
TEST(RequestExchange, TimesItsRepliesFromTheSend) {
    auto env = direct();
    TestServer server(scripted);
    ExchangeOutcome out = runExchange(prepared(server, "slow", 5s), {}, {});
    EXPECT_EQ(out.end, ExchangeEnd::EndCondition);
    ASSERT_TRUE(out.facts.firstReplyMs.has_value());
    EXPECT_GE(*out.facts.firstReplyMs, 140.0);
    EXPECT_EQ(out.facts.firstReplyMs, out.facts.lastReplyMs);
}

// Nothing listens on the port, so the dial fails, and the error joins a fixed prefix, the dialled
// address and the system's refusal message.
TEST(RequestExchange, ADialThatFailsIsAConnectionError) {
    auto env = direct();
    PreparedRequest p;
    const std::string port = std::to_string(unusedPort());
    p.url = "ws://127.0.0.1:" + port + "/x";
    p.timeLimit = 5s;
    ExchangeOutcome out = runExchange(p, {}, {});
    EXPECT_EQ(out.end, ExchangeEnd::DialFailed);
    EXPECT_EQ(out.facts.connectionError, "连接失败: dial tcp 127.0.0.1:" + port + ": Connection refused");
}

// A stop ends both a request waiting for replies and a dial stuck in the opening handshake long
// before their 60-second limits, and each future must be ready within 5 s of the stop. The 200 ms
// sleep gives each exchange time to reach its wait first.
TEST(RequestExchange, StopEndsARequestUnderWayAndADialUnderWay) {
    auto env = direct();
    TestServer server(scripted);
    std::stop_source stop;
    auto running = std::async(std::launch::async,
                              [&] { return runExchange(prepared(server, "silent", 60s), {}, stop.get_token()); });
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(running.get().end, ExchangeEnd::Stopped);

    // A server that accepts and never answers the opening handshake.
    SilentServer silent;
    std::stop_source stopDial;
    PreparedRequest p;
    p.url = "ws://127.0.0.1:" + std::to_string(silent.port()) + "/x";
    p.timeLimit = 60s;
    auto dialing = std::async(std::launch::async, [&] { return runExchange(p, {}, stopDial.get_token()); });
    std::this_thread::sleep_for(200ms);
    stopDial.request_stop();
    ASSERT_EQ(dialing.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(dialing.get().end, ExchangeEnd::Stopped);
}

// ---- folder runs ----

CollectionNode requestNode(const std::string& id, const std::string& which, const std::string& url,
                           std::int64_t timeoutMs = 0) {
    // The "case" header picks the script. The key is the variable {{key}}, so the request signs
    // correctly only where the scope defines key as k-run. The request ends on status 2 and
    // carries two checks: header.code eq 0 on every frame, and noError. A non-zero timeoutMs
    // overrides the run's limit, as request 3 shows.
    CollectionNode n;
    n.id = id;
    n.name = which + "-" + id;
    n.type = kCollectionRequest;
    CollectionRecord r;
    r.path = url;
    r.config.headers = JsonMap{{"case", json::Value(which)}};
    r.systemConfig = SystemConfig{"app", "{{key}}", "s-run"};
    r.end = EndCondition{"header.status", "eq", json::Value(2)};
    r.timeoutMs = timeoutMs;
    Expectation code;
    code.kind = "frame";
    code.path = "header.code";
    code.op = "eq";
    code.value = 0;
    code.scope = "every";
    Expectation noError;
    noError.kind = "noError";
    r.expect = {code, noError};
    n.request = r;
    return n;
}

// Requests 1 and 4 pass, 2 fails its code check, 3 is an error after its own 300 ms limit, and 5
// passes after about 150 ms, which gives 3 passed, 1 failed and 1 error.
CollectionNode fiveRequests(const std::string& url) {
    CollectionNode folder;
    folder.id = "f-smoke";
    folder.name = "冒烟";
    folder.type = kCollectionFolder;
    folder.children = {requestNode("1", "pass", url), requestNode("2", "fail", url),
                       requestNode("3", "silent", url, 300), requestNode("4", "pass", url),
                       requestNode("5", "slow", url)};
    return folder;
}

// Only the global environment exists, and its scope defines key as k-run, which the nodes' {{key}}
// needs; the lookup result is dereferenced directly.
VariableScope scopeWithKey() {
    EnvironmentList list;
    list.environments = {Environment{kGlobalEnvironmentId, kGlobalEnvironmentName, {{"key", "k-run", true, "text"}}}};
    return runEnvironmentById(list, std::string())->scope;
}

RunRequest runOf(const CollectionNode& folder, int parallel, std::chrono::milliseconds limit = 5s) {
    RunRequest r;
    // planFolder turns the folder into the run's target, parallel sets how many requests run at
    // once, and limit is the run's default time limit.
    r.target = planFolder(folder);
    r.scope = scopeWithKey();
    r.parallel = parallel;
    r.timeLimit = limit;
    return r;
}

TEST(RunnerService, RunsAFolderAndReportsEachRequestInOrder) {
    auto env = direct();
    TestServer server(scripted);
    TempDir dir;
    Manager store(dir.path());
    RunnerService runner(&store);

    // The same expectations must hold one at a time and three at a time.
    for (int parallel : {1, 3}) {
        std::vector<RunProgress> progress;
        std::atomic<int> finishedCalls{0};
        RunListener listener;
        listener.progress = [&](const RunProgress& p) { progress.push_back(p); };
        listener.finished = [&](const RunRecord&) { ++finishedCalls; };
        auto id = runner.start(runOf(fiveRequests(server.url()), parallel), listener);
        ASSERT_TRUE(id.ok());
        auto run = runner.wait(*id);
        ASSERT_TRUE(run.ok()) << run.error().text();

        EXPECT_EQ(run->state, kRunFinished);
        EXPECT_EQ(run->parallel, parallel);
        EXPECT_EQ(run->summary.total, 5u);
        EXPECT_EQ(run->summary.passed, 3u) << json::toJson(*run);
        EXPECT_EQ(run->summary.failed, 1u);
        EXPECT_EQ(run->summary.errors, 1u);
        EXPECT_EQ(run->summary.skipped, 0u);
        ASSERT_EQ(run->results.size(), 5u);
        std::vector<std::string> ids;
        for (const auto& r : run->results) ids.push_back(r.id);
        // Results come back in folder order whatever the parallelism.
        EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4", "5"}));

        const RequestResult& pass = run->results[0];
        EXPECT_TRUE(pass.passed);
        EXPECT_EQ(pass.frames, 2u);
        // Replies are kept for failed requests only, which is why the failing request holds its
        // single JSON frame.
        EXPECT_TRUE(pass.replies.empty());  // kept for failures only
        const RequestResult& fail = run->results[1];
        EXPECT_FALSE(fail.passed);
        EXPECT_EQ(fail.error, "");
        EXPECT_EQ(firstFailureText(fail), "header.code == 0 (每一帧): 实际 10163");
        ASSERT_EQ(fail.replies.size(), 1u);
        EXPECT_EQ(fail.replies[0].type, "json");
        const RequestResult& timedOut = run->results[2];
        EXPECT_EQ(timedOut.error, "超时: 300 ms 内未结束");  // its own limit wins over the run's
        EXPECT_GE(run->results[4].firstReplyMs.value_or(0), 140.0);

        // One progress event comes per finished request, with done counting 1 to 5, and the
        // finished listener is called exactly once.
        ASSERT_EQ(progress.size(), 5u);
        for (std::size_t i = 0; i < progress.size(); ++i) {
            EXPECT_EQ(progress[i].done, i + 1);
            EXPECT_EQ(progress[i].total, 5u);
            EXPECT_EQ(progress[i].runId, *id);
        }
        EXPECT_EQ(finishedCalls.load(), 1);

        // The record read back from the runner serializes the same as the one wait returned.
        auto stored = runner.get(*id);
        ASSERT_TRUE(stored.ok());
        EXPECT_EQ(json::toJson(*stored), json::toJson(*run));
    }
    auto listed = runner.list();
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 2u);
    // Run ids compare as strings, and the newer run's id is greater; the runs file is written with
    // owner-only permissions.
    EXPECT_GT((*listed)[0].id, (*listed)[1].id);  // newest first
    EXPECT_EQ(testsupport::modeOf(dir / "runs.json"), 0600);
}

TEST(RunnerService, AStoppedRunReportsWhatRanAndSkipsTheRest) {
    auto env = direct();
    TestServer server(scripted);
    CollectionNode folder;
    folder.id = "f";
    folder.name = "慢";
    folder.type = kCollectionFolder;
    folder.children = {requestNode("1", "pass", server.url()), requestNode("2", "silent", server.url()),
                       requestNode("3", "silent", server.url()), requestNode("4", "pass", server.url())};
    // The runner is given no store, so it keeps this run without saving it.
    RunnerService runner(nullptr);
    std::promise<void> secondStarted;
    RunListener listener;
    std::atomic<bool> told{false};
    // Progress fires once request 1 is done, while request 2 starts. The told flag lets the
    // promise be set only once, since a second set_value would throw.
    listener.progress = [&](const RunProgress& p) {
        if (p.done == 1 && !told.exchange(true)) secondStarted.set_value();
    };
    auto id = runner.start(runOf(folder, 1, 60s), listener);
    ASSERT_TRUE(id.ok());
    secondStarted.get_future().wait();
    // The 100 ms sleep lets request 2 start before the stop.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(runner.stop(*id).ok());
    auto run = runner.wait(*id);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->state, kRunStopped);
    // Only requests that ran have results: the first passed, and the second carries the stop
    // error. The skipped count of 3 covers that stopped request plus the two that never started.
    ASSERT_EQ(run->results.size(), 2u);
    EXPECT_TRUE(run->results[0].passed);
    EXPECT_EQ(run->results[1].error, kRunStoppedError);
    EXPECT_EQ(run->summary.passed, 1u);
    EXPECT_EQ(run->summary.skipped, 3u);
    // Stopping an unknown id fails with the not-found text.
    EXPECT_EQ(runner.stop("run_unknown").error().text(), kRunNotFound);
}

// A folder of one request to a port nothing listens on: its run ends as
// soon as the dial fails.
CollectionNode unreachableFolder() {
    // unusedPort gives a port with nothing listening, so the run ends as soon as the dial fails.
    CollectionNode folder;
    folder.id = "f";
    folder.name = "一个";
    folder.type = kCollectionFolder;
    folder.children = {requestNode("1", "pass", "ws://127.0.0.1:" + std::to_string(unusedPort()) + "/x")};
    return folder;
}

// Fifty old runs are stored in list order, run_old100 to run_old149. After one more run the file
// still holds fifty, with the new run first and run_old149, the last entry, gone; so the list is
// kept newest first with the tail cut. rfind at position 0 checks the error's prefix.
TEST(RunnerService, KeepsTheLastFiftyRuns) {
    TempDir dir;
    Manager store(dir.path());
    std::vector<RunRecord> old;
    for (int i = 0; i < 50; ++i) {
        RunRecord r;
        r.id = "run_old" + std::to_string(100 + i);
        r.state = kRunFinished;
        old.push_back(r);
    }
    ASSERT_TRUE(store.SaveJSON(kRunsKey, old).ok());
    CollectionNode folder = unreachableFolder();
    RunnerService runner(&store);
    auto id = runner.start(runOf(folder, 1));
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(runner.wait(*id).ok());
    std::vector<RunRecord> kept;
    ASSERT_TRUE(store.LoadJSON(kRunsKey, kept).ok());
    ASSERT_EQ(kept.size(), 50u);
    EXPECT_EQ(kept.front().id, *id);
    EXPECT_EQ(kept.front().results.at(0).error.rfind("连接失败: ", 0), 0u);
    EXPECT_EQ(kept.back().id, "run_old148");  // the oldest went
}

// The run itself still succeeds, but a runs file that does not parse is left exactly as it was.
TEST(RunnerService, AFileThatDoesNotReadIsNotReplaced) {
    TempDir dir;
    Manager store(dir.path());
    testsupport::writeFile(dir / "runs.json", "{not json");
    CollectionNode folder = unreachableFolder();
    RunnerService runner(&store);
    auto id = runner.start(runOf(folder, 1));
    ASSERT_TRUE(id.ok());
    EXPECT_TRUE(runner.wait(*id).ok());
    EXPECT_EQ(testsupport::readFile(dir / "runs.json"), "{not json");
}

// ---- the feature: the page's methods and events ----

struct FeatureRig {
    // Members are initialized in declaration order, so the directory exists before the store uses
    // its path, and each later member gets references to the ones above it.
    TempDir dir;
    Manager store{dir.path()};
    CollectionService collections{store};
    EnvironmentService environments{store};
    testsupport::FakeShell shell;
    bridge::EventHub events{shell};
    RunnerFeature feature{events, store, collections, environments};
};

TEST(RunnerFeature, RunsUnderTheActiveEnvironmentAndTellsThePage) {
    auto env = direct();
    TestServer server(scripted);
    FeatureRig rig;
    // The key is stored as a secret-typed variable of the active environment.
    auto saved = rig.environments.SaveEnvironment(Environment{"", "测试", {{"key", "k-run", true, "secret"}}});
    ASSERT_TRUE(saved.ok());
    ASSERT_TRUE(rig.environments.SetActiveEnvironment(saved->id).ok());
    std::vector<CollectionNode> tree = {fiveRequests(server.url())};
    ASSERT_TRUE(rig.collections.SaveCollections(tree).ok());

    RunOptions options;
    options.parallel = 2;
    // The target is named here by the folder's name and later by its id, "f-smoke".
    auto id = rig.feature.RunRequests("冒烟", options);
    ASSERT_TRUE(id.ok()) << id.error().text();
    auto run = rig.feature.service().wait(*id);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->environmentName, "测试");
    EXPECT_EQ(run->summary.passed, 3u);

    // Each progress event carries runId, done, total and a result holding the listed members.
    auto progress = rig.shell.eventsNamed(events::kRunProgress);
    ASSERT_EQ(progress.size(), 5u);
    auto first = json::parse(progress[0]);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->at("runId"), json::Value(*id));
    EXPECT_EQ(first->at("done"), json::Value(1));
    EXPECT_EQ(first->at("total"), json::Value(5));
    for (const char* key : {"id", "name", "passed", "error", "firstReplyMs", "lastReplyMs", "frames", "expectations"}) {
        EXPECT_TRUE(first->at("result").as_object().contains(key)) << key;
    }
    auto finished = rig.shell.eventsNamed(events::kRunFinished);
    ASSERT_EQ(finished.size(), 1u);
    // The single finished event equals the serialized RunFinished built from the run's id, summary
    // and state.
    EXPECT_EQ(finished[0], json::toJson(RunFinished{*id, run->summary, kRunFinished}));
    // A run's connections never reach the workbench's log.
    EXPECT_TRUE(rig.shell.eventsNamed(events::kWsMessage).empty());
    EXPECT_TRUE(rig.shell.eventsNamed(events::kWsError).empty());

    auto xml = rig.feature.ExportRunJUnit(*id);
    ASSERT_TRUE(xml.ok());
    // The JUnit export carries the same counts as the run: 5 tests, 1 failure, 1 error.
    EXPECT_NE(xml->find("tests=\"5\" failures=\"1\" errors=\"1\""), std::string::npos);

    // Under another environment, or none, the key is not there.
    options.environment = std::string();
    auto without = rig.feature.RunRequests("f-smoke", options);
    ASSERT_TRUE(without.ok());
    auto failed = rig.feature.service().wait(*without);
    // With the empty environment choice no scope defines key, so every request is an error naming
    // the undefined variable.
    EXPECT_EQ(failed->summary.errors, 5u);
    EXPECT_EQ(failed->results[0].error, "未定义的变量: key");
    options.environment = std::string("missing");
    // An environment id that does not exist, or a target that matches neither a name nor an id,
    // fails before any run starts.
    EXPECT_EQ(rig.feature.RunRequests("f-smoke", options).error().text(), "环境不存在");
    EXPECT_EQ(rig.feature.RunRequests("nowhere", {}).error().text(), kRunTargetNotFound);
}

TEST(RunnerFeature, SavesTheChecksOfASavedRequest) {
    FeatureRig rig;
    CollectionRequestPayload payload;
    payload.name = "问候";
    payload.path = "ws://h/x";
    auto node = rig.collections.QuickSaveRequest("personal-root", payload);
    ASSERT_TRUE(node.ok());
    // A quick save without checks stores no member whose name contains "expect".
    EXPECT_EQ(json::toJson(*node->request).find("expect"), std::string::npos);

    RequestChecks checks;
    ASSERT_TRUE(json::fromJson(R"({"expect":[{"kind":"frames","min":1}],"end":{"path":"header.status","op":"eq","value":2},"timeoutMs":800})", checks).ok());
    auto updated = rig.collections.UpdateRequestChecks(node->id, checks);
    ASSERT_TRUE(updated.ok());
    auto tree = rig.collections.LoadCollections();
    const CollectionNode* stored = findCollectionNode(*tree, node->id);
    ASSERT_NE(stored, nullptr);
    // The saved request keeps its path and gains expect, end and timeoutMs, while its empty config
    // parts serialize as null and its empty systemConfig as empty strings.
    EXPECT_EQ(json::toJson(*stored->request),
              R"({"path":"ws://h/x","config":{"headers":null,"parameters":null,"payload":null},"systemConfig":{"appID":"","apiKey":"","apiSecret":""},"expect":[{"kind":"frames","min":1}],"end":{"path":"header.status","op":"eq","value":2},"timeoutMs":800})");
    // The root is not a request, so updating its checks fails.
    EXPECT_EQ(rig.collections.UpdateRequestChecks("personal-root", checks).error().text(), kRequestNodeNotFound);

    // A quick save carries the checks written in the editor.
    payload.expect = checks.expect;
    payload.timeoutMs = 900;
    // A quick save carrying expect and timeoutMs stores both on the new request.
    auto withChecks = rig.collections.QuickSaveRequest("personal-root", payload);
    ASSERT_TRUE(withChecks.ok());
    EXPECT_EQ(withChecks->request->expect.size(), 1u);
    EXPECT_EQ(withChecks->request->timeoutMs, 900);
}

}  // namespace
