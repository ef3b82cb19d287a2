/*
 * Tests the small core helpers: chained error text, clock ids and timestamp formatting, hashing
 * and encoding, secret masking, and the process-wide registry of published secrets that the line
 * redactor consults. Each test works on its own, except for the TZ changes and the published
 * secrets, which are global. Those tests restore them before they return.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/result.hpp"
#include "core/secret_redaction.hpp"

using namespace torvane;

// A wrapped error's text is its own message, then ": ", then the cause's full text. any() walks
// the whole cause chain, so it finds the inner message here.
TEST(Errors, WrappedCauseTextFollowsColon) {
    Error cause("connection refused");
    Error err("请求失败", cause);
    EXPECT_EQ(err.text(), "请求失败: connection refused");
    ASSERT_NE(err.cause(), nullptr);
    EXPECT_TRUE(err.any([](const Error& e) { return e.message() == "connection refused"; }));
    Result<int> r = Error("boom");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "boom");
}

// Two ids taken back to back must be 19 decimal digits long and must compare as strictly
// increasing numbers, even when they are taken within the same instant.
TEST(Clock, IdsAreDecimalAndDistinct) {
    auto a = clockId();
    auto b = clockId();
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9]{19}")));
    EXPECT_LT(std::stoll(a), std::stoll(b));
}

TEST(Clock, Rfc3339NanoForms) {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    using namespace std::chrono;
    // The 120000000 ns fraction is printed with its trailing zeros dropped, giving ".12". A time
    // on a whole second has no fraction at all. The zone offset comes from TZ, which gives
    // "+08:00" or "Z".
    system_clock::time_point t{seconds(1700000000) + nanoseconds(120000000)};
    EXPECT_EQ(rfc3339Nano(t), "2023-11-15T06:13:20.12+08:00");
    EXPECT_EQ(rfc3339Nano(system_clock::time_point{seconds(1700000000)}), "2023-11-15T06:13:20+08:00");
    EXPECT_EQ(logTimestamp(t), "2023/11/15 06:13:20");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(rfc3339Nano(t), "2023-11-14T22:13:20.12Z");
    unsetenv("TZ");
    tzset();
}

TEST(Crypto, KnownAnswers) {
    EXPECT_EQ(crypto::hexEncode(crypto::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231 test case 2.
    EXPECT_EQ(crypto::hexEncode(crypto::hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(crypto::base64Encode("hello?"), "aGVsbG8/");
    EXPECT_EQ(crypto::base64Encode(""), "");
    EXPECT_EQ(*crypto::base64Decode("aGk="), "hi");
    // The four rejects are: missing padding, padding before data, a character outside the
    // alphabet, and more data after padding.
    for (const char* bad : {"aGk", "a=Gk", "aG!k", "aGk=aGk="}) {
        EXPECT_FALSE(crypto::base64Decode(bad).ok()) << bad;
    }
    // 43 characters drawn from the URL-safe alphabet. A second call must differ, which is a coarse
    // check that the output is random.
    auto token = crypto::randomToken(43);
    EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}")));
    EXPECT_NE(token, crypto::randomToken(43));
    auto uuid = crypto::uuidV4();
    EXPECT_TRUE(
        std::regex_match(uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << uuid;
    EXPECT_NE(uuid, crypto::uuidV4());
}

TEST(Log, MaskKeepsOnlyEnds) {
    // A 16-character value keeps its first and last four characters. A short value is replaced
    // entirely, so none of it leaks.
    EXPECT_EQ(maskSecret("abcdefghijklmnop"), "abcd****mnop");
    EXPECT_EQ(maskSecret("short"), "****");
}

TEST(SecretRedaction, PublishedValuesAreMaskedWholeInEveryLine) {
    int owner = 0, other = 0;
    EXPECT_EQ(redactSecrets("nothing published: abc-secret"), "nothing published: abc-secret");
    // Secrets are published per owner pointer. The empty string and the short "abc" are accepted
    // but are never masked, as the cases below show. The longer value is masked whole, not as
    // "abc-secret" followed by a leftover tail.
    publishSecrets(&owner, {"abc-secret", "abc-secret-longer", "abc", ""});
    publishSecrets(&other, {"tok3n"});
    struct Case {
        const char* line;
        const char* want;
    } cases[] = {
        {"a=abc-secret&b=abc-secret", "a=****&b=****"},
        {"the longer one whole: abc-secret-longer!", "the longer one whole: ****!"},
        {"short values stay: abc", "short values stay: abc"},
        {"tok3n from another owner", "**** from another owner"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redactSecrets(c.line), c.want) << c.line;

    // Publishing again under the same owner replaces that owner's set instead of adding to it.
    // withdrawSecrets then removes each owner's set, which leaves the global registry empty for
    // other tests.
    publishSecrets(&owner, {"new-value"});
    EXPECT_EQ(redactSecrets("abc-secret new-value"), "abc-secret ****") << "a new set replaces the old one";
    withdrawSecrets(&owner);
    withdrawSecrets(&other);
    EXPECT_EQ(redactSecrets("new-value tok3n"), "new-value tok3n");
}
