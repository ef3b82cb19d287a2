/*
 * Tests the signing of endpoint URLs: AssembleAuthUrlAt signs a host line, a date line and a
 * request line with an HMAC-SHA256 keyed by the secret, then appends authorization, date and host
 * as form-encoded query parameters. InspectSignedUrlAt returns each of those intermediate values
 * alongside the signed URL. The helper queryOf splits a signed URL back into its parameters, so
 * each case can rebuild the expected signature on its own with the crypto helpers and compare.
 * URLs that parseUrl rejects, and an empty key with an empty secret, come back unchanged.
 * parseUrl's split into parts, formEncode and formatAuthDate are also checked directly.
 */
#include "auth/auth_url.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "core/crypto.hpp"
#include "core/url.hpp"
#include "support/form_decode.hpp"

using namespace torvane;

namespace {

// 2026-12-13 22:40:05 UTC, a Sunday.
const auto kSigningTime = std::chrono::system_clock::time_point{std::chrono::seconds(1797201605)};

using testsupport::formDecode;

// Parameters of a signed URL: names keeps their order and any repeats, while values maps each name
// to its form-decoded value, so a repeated name keeps only its last value.
struct SignedQuery {
    std::vector<std::string> names;
    std::map<std::string, std::string> values;
};

// Expects signedUrl to start with url and "?", then splits the rest on "&" and each pair at its
// first "=".
SignedQuery queryOf(std::string_view signedUrl, std::string_view url) {
    SignedQuery q;
    // EXPECT_EQ does not abort, so on a wrong prefix the split below still runs on whatever
    // follows the first url.size() + 1 characters.
    EXPECT_EQ(signedUrl.substr(0, url.size() + 1), std::string(url) + "?");
    std::string_view rest = signedUrl.substr(url.size() + 1);
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto pair = rest.substr(0, amp);
        auto eq = pair.find('=');
        q.names.emplace_back(pair.substr(0, eq));
        q.values[std::string(pair.substr(0, eq))] = formDecode(pair.substr(eq + 1));
        // A find result of npos means this was the last pair, so rest becomes empty and the loop
        // ends.
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    }
    return q;
}

}  // namespace

// Pins the whole output byte for byte, including parameter order and the escaping of the base64
// padding and of the date's comma, spaces and colons.
TEST(AuthUrl, KnownAnswer) {
    // Reference computed by an independent implementation of the same steps.
    EXPECT_EQ(
        AssembleAuthUrlAt("GET", "ws://ws-api.example.com:8080/v2.1/nevo/ws", "key123", "secret456", kSigningTime),
        "ws://ws-api.example.com:8080/v2.1/nevo/ws?authorization="
        "YXBpX2tleT0ia2V5MTIzIiwgYWxnb3JpdGhtPSJobWFjLXNoYTI1NiIsIGhlYWRlcnM9Imhvc3QgZGF0ZSByZXF1ZXN0LWxpbmUiLCBz"
        "aWduYXR1cmU9IkdEYkt4Rzk0czRTdVNXWGphRWJhL2h2ZE5kRDNtN0h1cjh1K3pLMWFoOGs9Ig%3D%3D"
        "&date=Sun%2C+13+Dec+2026+22%3A40%3A05+UTC&host=ws-api.example.com%3A8080");
}

