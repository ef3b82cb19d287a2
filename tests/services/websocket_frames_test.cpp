#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/json.hpp"
#include "models/defaults.hpp"
#include "services/websocket/frames.hpp"

using namespace torvane;

TEST(RequestFrame, ExactBytes) {
    RequestConfig request;
    request.headers = JsonMap{{"status", json::Value(3.0)}, {"app_id", json::Value("a<b>&c")}};
    request.parameters = JsonMap{{"nlp", *json::parse(R"({"z":[1.50,{"b":true,"a":null}],"new_session":true})")}};
    request.payload = std::map<std::string, PayloadItem>{
        {"text", PayloadItem{"raw", "plain", "abc", "utf8", 3}},
        {"empty", PayloadItem{"gzip", "json", "", "utf8", 2}},
        {"cn", PayloadItem{"raw", "plain", "你好", "utf8", 0}},
    };
    EXPECT_EQ(buildRequestFrame(request),
              R"({"header":{"app_id":"a\u003cb\u003e\u0026c","status":3},)"
              R"("parameter":{"nlp":{"new_session":true,"z":[1.5,{"a":null,"b":true}]}},)"
              R"("payload":{"cn":{"compress":"raw","encoding":"utf8","format":"plain","status":0,"text":"5L2g5aW9"},)"
              R"("empty":{"compress":"gzip","encoding":"utf8","format":"json","status":2,"text":""},)"
              R"("text":{"compress":"raw","encoding":"utf8","format":"plain","status":3,"text":"YWJj"}}})"
              "\n");
}

TEST(RequestFrame, AbsentAndEmptyParts) {
    struct Case {
        const char* name;
        RequestConfig request;
        const char* frame;
    } cases[] = {
        {"all absent", RequestConfig{}, "{\"header\":{},\"parameter\":null,\"payload\":{}}\n"},
        {"all empty", RequestConfig{JsonMap{}, JsonMap{}, std::map<std::string, PayloadItem>{}},
         "{\"header\":{},\"parameter\":{},\"payload\":{}}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(buildRequestFrame(c.request), c.frame) << c.name;

    std::string frame = buildRequestFrame(defaultRequestConfig());
    EXPECT_EQ(frame.substr(frame.size() - 2), "}\n");
    EXPECT_EQ(frame.find('\n'), frame.size() - 1);
}

TEST(MessageEvents, FrameKindsAndContent) {
    struct Case {
        const char* name;
        std::string frame;
        bool isJson;
        std::string content;  // as encoded in the event
    } cases[] = {
        {"object", R"({"a":1})", true, R"({"a":1})"},
        {"plain text", "hello", false, R"("hello")"},
        {"number", "42", true, "42"},
        {"empty frame", "", false, R"("")"},
        {"JSON then more", R"({"a":1} x)", false, R"("{\"a\":1} x")"},
        {"surrounding spaces", " [1, 2] \n", true, "[1,2]"},
        {"keys sorted, numbers through doubles", R"({"b":{"y":1.0,"x":2},"a":12345678901234567890})", true,
         R"({"a":12345678901234567000,"b":{"x":2,"y":1}})"},
        {"the last of duplicate keys wins", R"({"k":1,"j":[{"b":1,"a":2,"b":3}],"k":2})", true,
         R"({"j":[{"a":2,"b":3}],"k":2})"},
        {"string", R"("s<")", true, R"("s\u003c")"},
        {"null", "null", true, "null"},
        {"invalid UTF-8 replaced", std::string("ok\xff\xfe!"), false, R"("ok\ufffd\ufffd!")"},
        {"invalid UTF-8 inside JSON", std::string("\"\xc3\x28\""), true, R"("\ufffd(")"},
    };
    for (const auto& c : cases) {
        MessageEvent event = messageEvent("conn_1", c.frame, "2026-12-14T06:40:05+08:00");
        EXPECT_EQ(event.isJson, c.isJson) << c.name;
        EXPECT_EQ(event.json, R"({"connectionId":"conn_1","content":)" + c.content +
                                  R"(,"timestamp":"2026-12-14T06:40:05+08:00","type":")" +
                                  (c.isJson ? "json" : "text") + "\"}")
            << c.name;
        EXPECT_TRUE(json::parse(event.json).ok()) << c.name;
    }
    EXPECT_EQ(
        errorEvent("conn_2", "websocket: close 1000 (normal)", "2026-12-14T06:40:05Z"),
        R"x({"connectionId":"conn_2","error":"websocket: close 1000 (normal)","timestamp":"2026-12-14T06:40:05Z"})x");
}

TEST(MessageEvents, TimestampsAreLocalWholeSeconds) {
    const char* oldTz = std::getenv("TZ");
    std::string saved = oldTz ? oldTz : "";
    using namespace std::chrono;
    auto t = system_clock::time_point{seconds(1797201605) + milliseconds(987)};
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    EXPECT_EQ(eventTimestamp(t), "2026-12-14T06:40:05+08:00");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(eventTimestamp(t), "2026-12-13T22:40:05Z");
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(ConsoleMasking, CredentialsNeverWhole) {
    struct Case {
        const char* value;
        const char* key;
        const char* secret;
    } cases[] = {
        {"", "", ""},
        {"abc", "****", "****"},
        {"abcd", "****", "****"},
        {"abcde", "abcd****", "****"},
        {"0123456789abcdef", "0123****", "****"},
        {"密钥很长的键", "密钥很长****", "****"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(maskApiKey(c.value), c.key) << c.value;
        EXPECT_EQ(maskApiSecret(c.value), c.secret) << c.value;
    }
    EXPECT_EQ(maskSignedUrl("ws://h/p?authorization=QUJD%3D&date=Sun%2C&host=h", "ws://h/p"),
              "ws://h/p?authorization=****&date=Sun%2C&host=h");
    EXPECT_EQ(maskSignedUrl("ws://h/p", "ws://h/p"), "ws://h/p");
    // A URL that already carried a query keeps it; only the appended value is hidden.
    EXPECT_EQ(maskSignedUrl("ws://h/p?authorization=x?authorization=SECRET&date=d&host=h", "ws://h/p?authorization=x"),
              "ws://h/p?authorization=x?authorization=****&date=d&host=h");
}
