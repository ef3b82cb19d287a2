/*
 * Tests the reading of HTTP dates and the description of a refused websocket handshake.
 * describeRefusal keeps the status, a byte-bounded body and the server's Date header.
 * refusalDetailsJson turns that, together with the local time, into JSON holding the status, the
 * date and the clock skew. parseHttpDate accepts the three date forms HTTP allows and rejects
 * everything else.
 */
#include "services/websocket/handshake_refusal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "core/json.hpp"

using namespace torvane;
using namespace std::chrono;

namespace {

// Turns seconds since the epoch into a system_clock time point, so expected dates can be written
// as plain numbers.
system_clock::time_point at(int64_t secondsSinceEpoch) { return system_clock::time_point(seconds(secondsSinceEpoch)); }

}  // namespace

TEST(HandshakeRefusal, HttpDatesInEveryFormAServerMaySend) {
    // 1994-11-06 08:49:37 UTC, the example the HTTP standard gives.
    const auto example = at(784111777);
    struct Case {
        const char* text;
        std::optional<system_clock::time_point> when;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", example},
        {"Sunday, 06-Nov-94 08:49:37 GMT", example},
        {"Sun Nov  6 08:49:37 1994", example},
        {"Tue, 15 Dec 2026 18:00:00 GMT", at(1797357600)},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 CET", std::nullopt},
        {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
    };
    // These are rejected: an empty string, free text, an unknown month, hour 25, a zone other than
    // GMT, and day 32.
    for (const auto& c : cases) EXPECT_EQ(parseHttpDate(c.text), c.when) << c.text;
}

TEST(HandshakeRefusal, DetailsKeepTheStatusABoundedBodyAndTheServersClock) {
    // A body over the limit is cut before a character that would not fit
    // whole: "é" is two bytes, starting at byte 1023.
    std::string body = std::string(1023, 'a') + "é" + "tail";
    // The third argument picks the version: 11 gives "HTTP/1.1", and 10 gives "HTTP/1.0" further
    // down. The body stops at 1023 bytes because the two-byte "é" would end past byte 1024.
    auto refusal = describeRefusal(403, "Forbidden", 11, body, "Tue, 15 Dec 2026 18:00:00 GMT");
    EXPECT_EQ(refusal.statusLine, "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(refusal.body, std::string(1023, 'a'));

    // Skew is the server date minus local now, in whole seconds. Local times 100 ms and 900 ms
    // past the server's second both give 0, an hour behind gives 3600, and ten minutes ahead gives
    // -600.
    struct Case {
        const char* name;
        system_clock::time_point now;
        std::optional<int64_t> skew;
    } cases[] = {
        {"in step, early in the second", at(1797357600) + milliseconds(100), 0},
        {"in step, late in the second", at(1797357600) + milliseconds(900), 0},
        {"local clock an hour behind", at(1797357600 - 3600) + milliseconds(300), 3600},
        {"local clock ten minutes ahead", at(1797357600 + 600) + milliseconds(300), -600},
    };
    for (const auto& c : cases) {
        auto details = json::parse(refusalDetailsJson(refusal, c.now));
        ASSERT_TRUE(details.ok()) << c.name;
        const auto& d = details->as_object();
        EXPECT_EQ(d.at("httpStatus").to_number<int>(), 403) << c.name;
        EXPECT_EQ(d.at("serverDate").as_string(), "Tue, 15 Dec 2026 18:00:00 GMT") << c.name;
        EXPECT_EQ(d.at("clockSkewSeconds").to_number<int64_t>(), *c.skew) << c.name;
    }

    // No date, or one that does not read: no skew is claimed.
    for (const char* date : {"", "soon"}) {
        // An empty reason leaves only the version and code in the status line. "soon" is still
        // reported as serverDate, but because it does not parse, no skew is given.
        auto details = json::parse(refusalDetailsJson(describeRefusal(401, "", 10, "", date), at(0)));
        ASSERT_TRUE(details.ok());
        EXPECT_EQ(details->as_object().at("httpStatusLine").as_string(), "HTTP/1.0 401");
        EXPECT_FALSE(details->as_object().contains("clockSkewSeconds")) << date;
        EXPECT_EQ(details->as_object().contains("serverDate"), *date != '\0') << date;
    }
}