// Instead of fixed strings, each case rebuilds the signature from its expected host and request
// line, so what is checked is which text gets signed for a given URL.
TEST(AuthUrl, SignsHostDateAndRequestLine) {
    struct Case {
        const char* name;
        const char* url;
        const char* key;
        const char* secret;
        const char* host;         // the host line and parameter
        const char* requestLine;  // the third line signed
    } cases[] = {
        {"plain endpoint", "ws://ws-api.example.com/v2.1/nevo/ws", "k", "s", "ws-api.example.com",
         "GET /v2.1/nevo/ws HTTP/1.1"},
        {"port kept in host", "ws://ws-api.example.com:8080/v2.1/nevo/ws", "k", "s", "ws-api.example.com:8080",
         "GET /v2.1/nevo/ws HTTP/1.1"},
        {"no path gives two spaces", "wss://h.example.com", "k", "s", "h.example.com", "GET  HTTP/1.1"},
        {"escapes in path resolved", "ws://h/a%20b/%E4%BD%A0", "k", "s", "h", "GET /a b/你 HTTP/1.1"},
        {"empty key still signs", "ws://h/p", "", "secret", "h", "GET /p HTTP/1.1"},
        {"empty secret still signs", "ws://h/p", "key", "", "h", "GET /p HTTP/1.1"},
        {"IPv6 literal", "ws://[::1]:9/p", "k", "s", "[::1]:9", "GET /p HTTP/1.1"},
    };
    for (const auto& c : cases) {
        std::string signedUrl = AssembleAuthUrlAt("GET", c.url, c.key, c.secret, kSigningTime);
        SignedQuery q = queryOf(signedUrl, c.url);
        // The three parameters come in the same fixed order for every URL shape.
        EXPECT_EQ(q.names, (std::vector<std::string>{"authorization", "date", "host"})) << c.name;
        EXPECT_EQ(q.values["date"], "Sun, 13 Dec 2026 22:40:05 UTC") << c.name;
        EXPECT_EQ(q.values["host"], c.host) << c.name;

        // The signed text is three lines joined by "\n" with no trailing newline: host, date, then
        // the request line.
        std::string text = std::string("host: ") + c.host + "\ndate: Sun, 13 Dec 2026 22:40:05 UTC\n" + c.requestLine;
        // The signature is base64 of the raw HMAC bytes, keyed by the secret, even when the secret
        // is empty.
        std::string signature = crypto::base64Encode(crypto::hmacSha256(c.secret, text));
        // The authorization parameter is itself base64 of a header-style text carrying the key,
        // the algorithm, the signed header names and the signature.
        auto authorization = crypto::base64Decode(q.values["authorization"]);
        // ASSERT stops this test on a failed decode, since the dereference below needs a value.
        ASSERT_TRUE(authorization.ok()) << c.name;
        EXPECT_EQ(*authorization,
                  std::string("api_key=\"") + c.key +
                      "\", algorithm=\"hmac-sha256\", headers=\"host date request-line\", signature=\"" + signature +
                      "\"")
            << c.name;
        // A 32-byte SHA-256 MAC is always 44 base64 characters: ceil(32 / 3) = 11 groups of four,
        // the last ending in one "=".
        EXPECT_EQ(signature.size(), 44u);
    }
}

TEST(AuthUrl, Base64SpecialCharactersAreEscaped) {
    // Base64 of the authorization text has "+" and "/" where a key's "?" or
    // ">" lands on the last byte of a group of three; shifting such a key
    // through every alignment makes them appear. In the URL they, and the
    // padding "=", appear only escaped.
    std::map<std::string, bool> seen{{"%2B", false}, {"%2F", false}, {"%3D", false}};
    // Six pad lengths move the "?" and ">" bytes through each of the three positions in a base64
    // group twice.
    for (int pad = 0; pad < 6; ++pad) {
        std::string key = std::string(static_cast<std::size_t>(pad), 'k') + "?\?>>";
        std::string signedUrl = AssembleAuthUrlAt("GET", "ws://h/p", key, "s", kSigningTime);
        // 14 is the length of "authorization="; the value runs to the next "&".
        auto value = signedUrl.substr(signedUrl.find("authorization=") + 14);
        value = value.substr(0, value.find('&'));
        // Raw "+", "/" and "=" never appear in the encoded value.
        EXPECT_EQ(value.find_first_of("+/="), std::string::npos) << value;
        for (auto& [escape, found] : seen) found = found || value.find(escape) != std::string::npos;
    }
    for (const auto& [escape, found] : seen) EXPECT_TRUE(found) << escape;
}

