#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "http_test_server.hpp"
#include "models/defaults.hpp"
#include "services/websocket/service.hpp"
#include "support/form_decode.hpp"
#include "websocket_test_mailbox.hpp"
#include "websocket_test_server.hpp"

using namespace torvane;
using namespace wstest;

namespace {

// Servers here are always reached directly, whatever the machine's proxy
// settings, and trust only the system's store.
ScopedEnv directAndSystemTrust() {
    return ScopedEnv{{"HTTP_PROXY", std::nullopt},  {"http_proxy", std::nullopt},    {"HTTPS_PROXY", std::nullopt},
                     {"https_proxy", std::nullopt}, {"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}};
}

using testsupport::formDecode;

std::string base64(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string base64Decode(const std::string& text) {
    std::string out(text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n) - std::count(text.end() - 2, text.end(), '='));
    return out;
}

json::Value parsed(const Event& e) {
    auto v = json::parse(e.data);
    EXPECT_TRUE(v.ok()) << e.data.substr(0, 200);
    return v.ok() ? *v : json::Value{};
}

std::string str(const json::Value& v) { return std::string(v.as_string().data(), v.as_string().size()); }

const std::regex kTimestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");

WebSocketSettings quietSettings(RecordingConsole& console) { return WebSocketSettings{.console = console.writer()}; }

}  // namespace

TEST(WebSocketService, ServerReceivesAFreshlySignedUrl) {
    auto env = directAndSystemTrust();
    Mailbox<std::map<std::string, std::string>> headers;
    TestServer server([&](ServerSession& s) {
        headers.put(s.headers());
        s.read();
    });
    RecordingSink sink;
    RecordingConsole console;
    const std::string key = "key-1234567", secret = "secret-abcdef";
    {
        bridge::EventHub hub(sink);
        WebSocketService service(hub, quietSettings(console));
        auto id = service.Connect(server.url(), key, secret);
        ASSERT_TRUE(id.ok()) << id.error().text();
        EXPECT_TRUE(std::regex_match(*id, std::regex("conn_[0-9]{19}"))) << *id;

        auto targets = server.targets();
        ASSERT_EQ(targets.size(), 1u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(targets[0], m,
                                     std::regex(R"(/v2\.1/nevo/ws\?authorization=([^&]*)&date=([^&]*)&host=([^&]*))")))
            << targets[0];
        const std::string authorizationParam = m[1].str();
        const std::string authorization = base64Decode(formDecode(m[1].str()));
        const std::string date = formDecode(m[2].str()), host = formDecode(m[3].str());
        EXPECT_EQ(host, "127.0.0.1:" + std::to_string(server.port()));
        EXPECT_TRUE(std::regex_match(date, std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d )"
                                                      R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} )"
                                                      R"(\d\d:\d\d:\d\d UTC)")))
            << date;

        // The signature, recomputed here from what the server received.
        std::string toSign = "host: " + host + "\ndate: " + date + "\nGET /v2.1/nevo/ws HTTP/1.1";
        unsigned char mac[32];
        unsigned int macLen = 0;
        HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size(), mac, &macLen);
        EXPECT_EQ(authorization, "api_key=\"" + key +
                                     "\", algorithm=\"hmac-sha256\", headers=\"host date request-line\", signature=\"" +
                                     base64(mac, macLen) + "\"");

        // A plain upgrade: no subprotocol, no compression offered.
        auto seen = headers.take();
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->count("sec-websocket-protocol"), 0u);
        EXPECT_EQ(seen->count("sec-websocket-extensions"), 0u);
        EXPECT_EQ((*seen)["host"], host);

        auto lines = console.lines();
        ASSERT_GE(lines.size(), 8u);
        std::vector<std::string> expected = {
            "",
            "🔌 [WebSocket] Connect 调用",
            "  ├─ URL: " + server.url(),
            "  ├─ ApiKey: key-****",
            "  └─ ApiSecret: ****",
            "📍 [WebSocket] 生成的认证URL: " + server.url() + "?authorization=****&date=" + std::string(m[2]) +
                "&host=" + std::string(m[3]),
        };
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), expected);
        EXPECT_TRUE(console.has("👂 [WebSocket] 开始监听消息: " + *id));
        EXPECT_TRUE(console.has("✅ [WebSocket] 连接成功, connectionID: " + *id));
        EXPECT_EQ(lines.back(), "");
        for (const auto& secretText :
             {key, secret, authorizationParam, formDecode(authorizationParam), authorization}) {
            EXPECT_EQ(console.all().find(secretText), std::string::npos) << secretText;
        }
    }
}

