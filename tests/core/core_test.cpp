#include <gtest/gtest.h>

#include <regex>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/result.hpp"

using namespace torvane;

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
    for (const char* bad : {"aGk", "a=Gk", "aG!k", "aGk=aGk="}) {
        EXPECT_FALSE(crypto::base64Decode(bad).ok()) << bad;
    }
    auto token = crypto::randomToken(43);
    EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}")));
    EXPECT_NE(token, crypto::randomToken(43));
}

TEST(Log, MaskKeepsOnlyEnds) {
    EXPECT_EQ(maskSecret("abcdefghijklmnop"), "abcd****mnop");
    EXPECT_EQ(maskSecret("short"), "****");
}