TEST(AuthUrl, UnsignableUrlsComeBackUnchanged) {
    const char* unparsable[] = {
        "ws://h/%zz",      // invalid escape in the path
        "ws://h/abc%4",    // truncated escape
        "ws://h:80a/p",    // port that is not a number
        "ws://ho st/p",    // space in the host
        "ws://h%41/p",     // escaped ASCII in the host
        "ws://[::1/p",     // unclosed IPv6 literal
        ":nope",           // no scheme before the colon
        "ws://h/p\n",      // control character
        "ws://h/p#%zz",    // invalid escape in the fragment
        "ws://us er@h/p",  // invalid user info
        "1.2.3.4:80/p",    // colon in the first path segment
    };
    for (const char* url : unparsable) {
        // Confirming that parseUrl rejects each URL ties the unchanged result to the parse failure
        // and not to some other path.
        EXPECT_FALSE(parseUrl(url).ok()) << url;
        EXPECT_EQ(AssembleAuthUrlAt("GET", url, "k", "s", kSigningTime), url) << url;
    }
    // With both key and secret empty, even a parsable URL gets no parameters.
    EXPECT_EQ(AssembleAuthUrlAt("GET", "ws://h/p", "", "", kSigningTime), "ws://h/p");
    // The variant without an explicit time also returns an unparsable URL as it was given.
    EXPECT_EQ(AssembleAuthUrl("GET", "ws://h/%zz", "", ""), "ws://h/%zz");
}

TEST(AuthUrl, DateIsEnglishUtcWithTwoDigitFields) {
    using namespace std::chrono;
    // Sub-second parts are dropped: 999 ms past the signing time still prints the same second.
    EXPECT_EQ(formatAuthDate(kSigningTime + milliseconds(999)), "Sun, 13 Dec 2026 22:40:05 UTC");
    // A day of the month below ten is zero-padded, and midnight prints as 00:00:00.
    EXPECT_EQ(formatAuthDate(system_clock::time_point{seconds(1772323200)}), "Sun, 01 Mar 2026 00:00:00 UTC");
    EXPECT_EQ(formatAuthDate(system_clock::time_point{seconds(0)}), "Thu, 01 Jan 1970 00:00:00 UTC");
}

// The cases show that the scheme is lowercased while the host keeps its case, hostname drops IPv6
// brackets, user info and a bare ":" are handled, escapes stay raw in path and query, and a URL
// without a scheme is all path.
TEST(UrlParts, PartsOfEndpointUrls) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        const char* hostname;
        const char* port;
        const char* rawPath;
        const char* rawQuery;
    } cases[] = {
        {"WS://Host.example.com:8080/v2.1/nevo/ws?a=1", "ws", "Host.example.com:8080", "Host.example.com", "8080",
         "/v2.1/nevo/ws", "a=1"},
        {"wss://h", "wss", "h", "h", "", "", ""},
        {"ws://[::1]:9/p", "ws", "[::1]:9", "::1", "9", "/p", ""},
        {"ws://[::1]/p", "ws", "[::1]", "::1", "", "/p", ""},
        {"ws://user:pw@h:1/p", "ws", "h:1", "h", "1", "/p", ""},
        {"ws://h:/p", "ws", "h:", "h", "", "/p", ""},
        {"http://h/a%2Fb?x=%zz", "http", "h", "h", "", "/a%2Fb", "x=%zz"},
        {"example.com/ws", "", "", "", "", "example.com/ws", ""},
    };
    for (const auto& c : cases) {
        auto parts = parseUrl(c.url);
        // gtest evaluates the streamed message only on failure, so error() is read only when
        // parsing failed.
        ASSERT_TRUE(parts.ok()) << c.url << ": " << parts.error().text();
        EXPECT_EQ(parts->scheme, c.scheme) << c.url;
        EXPECT_EQ(parts->host, c.host) << c.url;
        EXPECT_EQ(parts->hostname(), c.hostname) << c.url;
        EXPECT_EQ(parts->port(), c.port) << c.url;
        EXPECT_EQ(parts->rawPath, c.rawPath) << c.url;
        EXPECT_EQ(parts->rawQuery, c.rawQuery) << c.url;
    }
    // User info is left out of host but still recorded.
    EXPECT_TRUE(parseUrl("ws://user:pw@h/p")->hasUserInfo);
    // A scheme without "//" puts the rest in opaque.
    EXPECT_EQ(parseUrl("mailto:someone")->opaque, "someone");
}