TEST(WebSocketService, SendsTheRequestAsOneExactTextFrame) {
    auto env = directAndSystemTrust();
    Mailbox<Received> frames;
    TestServer server([&](ServerSession& s) {
        for (int i = 0; i < 2; ++i) frames.put(s.read());
        s.read();
    });
    RecordingSink sink;
    RecordingConsole console;
    bridge::EventHub hub(sink);
    WebSocketService service(hub, quietSettings(console));
    auto id = service.Connect(server.url(), "", "");
    ASSERT_TRUE(id.ok()) << id.error().text();

    RequestConfig request = defaultRequestConfig();
    (*request.headers)["app_id"] = "app<&>";
    (*request.payload)["text"].text = "abc";
    (*request.payload)["tts"] = PayloadItem{"raw", "plain", "", "utf8", 2};
    ASSERT_TRUE(service.SendMessage(*id, request).ok());

    auto first = frames.take();
    ASSERT_TRUE(first && first->ok);
    EXPECT_TRUE(first->text);
    EXPECT_EQ(first->data,
              R"({"header":{"app_id":"app\u003c\u0026\u003e","scene":"halvecNew","schema_name":"1,11-gray-new",)"
              R"("status":3,"stmid":"Dunmere00001","test":"Dunmere_test","uid":"Dunmere"},)"
              R"("parameter":{"nlp":{"new_session":true}},)"
              R"("payload":{"text":{"compress":"raw","encoding":"utf8","format":"plain","status":3,"text":"YWJj"},)"
              R"("tts":{"compress":"raw","encoding":"utf8","format":"plain","status":2,"text":""}}})"
              "\n");
    auto lines = console.lines();
    std::vector<std::string> tail(lines.end() - 9, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"", "📤 [WebSocket] SendMessage 调用", "  └─ ConnectionID: " + *id,
                                              "📋 [WebSocket] Headers: 7 个", "📦 [WebSocket] Payload: 2 个服务",
                                              "  ├─ text: 4 字符 (Base64编码后)", "🚀 [WebSocket] 发送消息到服务器...",
                                              "✅ [WebSocket] 发送成功", ""}));

    // Absent parts: no header or payload line, "header" {} and "parameter" null.
    ASSERT_TRUE(service.SendMessage(*id, RequestConfig{}).ok());
    auto second = frames.take();
    ASSERT_TRUE(second && second->ok);
    EXPECT_EQ(second->data, "{\"header\":{},\"parameter\":null,\"payload\":{}}\n");
    EXPECT_EQ(console.all().find("Headers: 0"), std::string::npos);
}

