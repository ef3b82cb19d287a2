// Rebuilding a request from a logged record: the conversions of logged
// values, the key and secret found in the configuration text, and the
// mapping of the logged request onto the request model.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "services/replay/mapping.hpp"

namespace {

using namespace torvane;

// Turns JSON text into a value by dereferencing the parse result directly, so every case text
// given to it is well-formed JSON.
json::Value valueOf(const std::string& text) { return *json::parse(text); }

TEST(ReplayConversions, TextOfALoggedValue) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("plain")", "plain"},
        {"null", ""},
        {"true", "true"},
        {"false", "false"},
        {"42", "42"},
        {"31.8", "31.8"},
        {"-0.5", "-0.5"},
        {"1000000", "1e+06"},
        {"123456", "123456"},
        {"0.0001", "0.0001"},
        {"0.00001", "1e-05"},
        {R"("")", ""},
        {R"({"b":1,"a":[true]})", R"({"a":[true],"b":1})"},
    };
    for (const auto& [json, want] : cases) {
        // Every input goes through json::canonical first, and the object case expects its members
        // back in key order, "a" before "b"; the input text is streamed so a failure names its
        // case.
        EXPECT_EQ(textOfLoggedValue(json::canonical(valueOf(json))), want) << json;
    }
}

// Numbers truncate toward zero (3.9 gives 3, -3.9 gives -3). Strings are read past leading spaces
// and an optional sign up to the first non-digit ("  -12abc" gives -12, " 4.5" gives 4), so "- 1",
// "abc" and "" give 0. Booleans, arrays and objects give 0, and values past the 64-bit range clamp
// to its limits, whether from a 20-digit string or from the number 1e30.
TEST(ReplayConversions, IntegerOfALoggedValue) {
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"null", 0},
        {"3", 3},
        {"3.9", 3},
        {"-3.9", -3},
        {R"("3")", 3},
        {R"("  -12abc")", -12},
        {R"("+7")", 7},
        {R"("abc")", 0},
        {R"("")", 0},
        {R"(" 4.5")", 4},
        {"true", 0},
        {"[1]", 0},
        {R"({"a":1})", 0},
        {R"("- 1")", 0},
        {R"("99999999999999999999")", std::numeric_limits<std::int64_t>::max()},
        {R"("-9223372036854775808")", std::numeric_limits<std::int64_t>::min()},
        {"1e30", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& [json, want] : cases) {
        EXPECT_EQ(integerOfLoggedValue(json::canonical(valueOf(json))), want) << json;
    }
}

// Strings are read as a leading decimal number with optional sign and exponent, and trailing text
// is ignored ("  -2.5e3xyz" gives -2500; in "1e" the dangling exponent is dropped, giving 1).
// "inf", "nan", hex text, the out-of-range "1e999", booleans and arrays all give 0.
TEST(ReplayConversions, NumberOfALoggedValue) {
    const std::vector<std::pair<std::string, double>> cases = {
        {"null", 0},       {"31.8", 31.8},   {R"("31.8")", 31.8}, {R"("  -2.5e3xyz")", -2500},
        {R"("1e")", 1},    {R"(".5")", 0.5}, {R"("abc")", 0},     {R"("inf")", 0},
        {R"("nan")", 0},   {R"("0x10")", 0}, {"false", 0},        {R"(["1"])", 0},
        {R"("1e999")", 0}, {R"("+4")", 4},
    };
    for (const auto& [json, want] : cases) {
        // Exact equality holds because each expected double is the same decimal literal that the
        // conversion reads.
        EXPECT_EQ(numberOfLoggedValue(json::canonical(valueOf(json))), want) << json;
    }
}