TEST(UrlParts, FormEncoding) {
    // Spaces become "+" and "+", "/", "=", ":" and "," are escaped, while letters, "-", "_", "."
    // and "~" stay.
    EXPECT_EQ(formEncode("a b+c/d=e:f,g-h_i.j~k"), "a+b%2Bc%2Fd%3De%3Af%2Cg-h_i.j~k");
    // A multi-byte UTF-8 character is escaped byte by byte in uppercase hex.
    EXPECT_EQ(formEncode("你"), "%E4%BD%A0");
}

TEST(InspectSignedUrl, ShowsTheSameSigningAsTheUrlItself) {
    const std::string url = "wss://ws-api.example.com:8080/v2.1/nevo/ws";
    auto seen = InspectSignedUrlAt("GET", url, "key-1", "secret-1", kSigningTime);
    // The inspected URL is exactly what AssembleAuthUrlAt gives for the same inputs and time.
    EXPECT_EQ(seen.url, AssembleAuthUrlAt("GET", url, "key-1", "secret-1", kSigningTime));
    EXPECT_EQ(seen.host, "ws-api.example.com:8080");
    EXPECT_EQ(seen.date, "Sun, 13 Dec 2026 22:40:05 UTC");
    EXPECT_EQ(seen.requestLine, "GET /v2.1/nevo/ws HTTP/1.1");
    EXPECT_EQ(seen.signedText,
              "host: ws-api.example.com:8080\ndate: Sun, 13 Dec 2026 22:40:05 UTC\nGET /v2.1/nevo/ws HTTP/1.1");
    const std::string signature = crypto::base64Encode(crypto::hmacSha256("secret-1", seen.signedText));
    EXPECT_EQ(seen.authorization,
              "api_key=\"key-1\", algorithm=\"hmac-sha256\", headers=\"host date request-line\", "
              "signature=\"" +
                  signature + "\"");
    auto q = queryOf(seen.url, url);
    // The query carries base64 of the inspected authorization text, not the text itself.
    EXPECT_EQ(q.values["authorization"], crypto::base64Encode(seen.authorization));
    EXPECT_EQ(q.values["date"], seen.date);
    // A signable URL is neither marked unsigned nor given an error.
    EXPECT_FALSE(seen.unsigned_);
    EXPECT_TRUE(seen.error.empty());
    // The secret is nowhere in the answer the page receives.
    EXPECT_EQ(json::toJson(seen).find("secret-1"), std::string::npos);
}

TEST(InspectSignedUrl, SaysWhyAUrlGoesUnsigned) {
    // With an empty key and secret the URL is marked unsigned, every intermediate field stays
    // empty, and in JSON the field is named "unsigned" and no error field appears.
    auto none = InspectSignedUrlAt("GET", "ws://h/p", "", "", kSigningTime);
    EXPECT_TRUE(none.unsigned_);
    EXPECT_EQ(none.url, "ws://h/p");
    EXPECT_EQ(
        json::toJson(none),
        R"({"host":"","date":"","requestLine":"","signedText":"","authorization":"","url":"ws://h/p","unsigned":true})");
    // An unparsable URL is not marked unsigned but carries an error instead, which tells the two
    // reasons for leaving a URL unsigned apart.
    auto broken = InspectSignedUrlAt("GET", "ws://h/%zz", "k", "s", kSigningTime);
    EXPECT_FALSE(broken.unsigned_);
    EXPECT_EQ(broken.url, "ws://h/%zz");
    EXPECT_FALSE(broken.error.empty());
}