TEST(WebSocketService, EveryFrameBecomesAMessageEventThenOneErrorEvent) {
    auto env = directAndSystemTrust();
    const std::string bigText(5 * 1024 * 1024, 'x');
    std::string bigJson = "[";
    for (int i = 0; i < 300000; ++i) bigJson += (i ? "," : "") + std::to_string(i);
    bigJson += "]";

    struct Frame {
        const char* name;
        std::string data;
        bool binary;
        const char* type;
        std::string content;  // the event's content, encoded; empty to check separately
    };
    const std::vector<Frame> frames = {
        {"object", R"({"a":1})", false, "json", R"({"a":1})"},
        {"text", "hello", false, "text", R"("hello")"},
        {"number", "42", false, "json", "42"},
        {"empty", "", false, "text", R"("")"},
        {"JSON then more", R"({"a":1} x)", false, "text", R"("{\"a\":1} x")"},
        {"sorted, doubles", R"({"b":{"y":1.0,"x":2},"a":[true,null]})", false, "json",
         R"({"a":[true,null],"b":{"x":2,"y":1}})"},
        {"binary JSON", R"({"bin":true})", true, "json", R"({"bin":true})"},
        // Each invalid byte arrives as U+FFFD.
        {"binary, invalid UTF-8", std::string("\xff\xfe raw \xc3"), true, "text",
         "\"\xEF\xBF\xBD\xEF\xBF\xBD raw \xEF\xBF\xBD\""},
        {"several megabytes of text", bigText, false, "text", ""},
        {"a large JSON value", bigJson, false, "json", ""},
    };
    TestServer server([&](ServerSession& s) {
        for (const auto& f : frames) f.binary ? s.sendBinary(f.data) : s.sendText(f.data);
        s.close(1000, "bye");
    });
    RecordingSink sink;
    RecordingConsole console;
    bridge::EventHub hub(sink);
    WebSocketService service(hub, quietSettings(console));
    auto id = service.Connect(server.url(), "k", "s");
    ASSERT_TRUE(id.ok()) << id.error().text();

    auto events = sink.waitFor(frames.size() + 1);
    ASSERT_EQ(events.size(), frames.size() + 1);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto& f = frames[i];
        EXPECT_EQ(events[i].name, "ws:message") << f.name;
        json::Value v = parsed(events[i]);
        ASSERT_TRUE(v.is_object()) << f.name;
        EXPECT_EQ(str(v.at("connectionId")), *id) << f.name;
        EXPECT_EQ(str(v.at("type")), f.type) << f.name;
        EXPECT_TRUE(std::regex_match(str(v.at("timestamp")), kTimestamp)) << f.name;
        if (!f.content.empty()) {
            EXPECT_EQ(json::encode(v.at("content")), f.content) << f.name;
        }
    }
    EXPECT_EQ(str(parsed(events[8]).at("content")), bigText);
    EXPECT_EQ(parsed(events[9]).at("content").as_array().size(), 300000u);

    EXPECT_EQ(events.back().name, "ws:error");
    json::Value error = parsed(events.back());
    EXPECT_EQ(str(error.at("connectionId")), *id);
    EXPECT_EQ(str(error.at("error")), "websocket: close 1000 (normal): bye");
    EXPECT_TRUE(std::regex_match(str(error.at("timestamp")), kTimestamp));

    EXPECT_TRUE(console.has("📨 [WebSocket] 收到 JSON 消息 (" + *id + ")"));
    EXPECT_TRUE(console.has("📨 [WebSocket] 收到文本消息 (" + *id + "): hello"));
    EXPECT_TRUE(console.has("❌ [WebSocket] 读取消息失败 (" + *id + "): websocket: close 1000 (normal): bye"));
    EXPECT_EQ(console.lines().back(), "🔚 [WebSocket] 监听结束: " + *id);

    // Reading has ended but the entry stays: writes fail with why reading
    // ended, and only Disconnect removes it.
    auto sent = service.SendMessage(*id, defaultRequestConfig());
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().text(), "websocket: close 1000 (normal): bye");
    EXPECT_TRUE(console.has("❌ [WebSocket] 发送失败: websocket: close 1000 (normal): bye"));
    EXPECT_TRUE(service.Disconnect(*id).ok());
    EXPECT_EQ(service.SendMessage(*id, defaultRequestConfig()).error().text(), "连接不存在");
    EXPECT_EQ(sink.events().size(), frames.size() + 1);  // no second ws:error
}

