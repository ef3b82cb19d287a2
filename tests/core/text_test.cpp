// Trimming pasted and logged texts; comparing names without case.
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Text, TrimsAsciiAndUnicodeWhiteSpaceAtBothEnds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "abc"},
        {" \t\r\n\v\fabc \n", "abc"},
        {"\u3000abc\u3000", "abc"},  // ideographic space
        {"\u00a0a b\u00a0", "a b"},  // no-break space; inner spaces stay
        {"\u2002\u200a\u2028\u2029\u202f\u205f\u1680\u0085x", "x"},
        {"x\u200b", "x\u200b"},  // zero width space is no white space
        {"\u3000", ""},
        {"", ""},
        {"复现", "复现"},          // other three-byte characters stay
        {"\xE2\x80", "\xE2\x80"},  // a cut sequence is left alone
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(torvane::trimWhiteSpace(in), want) << in;
}

TEST(Text, ComparesAsciiLettersWithoutCase) {
    EXPECT_TRUE(torvane::equalsIgnoringAsciiCase(".SVG", ".svg"));
    EXPECT_TRUE(torvane::equalsIgnoringAsciiCase("", ""));
    EXPECT_FALSE(torvane::equalsIgnoringAsciiCase(".svgz", ".svg"));
    EXPECT_FALSE(torvane::equalsIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));  // only ASCII folds
}

}  // namespace

namespace {

TEST(Text, AFreeNameGetsTheFirstUnusedSuffix) {
    using torvane::freeName;
    EXPECT_EQ(freeName("开发", {}), "开发");
    EXPECT_EQ(freeName("开发", {"测试"}), "开发");
    EXPECT_EQ(freeName("开发", {"开发"}), "开发 (2)");
    EXPECT_EQ(freeName("开发", {"开发", "开发 (2)", "开发 (4)"}), "开发 (3)");
    EXPECT_EQ(freeName("", {""}), " (2)");
}

}  // namespace
