// Version texts and their comparison: people write release tags and
// manifests, so the comparison must read what they write the way they mean
// it (numerically, with or without a "v", ignoring suffixes).
#include "update/version.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace torvane;

TEST(Versions, NormalizeDropsOneLowerThenOneUpperV) {
    struct Case {
        const char* text;
        const char* normalized;
    } cases[] = {
        {"1.2.0", "1.2.0"},
        {"v1.2.0", "1.2.0"},
        {"V1.2.0", "1.2.0"},
        {"vV1.2.0", "1.2.0"},
        {"Vv1.2.0", "v1.2.0"},
        {"vv1.2.0", "v1.2.0"},
        {"  v 1.2.0 \n", "1.2.0"},
        {"", ""},
        {"v", ""},
        {"\u3000v2.3\u3000", "2.3"},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizeVersion(c.text), c.normalized) << '"' << c.text << '"';
}

TEST(Versions, PiecesReadTheirLeadingDigits) {
    struct Case {
        const char* piece;
        std::int64_t value;
    } cases[] = {
        {"12", 12},
        {"3-beta", 3},
        {"x", 0},
        {"", 0},
        {"007", 7},
        {"9223372036854775807", 9223372036854775807},
        // One more than the largest signed 64-bit number: unreadable, so 0.
        {"9223372036854775808", 0},
        {"99999999999999999999999", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parseSemVerPart(c.piece), c.value) << c.piece;

    using Parts = std::array<std::int64_t, 3>;
    EXPECT_EQ(splitSemVer("v2.3"), (Parts{2, 3, 0}));
    EXPECT_EQ(splitSemVer("1.2.3.9"), (Parts{1, 2, 3}));
    EXPECT_EQ(splitSemVer(""), (Parts{0, 0, 0}));
    EXPECT_EQ(splitSemVer("1..4"), (Parts{1, 0, 4}));
}

TEST(Versions, CompareIsNumericOnMajorMinorPatch) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"2.2.12", "2.2.9", 1},                                                         // numeric, not textual
        {"2.2.9", "2.2.12", -1},   {"v2.3", "2.3.0", 0},   {"1.2.3-beta", "1.2.3", 0},  // the suffix is dropped
        {"1.2.3.9", "1.2.3", 0},                                                        // a fourth piece is ignored
        {"1.x", "1.0", 0},         {"2.3.0", "2.2.12", 1}, {"10.0.0", "9.99.99", 1},   {"0.0.1", "", 1}, {"", "", 0},
        {"V2.2.12", "v2.2.12", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(CompareSemVer(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

TEST(Versions, FullVersionNamesTheBuildsPlatform) {
    EXPECT_EQ(platformKey(), "linux-amd64");
    EXPECT_EQ(GetFullVersion(), "TorvaneTool v2.2.12 (linux-amd64)");
}