TEST(WebSocketService, ABurstOfFramesReachesThePageByItsEndWhileThePeerStaysOpen) {
    auto env = directAndSystemTrust();
    constexpr int kBurst = 2000;
    Mailbox<bool> done;
    TestServer server([&](ServerSession& s) {
        for (int i = 0; i < kBurst; ++i) s.sendText(R"({"seq":)" + std::to_string(i) + "}");
        done.take();  // the peer stays open: no closing event flushes the burst
    });
    RecordingSink sink;
    RecordingConsole console;
    bridge::EventHub hub(sink);
    WebSocketService service(hub, quietSettings(console));
    auto id = service.Connect(server.url(), "k", "s");
    ASSERT_TRUE(id.ok()) << id.error().text();

    auto events = sink.waitFor(kBurst);
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kBurst));
    for (int i = 0; i < kBurst; ++i) {
        ASSERT_EQ(events[i].name, "ws:message");
        ASSERT_EQ(json::encode(parsed(events[i]).at("content")), R"({"seq":)" + std::to_string(i) + "}");
    }
    EXPECT_GE(sink.flushes(), 1u);
    done.put(true);
    EXPECT_TRUE(service.Disconnect(*id).ok());
}

TEST(WebSocketService, TwoConnectionsKeepTheirOwnFrames) {
    auto env = directAndSystemTrust();
    TestServer server([](ServerSession& s) {
        auto request = s.read();
        if (request.ok) s.sendText("echo " + request.data);
        s.read();
    });
    RecordingSink sink;
    RecordingConsole console;
    bridge::EventHub hub(sink);
    WebSocketService service(hub, quietSettings(console));
    auto a = service.Connect(server.url(), "k", "s");
    auto b = service.Connect(server.url(), "k", "s");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);

    RequestConfig forA, forB;
    forA.headers = JsonMap{{"uid", json::Value("A")}};
    forB.headers = JsonMap{{"uid", json::Value("B")}};
    ASSERT_TRUE(service.SendMessage(*b, forB).ok());
    ASSERT_TRUE(service.SendMessage(*a, forA).ok());

    auto events = sink.waitFor(2);
    ASSERT_EQ(events.size(), 2u);
    std::map<std::string, std::string> contentById;
    for (const auto& e : events) {
        json::Value v = parsed(e);
        contentById[str(v.at("connectionId"))] = str(v.at("content"));
    }
    EXPECT_NE(contentById[*a].find("\"uid\":\"A\""), std::string::npos) << contentById[*a];
    EXPECT_NE(contentById[*b].find("\"uid\":\"B\""), std::string::npos) << contentById[*b];
}

TEST(WebSocketService, DisconnectClosesAtOnceAndEndsTheListener) {
    auto env = directAndSystemTrust();
    Mailbox<Received> ending;
    TestServer server([&](ServerSession& s) { ending.put(s.read()); });
    RecordingSink sink;
    RecordingConsole console;
    bridge::EventHub hub(sink);
    WebSocketService service(hub, quietSettings(console));
    auto id = service.Connect(server.url(), "k", "s");
    ASSERT_TRUE(id.ok()) << id.error().text();

    EXPECT_TRUE(service.Disconnect(*id).ok());
    auto events = sink.waitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "ws:error");
    EXPECT_EQ(str(parsed(events[0]).at("error")), "use of closed network connection");
    EXPECT_EQ(str(parsed(events[0]).at("connectionId")), *id);

    // The server saw the connection drop without a close frame.
    auto seen = ending.take();
    ASSERT_TRUE(seen.has_value());
    EXPECT_FALSE(seen->ok);
    EXPECT_FALSE(seen->closeFrame) << seen->error;

    EXPECT_EQ(service.SendMessage(*id, RequestConfig{}).error().text(), "连接不存在");
    EXPECT_TRUE(console.has("❌ [WebSocket] 连接不存在: " + *id));
    EXPECT_EQ(service.Disconnect(*id).error().text(), "连接不存在");
    EXPECT_EQ(service.Disconnect("conn_0").error().text(), "连接不存在");
    EXPECT_EQ(sink.events().size(), 1u);
}

