/*
 * Checks the JSON forms of the request-model records by decoding text and encoding it again, so
 * each table row shows exactly what comes back, or the decode error. A second test saves and
 * reloads a nested collection tree and compares the texts. The defaults tests pin the default
 * request's encoding, show that each call hands out a separate copy that callers may change, and
 * check that the three endpoint options are built from the build's host settings.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "build_settings.hpp"
#include "core/json_record.hpp"
#include "models/defaults.hpp"
#include "models/library_records.hpp"
#include "models/request_model.hpp"

using namespace torvane;

namespace {

// Decodes `input` into a T and encodes it again: the text the page or a data
// file would get back, or "error: ..." when decoding fails.
template <class T>
std::string roundTrip(std::string_view input) {
    // Value-initialised so fields the input does not name keep their defaults and show up in the
    // output.
    T value{};
    auto st = json::fromJson(input, value);
    if (!st) return "error: " + st.error().text();
    return json::toJson(value);
}

// `run` is a roundTrip for the record type of the row, so one table holds rows for several types.
struct RoundTripCase {
    const char* name;
    std::string (*run)(std::string_view);
    const char* input;
    const char* output;
};

}  // namespace

TEST(RequestModel, RecordsRoundTripWithTheirJsonForms) {
    const RoundTripCase cases[] = {
        // Absent maps stay null and empty maps stay {}: the frame treats them differently.
        {"absent maps", roundTrip<RequestConfig>, R"({})", R"({"headers":null,"parameters":null,"payload":null})"},
        {"empty maps", roundTrip<RequestConfig>, R"({"headers":{},"parameters":{},"payload":{}})",
         R"({"headers":{},"parameters":{},"payload":{}})"},
        {"free-form values sorted, numbers through doubles", roundTrip<RequestConfig>,
         R"({"headers":{"z":"<&>","a":1.0,"n":null},"parameters":{"nlp":{"b":[2.50,{"y":1,"x":2}],"a":12345678901234567890}}})",
         R"({"headers":{"a":1,"n":null,"z":"\u003c\u0026\u003e"},"parameters":{"nlp":{"a":12345678901234567000,"b":[2.5,{"x":2,"y":1}]}},"payload":null})"},
        {"payload items in declared field order", roundTrip<RequestConfig>,
         R"({"payload":{"tts":{"status":2,"text":"你好","encoding":"utf8","format":"json","compress":"gzip"},"asr":{}}})",
         R"({"headers":null,"parameters":null,"payload":{"asr":{"compress":"","format":"","text":"","encoding":"","status":0},"tts":{"compress":"gzip","format":"json","text":"你好","encoding":"utf8","status":2}}})"},
        {"status 3.5 is not a whole number", roundTrip<RequestConfig>, R"({"payload":{"text":{"status":3.5}}})",
         "error: json: cannot unmarshal number 3.5 into field PayloadItem.status of type int"},
        {"status as text", roundTrip<RequestConfig>, R"({"payload":{"text":{"status":"3"}}})",
         "error: json: cannot unmarshal string into field PayloadItem.status of type int"},
        {"headers must be an object", roundTrip<RequestConfig>, R"({"headers":[1]})",
         "error: json: cannot unmarshal array into field RequestConfig.headers of type map"},
        {"credentials, keys matched regardless of case", roundTrip<SystemConfig>,
         R"({"APPID":"app","apikey":"k","apiSecret":"s"})", R"({"appID":"app","apiKey":"k","apiSecret":"s"})"},
        {"history entry without scope and star", roundTrip<HistoryRequest>,
         R"({"id":"1765665605123456789","name":"n","timestamp":1765665605,"config":{},"userConfig":{},"path":"ws://h/p","scope":"","starred":false})",
         R"({"id":"1765665605123456789","name":"n","timestamp":1765665605,"config":{"headers":null,"parameters":null,"payload":null},"userConfig":{"appID":"","apiKey":"","apiSecret":""},"path":"ws://h/p"})"},
        {"starred public history entry", roundTrip<HistoryRequest>,
         R"({"id":"1","name":"n","timestamp":-1,"config":{"headers":{}},"userConfig":{"appID":"a"},"path":"p","scope":"public","starred":true})",
         R"({"id":"1","name":"n","timestamp":-1,"config":{"headers":{},"parameters":null,"payload":null},"userConfig":{"appID":"a","apiKey":"","apiSecret":""},"path":"p","scope":"public","starred":true})"},
        {"timestamp beyond 32 bits", roundTrip<HistoryRequest>, R"({"timestamp":17656656050})",
         R"({"id":"","name":"","timestamp":17656656050,"config":{"headers":null,"parameters":null,"payload":null},"userConfig":{"appID":"","apiKey":"","apiSecret":""},"path":""})"},
        {"empty folder has no children key", roundTrip<CollectionNode>,
         R"({"id":"personal-root","name":"个人","type":"folder","children":[],"createdAt":1,"updatedAt":2})",
         R"({"id":"personal-root","name":"个人","type":"folder","createdAt":1,"updatedAt":2})"},
        {"folder with a request node", roundTrip<CollectionNode>,
         R"({"id":"shared-root","name":"s","type":"folder","children":[{"id":"9","name":"r","type":"request","request":{"path":"ws://h","config":{"payload":{}},"systemConfig":{"apiKey":"k"}},"createdAt":3,"updatedAt":4}],"createdAt":1,"updatedAt":2})",
         R"({"id":"shared-root","name":"s","type":"folder","children":[{"id":"9","name":"r","type":"request","request":{"path":"ws://h","config":{"headers":null,"parameters":null,"payload":{}},"systemConfig":{"appID":"","apiKey":"k","apiSecret":""}},"createdAt":3,"updatedAt":4}],"createdAt":1,"updatedAt":2})"},
        {"null request is absent", roundTrip<CollectionNode>, R"({"id":"x","type":"request","request":null})",
         R"({"id":"x","name":"","type":"request","createdAt":0,"updatedAt":0})"},
        {"quick-save payload", roundTrip<CollectionRequestPayload>,
         R"({"name":"n","path":"ws://h/p","config":{"parameters":{}},"systemConfig":{"apiSecret":"s"}})",
         R"({"name":"n","path":"ws://h/p","config":{"headers":null,"parameters":{},"payload":null},"systemConfig":{"appID":"","apiKey":"","apiSecret":"s"}})"},
        {"saved credential set", roundTrip<ConfigItem>,
         R"({"id":"7","name":"prod","timestamp":5,"config":{"appID":"a"}})",
         R"({"id":"7","name":"prod","timestamp":5,"config":{"appID":"a","apiKey":"","apiSecret":""}})"},
        {"endpoint option", roundTrip<PathOption>, R"({"url":"ws://h/p?a=1&b=2","label":"L"})",
         R"({"label":"L","url":"ws://h/p?a=1\u0026b=2"})"},
        {"replayed request", roundTrip<ReplayRequest>,
         R"({"sid":"s1","title":"t","config":{"headers":{"app_id":"a"}}})",
         R"({"sid":"s1","title":"t","config":{"headers":{"app_id":"a"},"parameters":null,"payload":null},"systemConfig":{"appID":"","apiKey":"","apiSecret":""}})"},
    };
    // The row's name is printed on a mismatch, since all rows share one test.
    for (const auto& c : cases) {
        EXPECT_EQ(c.run(c.input), c.output) << c.name;
    }
}

TEST(RequestModel, EncodedFormDecodesToTheSameRecord) {
    // A whole tree survives a save and a load unchanged.
    CollectionNode root{.id = "personal-root", .name = "个人", .type = kCollectionFolder};
    CollectionNode folder{.id = "1", .name = "f", .type = kCollectionFolder, .createdAt = 10, .updatedAt = 11};
    CollectionNode request{.id = "2", .name = "r", .type = kCollectionRequest};
    request.request =
        CollectionRecord{.path = "ws://h", .config = defaultRequestConfig(), .systemConfig = {"a", "k", "s"}};
    folder.children.push_back(request);
    root.children.push_back(folder);
    // Equal texts after a reload show that the tree lost nothing. The checks that follow make sure
    // the nested request and its secret really came back, not an empty tree.
    std::string text = json::toJson(root, true);
    CollectionNode back;
    ASSERT_TRUE(json::fromJson(text, back).ok());
    EXPECT_EQ(json::toJson(back, true), text);
    ASSERT_EQ(back.children.size(), 1u);
    ASSERT_EQ(back.children[0].children.size(), 1u);
    ASSERT_TRUE(back.children[0].children[0].request.has_value());
    EXPECT_EQ(back.children[0].children[0].request->systemConfig.apiSecret, "s");
}

// Header keys come out sorted, and the text payload item comes out in its field order.
TEST(Defaults, DefaultRequestEncodesForThePage) {
    EXPECT_EQ(
        json::toJson(defaultRequestConfig()),
        R"({"headers":{"app_id":"","scene":"halvecNew","schema_name":"1,11-gray-new","status":3,"stmid":"Dunmere00001","test":"Dunmere_test","uid":"Dunmere"},)"
        R"("parameters":{"nlp":{"new_session":true}},)"
        R"("payload":{"text":{"compress":"raw","format":"plain","text":"","encoding":"utf8","status":3}}})");
}

// Changing one returned config's headers, parameters and payload must leave the next call's result
// unchanged. It is compared with b, which was taken before the changes.
TEST(Defaults, EachCallReturnsAnIndependentValue) {
    auto a = defaultRequestConfig();
    auto b = defaultRequestConfig();
    (*a.headers)["uid"] = "changed";
    (*a.parameters)["nlp"].as_object()["new_session"] = false;
    (*a.payload)["text"].text = "changed";
    auto again = defaultRequestConfig();
    EXPECT_EQ(json::toJson(b), json::toJson(again));
    EXPECT_EQ((*again.headers)["uid"], json::Value("Dunmere"));
    // The default status header stays a number, not text.
    ASSERT_TRUE((*again.headers)["status"].is_number());
    EXPECT_EQ((*again.payload)["text"].status, 3);

    // The endpoint options are also a new copy on each call.
    auto paths = defaultPathOptions();
    paths[0].url = "changed";
    EXPECT_NE(defaultPathOptions()[0].url, "changed");
}

// Three endpoints in a fixed order, each the build's host with the same WebSocket path.
TEST(Defaults, EndpointOptionsUseTheBuildHosts) {
    auto options = defaultPathOptions();
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0].label, "Prod");
    EXPECT_EQ(options[1].label, "Gray");
    EXPECT_EQ(options[2].label, "AutoTest");
    EXPECT_EQ(options[0].url, std::string("ws://") + build::kHostProduction + "/v2.1/nevo/ws");
    EXPECT_EQ(options[1].url, std::string("ws://") + build::kHostTest + "/v2.1/nevo/ws");
    EXPECT_EQ(options[2].url, std::string("ws://") + build::kHostDevelopment + "/v2.1/nevo/ws");
}