// The member name may sit in plain or backslash-escaped quotes, with JSON whitespace around the
// colon. An empty value is passed over for a later match, a longer name such as api_key_id never
// matches, and the value stops at the first quote or backslash ("a\"b" gives "a"). An unquoted
// name or a non-string value gives "".
TEST(ReplayConversions, MemberValueFoundInPlainAndEscapedJson) {
    struct Case {
        std::string text;
        std::string key;
        std::string secret;
    };
    const std::vector<Case> cases = {
        {R"({"api_key":"k1","api_secret":"s1"})", "k1", "s1"},
        {R"({\"api_key\":\"k2\",\"api_secret\":\"s2\"})", "k2", "s2"},
        {"{\"api_key\" :\t\n \"k3\"}", "k3", ""},
        {R"(x "api_key": "" then "api_key": "second")", "second", ""},
        {R"("api_key_id":"no","api_key":"yes")", "yes", ""},
        {R"("api_key":"a\"b")", "a", ""},
        {R"("api_key":123)", "", ""},
        {R"(api_key:"bare")", "", ""},
        {R"("api_secret":"only secret")", "", "only secret"},
        {R"(\"api_key":"half escaped")", "half escaped", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(firstQuotedMemberValue(c.text, "api_key"), c.key) << c.text;
        EXPECT_EQ(firstQuotedMemberValue(c.text, "api_secret"), c.secret) << c.text;
        // The hand-written matcher finds what the regular expression finds.
        for (const char* member : {"api_key", "api_secret"}) {
            // The reference pattern is an optional backslash and a quote, the member name, an
            // optional backslash and a quote, whitespace, a colon, whitespace, an optional
            // backslash and a quote. It then captures one or more characters that are neither
            // quote nor backslash, which is why an empty value cannot match here.
            std::regex pattern(std::string(R"(\\?")") + member + R"(\\?"[\t\n\f\r ]*:[\t\n\f\r ]*\\?"([^"\\]+))");
            std::smatch m;
            // No match stands for "", the result the matcher gives for an absent member.
            std::string expected = std::regex_search(c.text, m, pattern) ? m[1].str() : "";
            EXPECT_EQ(firstQuotedMemberValue(c.text, member), expected) << c.text;
        }
    }
}

// A 2,000,000-character noise value comes before a 500,000-character key value, and the
// regular-expression cross-check is left out of this case.
TEST(ReplayConversions, ALongConfigurationTextIsScannedWithoutTrouble) {
    std::string text =
        "{\"noise\":\"" + std::string(2'000'000, 'n') + "\",\"api_key\":\"" + std::string(500'000, 'k') + "\"}";
    // The size is compared instead of the string, so a failure prints a number and not half a
    // million characters.
    EXPECT_EQ(firstQuotedMemberValue(text, "api_key").size(), 500'000u);
}

// The mapped request as the page receives it.
std::string mapped(const std::string& loggedRequest, const std::string& config = "") {
    // On failure the helper returns "error: " and the error text, so a test comparing JSON shows
    // the error inside the mismatch.
    auto r = ParseReplayRequest("sid-1", loggedRequest, config);
    if (!r) return "error: " + r.error().text();
    return json::toJson(*r);
}

// Each listed sess member becomes a header, and the headers come out in key order. Numbers and
// booleans become text (1.5 gives "1.5", true gives "true"), and null becomes "". status is read
// as an integer ("3" gives 3), and lat and lng become numbers under msc.lat and msc.lng. app_id
// moves into systemConfig.appID as text, and the unlisted member is dropped. With no configuration
// text the key and secret are empty.
TEST(ReplayMapping, SessionValuesBecomeHeadersAndTheApplicationId) {
    const std::string logged = R"({"sess":{"app_id":42,"uid":"u1","stmid":null,"status":"3","scene":"main",
        "ver_type":1.5,"sdk_ver":"2","os_sys":"android","language":"zh","accent":"mandarin","test":true,
        "sn":"SN","chat_id":"c","lat":"31.8","lng":121.4,"unlisted":"dropped"}})";
    EXPECT_EQ(mapped(logged),
              R"({"sid":"sid-1","title":"复现: sid-1","config":{"headers":{"accent":"mandarin","chat_id":"c",)"
              R"("language":"zh","msc.lat":31.8,"msc.lng":121.4,"os_sys":"android","scene":"main","sdk_ver":"2",)"
              R"("sn":"SN","status":3,"stmid":"","test":"true","uid":"u1","ver_type":"1.5"},)"
              R"("parameters":{"nlp":{}},"payload":{}},"systemConfig":{"appID":"42","apiKey":"","apiSecret":""}})");
}

// Only the "config" member is compared. Top-level param members become nlp parameters as text and
// override members of the same name in parameter.nlp, so true beats "false"; null becomes "". Data
// items are keyed by trimmed service_id, the later one wins, and blank or missing ids are skipped.
// Each payload entry gets fixed compress, format, encoding and status members, with the data as
// text (12 gives "12"), and the entries come out in id order.
TEST(ReplayMapping, MappingCases) {
    struct Case {
        const char* what;
        std::string logged;
        std::string configFragment;  // the expected "config" member
    };
    const std::vector<Case> cases = {
        {"nothing logged", "{}", R"({"headers":{},"parameters":{"nlp":{}},"payload":{}})"},
        {"status as a number is truncated", R"({"sess":{"status":2.9}})",
         R"({"headers":{"status":2},"parameters":{"nlp":{}},"payload":{}})"},
        {"unreadable status and position", R"({"sess":{"status":"x","lat":null,"lng":"east"}})",
         R"({"headers":{"msc.lat":0,"msc.lng":0,"status":0},"parameters":{"nlp":{}},"payload":{}})"},
        {"top-level parameters win over parameter.nlp",
         R"({"param":{"new_session":true,"parameter":{"nlp":{"new_session":"false","sub_scene":"inner","richness":3}},"env":null}})",
         R"({"headers":{},"parameters":{"nlp":{"env":"","new_session":"true","richness":"3","sub_scene":"inner"}},"payload":{}})"},
        {"parameter.nlp that is not an object is ignored", R"({"param":{"parameter":{"nlp":"text"},"format":"json"}})",
         R"({"headers":{},"parameters":{"nlp":{"format":"json"}},"payload":{}})"},
        {"parameter that is not an object is ignored", R"({"param":{"parameter":[1]}})",
         R"({"headers":{},"parameters":{"nlp":{}},"payload":{}})"},
        {"duplicate service ids: the later one wins, ids trimmed, empty ids skipped",
         R"({"data":[{"service_id":"text","data":"first"},{"service_id":"  text ","data":"second"},)"
         R"({"service_id":"  ","data":"skipped"},{"service_id":"asr","data":12},{"data":"no id"}]})",
         R"({"headers":{},"parameters":{"nlp":{}},"payload":{"asr":{"compress":"raw","format":"plain","text":"12",)"
         R"("encoding":"utf8","status":3},"text":{"compress":"raw","format":"plain","text":"second","encoding":"utf8","status":3}}})"},
        {"null lists and maps read as absent", R"({"data":null,"param":null,"sess":null})",
         R"({"headers":{},"parameters":{"nlp":{}},"payload":{}})"},
    };
    for (const auto& c : cases) {
        auto r = ParseReplayRequest("s", c.logged, "");
        // ASSERT stops at the first broken case, so the failing case's name and error appear
        // before the comparison.
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().text();
        EXPECT_EQ(json::toJson(r->config), c.configFragment) << c.what;
    }
}

// The configuration value holds escaped JSON inside a string. The key is still found by scanning
// the raw text for \"api_key\", and the absent api_secret stays "".
TEST(ReplayMapping, KeyAndSecretComeFromEscapedConfigurationText) {
    auto r = ParseReplayRequest("abc", R"({"sess":{"app_id":"app"}})",
                                R"({"zelq":"{\"api_key\":\"the-key\",\"other\":1}"})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->title, "复现: abc");
    EXPECT_EQ(r->systemConfig.appID, "app");
    EXPECT_EQ(r->systemConfig.apiKey, "the-key");
    EXPECT_EQ(r->systemConfig.apiSecret, "");
}

// A request that is not JSON fails, and so does one whose data, sess or service_id has the wrong
// JSON type. The error text starts with a fixed prefix followed by a decoder message that names
// the field, and the error keeps a cause.
TEST(ReplayMapping, ALoggedRequestOfTheWrongShapeFails) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "解析 Msg.request 失败: "},
        {R"({"data":"text"})", "解析 Msg.request 失败: json: cannot unmarshal string into field LoggedRequest.data"},
        {R"({"sess":[1]})", "解析 Msg.request 失败: json: cannot unmarshal array into field LoggedRequest.sess"},
        {R"({"data":[{"service_id":5}]})",
         "解析 Msg.request 失败: json: cannot unmarshal number 5 into field LoggedItem.service_id"},
    };
    for (const auto& [logged, prefix] : cases) {
        auto r = ParseReplayRequest("s", logged, "");
        ASSERT_FALSE(r.ok()) << logged;
        // Only a prefix is compared, so any text after it is free to vary.
        EXPECT_TRUE(r.error().text().starts_with(prefix)) << r.error().text();
        ASSERT_NE(r.error().cause(), nullptr);
    }
}

}  // namespace