TEST(WebSocketService, FailedDialsReportTheCause) {
    auto env = directAndSystemTrust();
    TestServer refusing([](ServerSession&) {}, ServerOptions{.refuseWithStatus = 401});
    SilentServer silent;
    const std::string closedPort = std::to_string(unusedPort());
    struct Case {
        const char* name;
        std::string url;
        std::string error;
    } cases[] = {
        {"not a WebSocket scheme", "http://127.0.0.1:1/v2.1/nevo/ws", "连接失败: malformed ws or wss URL"},
        {"user info", "ws://u:p@127.0.0.1:1/", "连接失败: malformed ws or wss URL"},
        {"unparsable", "ws://127.0.0.1/%zz", "连接失败: parse url: invalid URL escape \"%zz\""},
        {"nothing listening", "ws://127.0.0.1:" + closedPort + "/",
         "连接失败: dial tcp 127.0.0.1:" + closedPort + ": Connection refused"},
        {"signature refused", refusing.url(), "连接失败: websocket: bad handshake (HTTP 401 Unauthorized)"},
        {"no answer within the limit", "ws://127.0.0.1:" + std::to_string(silent.port()) + "/",
         "连接失败: dial timed out after 300ms"},
    };
    RecordingSink sink;
    for (const auto& c : cases) {
        RecordingConsole console;
        bridge::EventHub hub(sink);
        WebSocketService service(
            hub, WebSocketSettings{.dial = {.timeout = std::chrono::milliseconds(300)}, .console = console.writer()});
        auto id = service.Connect(c.url, "k", "s");
        ASSERT_FALSE(id.ok()) << c.name;
        EXPECT_EQ(id.error().text(), c.error) << c.name;
        ASSERT_NE(id.error().cause(), nullptr) << c.name;
        EXPECT_EQ(console.lines().back(), "❌ [WebSocket] " + c.error) << c.name;
        // Only an HTTP answer has details to give.
        EXPECT_EQ(id.error().details().empty(), c.url != refusing.url()) << c.name;
    }
    EXPECT_TRUE(sink.events().empty());
}

TEST(WebSocketService, StopEndsConnectionsAndDialsAndTellsThePageNothing) {
    auto env = directAndSystemTrust();
    // A peer that keeps talking, and one that never answers a dial.
    Mailbox<Received> ended;
    TestServer talking([&](ServerSession& s) {
        s.sendText(R"({"hello":1})");
        ended.put(s.read());
    });
    SilentServer silent;
    RecordingSink sink;
    RecordingConsole console;
    bridge::EventHub hub(sink);
    // A dial limit far beyond the test's patience: only the stop can end it.
    WebSocketService service(
        hub, WebSocketSettings{.dial = {.timeout = std::chrono::minutes(5)}, .console = console.writer()});
    auto open = service.Connect(talking.url(), "k", "s");
    ASSERT_TRUE(open.ok()) << open.error().text();
    ASSERT_EQ(sink.waitFor(1).size(), 1u);

    Mailbox<Result<std::string>> dialed;
    std::thread dialing(
        [&] { dialed.put(service.Connect("ws://127.0.0.1:" + std::to_string(silent.port()) + "/", "k", "s")); });
    // The dial has begun once the signed URL is told.
    const std::string dialingLine = "生成的认证URL: ws://127.0.0.1:" + std::to_string(silent.port()) + "/";
    for (int i = 0; i < 3000 && console.all().find(dialingLine) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(console.all().find(dialingLine), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    service.stop();
    auto cancelled = dialed.take();
    dialing.join();
    ASSERT_TRUE(cancelled.has_value());
    ASSERT_FALSE(cancelled->ok());
    EXPECT_EQ(cancelled->error().text(), "连接失败: dial cancelled");

    // The open connection ended under the peer's read, with no closing
    // handshake and no "ws:error" for a page that is going too.
    auto seen = ended.take();
    ASSERT_TRUE(seen.has_value());
    EXPECT_FALSE(seen->ok);
    EXPECT_FALSE(seen->closeFrame);
    EXPECT_EQ(sink.events().size(), 1u);
    EXPECT_EQ(service.SendMessage(*open, RequestConfig{}).error().text(), "连接不存在");
    // Nothing starts any more.
    auto late = service.Connect(talking.url(), "k", "s");
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().text(), "连接失败: dial cancelled");
}

TEST(WebSocketService, ARefusedHandshakeKeepsWhatTheServerAnswered) {
    auto env = directAndSystemTrust();
    // A plain HTTP server refusing the upgrade the way a signing gateway
    // does, with a reason in the body and its clock an hour ahead.
    const auto serverNow = std::chrono::system_clock::now() + std::chrono::hours(1);
    const std::time_t serverSeconds = std::chrono::system_clock::to_time_t(serverNow);
    char date[64];
    std::tm tm{};
    gmtime_r(&serverSeconds, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    const std::string body =
        R"({"message":"HMAC signature cannot be verified: date is too old"})" + std::string(2000, ' ');
    httptest::Server gateway([&](const httptest::ReceivedRequest&, int) {
        httptest::Reply reply;
        reply.status = 401;
        reply.body = body;
        reply.headers = {{"Date", date}, {"Content-Type", "application/json"}};
        return reply;
    });

    RecordingSink sink;
    bridge::EventHub hub(sink);
    WebSocketService service(hub, WebSocketSettings{.console = [](std::string_view) {}});
    auto id = service.Connect("ws://127.0.0.1:" + std::to_string(gateway.port()) + "/v2.1/nevo/ws", "k", "s");
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().text(), "连接失败: websocket: bad handshake (HTTP 401 Unauthorized)");
    auto details = json::parse(id.error().details());
    ASSERT_TRUE(details.ok()) << id.error().details();
    const auto& d = details->as_object();
    EXPECT_EQ(d.at("httpStatus").to_number<int>(), 401);
    EXPECT_EQ(d.at("httpStatusLine").as_string(), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(std::string(d.at("httpBody").as_string()), body.substr(0, 1024));
    EXPECT_EQ(d.at("serverDate").as_string(), date);
    // An hour, give or take the second the dial took.
    EXPECT_NEAR(d.at("clockSkewSeconds").to_number<double>(), 3600, 2);
}

TEST(WebSocketService, OverlappingSendsWriteWholeFrames) {
    auto env = directAndSystemTrust();
    Mailbox<Received> frames;
    TestServer server([&](ServerSession& s) {
        for (int i = 0; i < 4; ++i) frames.put(s.read());
        s.read();
    });
    RecordingSink sink;
    RecordingConsole console;
    bridge::EventHub hub(sink);
    WebSocketService service(hub, quietSettings(console));
    auto id = service.Connect(server.url(), "k", "s");
    ASSERT_TRUE(id.ok()) << id.error().text();

    std::vector<std::thread> senders;
    for (char c : {'a', 'b', 'c', 'd'}) {
        RequestConfig request;
        request.payload = std::map<std::string, PayloadItem>{
            {"text", PayloadItem{"raw", "plain", std::string(1 << 20, c), "utf8", 3}}};
        senders.emplace_back([&service, &id, request] { EXPECT_TRUE(service.SendMessage(*id, request).ok()); });
    }
    for (auto& t : senders) t.join();
    std::set<std::string> received;
    for (int i = 0; i < 4; ++i) {
        auto f = frames.take();
        ASSERT_TRUE(f && f->ok);
        auto v = json::parse(f->data);
        ASSERT_TRUE(v.ok()) << "frame " << i << " is not whole JSON";
        received.insert(std::string(v->at("payload").at("text").at("text").as_string().c_str()).substr(0, 4));
    }
    // Base64 of "aaa", "bbb", "ccc", "ddd": four distinct frames, none mixed.
    EXPECT_EQ(received, (std::set<std::string>{"YWFh", "YmJi", "Y2Nj", "ZGRk"}));
}

TEST(WebSocketService, SecureConnectionsVerifyTheCertificate) {
    auto env = directAndSystemTrust();
    TempDir dir;
    TlsFiles localhostOnly = makeSelfSignedCertificate(dir.path() + "/a", {"DNS:localhost"});
    TlsFiles withIp = makeSelfSignedCertificate(dir.path() + "/b", {"DNS:localhost", "IP:127.0.0.1"});
    ASSERT_FALSE(localhostOnly.certFile.empty());
    ASSERT_FALSE(withIp.certFile.empty());

    auto echo = [](ServerSession& s) {
        auto r = s.read();
        if (r.ok) s.sendText(r.data);
        s.read();
    };
    TestServer ipServer(echo, ServerOptions{.tls = withIp});
    TestServer nameServer(echo, ServerOptions{.tls = localhostOnly});
    const std::string byName = "wss://localhost:" + std::to_string(nameServer.port()) + "/v2.1/nevo/ws";
    const std::string byIpToNameOnly = "wss://127.0.0.1:" + std::to_string(nameServer.port()) + "/v2.1/nevo/ws";

    // A directory of trusted certificates, named by subject hash as OpenSSL looks them up.
    const std::string trustDir = dir.path() + "/trusted";
    std::filesystem::create_directories(trustDir);
    std::filesystem::copy_file(withIp.certFile, trustDir + "/test.pem");
    ASSERT_EQ(std::system(("openssl rehash '" + trustDir + "' >/dev/null 2>&1").c_str()), 0);

    struct Case {
        const char* name;
        std::optional<std::string> certFile;  // SSL_CERT_FILE
        std::optional<std::string> certDir;   // SSL_CERT_DIR
        std::string url;
        std::string error;  // empty when the connection must succeed
    } cases[] = {
        {"self-signed, not trusted", std::nullopt, std::nullopt, ipServer.url(),
         "连接失败: tls: failed to verify certificate: self-signed certificate"},
        {"trusted through SSL_CERT_FILE", withIp.certFile, std::nullopt, ipServer.url(), ""},
        {"trusted through SSL_CERT_DIR", std::nullopt, trustDir, ipServer.url(), ""},
        {"trusted, name matches", localhostOnly.certFile, std::nullopt, byName, ""},
        {"trusted, but not for this address", localhostOnly.certFile, std::nullopt, byIpToNameOnly,
         "连接失败: tls: failed to verify certificate: IP address mismatch"},
    };
    for (const auto& c : cases) {
        ScopedEnv trust{{"SSL_CERT_FILE", c.certFile}, {"SSL_CERT_DIR", c.certDir}};
        RecordingSink sink;
        RecordingConsole console;
        bridge::EventHub hub(sink);
        WebSocketService service(hub, quietSettings(console));
        auto id = service.Connect(c.url, "k", "s");
        if (!c.error.empty()) {
            ASSERT_FALSE(id.ok()) << c.name;
            EXPECT_EQ(id.error().text(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(id.ok()) << c.name << ": " << id.error().text();
        ASSERT_TRUE(service.SendMessage(*id, RequestConfig{}).ok()) << c.name;
        auto events = sink.waitFor(1);
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(str(parsed(events[0]).at("type")), "json") << c.name;
    }
}

TEST(WebSocketService, DestroyingTheServiceEndsOpenConnectionsQuietly) {
    auto env = directAndSystemTrust();
    TestServer server([](ServerSession& s) { s.read(); });
    RecordingSink sink;
    RecordingConsole console;
    {
        bridge::EventHub hub(sink);
        WebSocketService service(hub, quietSettings(console));
        ASSERT_TRUE(service.Connect(server.url(), "k", "s").ok());
        ASSERT_TRUE(service.Connect(server.url(), "k", "s").ok());
    }
    EXPECT_TRUE(sink.events().empty());
}
