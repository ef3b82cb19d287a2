// The bound on app.log: a run that logs past the limit keeps the newest half
// of the file, whole lines only, under a line that marks the cut; a single
// line too long to keep whole is cut.
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

using namespace torvane;
using testsupport::readFile;
using testsupport::TempDir;

namespace {

std::uint64_t sizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// "line 000123 " and filler, so every line can be told from the others.
std::string numbered(int n, std::size_t filler) {
    char head[32];
    std::snprintf(head, sizeof head, "line %06d ", n);
    return head + std::string(filler, 'x');
}

}  // namespace

TEST(LogBound, PastTheLimitTheFileKeepsItsNewestHalfWithAMark) {
    TempDir dir;
    const std::string path = dir / "app.log";
    ASSERT_TRUE(openLogFile(path).ok());

    // 72 MiB of lines of about 1 KiB, the file's size watched after each.
    const std::uint64_t written = 72ull << 20;
    const int lines = static_cast<int>(written / 1024);
    std::uint64_t largest = 0;
    for (int i = 0; i < lines; ++i) {
        logLine(numbered(i, 1000));
        largest = std::max(largest, sizeOf(path));
    }
    EXPECT_LT(largest, kLogFileLimit);

    const std::string text = *readFile(path);
    EXPECT_EQ(text.size(), sizeOf(path));
    // Between half the limit and the limit: the newest half and what came
    // after the last cut.
    EXPECT_GT(text.size(), kLogFileLimit / 2);

    // The first line marks the cut; every line after it is whole, and they
    // run on without a gap to the last one written.
    const std::size_t firstEnd = text.find('\n');
    const std::string marker = text.substr(0, firstEnd);
    EXPECT_TRUE(std::regex_match(
        marker, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[Log\] app\.log 超过 64 MiB，已删去较早的 \d+ 字节)")))
        << marker;
    // "YYYY/MM/DD hh:mm:ss " then the numbered line.
    const std::size_t stamp = 20;
    const std::string filler(1000, 'x');
    int expected = -1;
    std::size_t at = firstEnd + 1;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the file ends inside a line";
        const std::string_view one(text.data() + at, end - at);
        ASSERT_EQ(one.size(), stamp + 12 + filler.size()) << one.substr(0, 80);
        ASSERT_EQ(one.substr(stamp, 5), "line ") << one.substr(0, 80);
        ASSERT_EQ(one.substr(stamp + 12), filler);
        const int n = std::stoi(std::string(one.substr(stamp + 5, 6)));
        if (expected >= 0) ASSERT_EQ(n, expected);
        expected = n + 1;
        at = end + 1;
    }
    EXPECT_EQ(expected, lines);
}

TEST(LogBound, ALineLongerThanAQuarterOfTheLimitIsCut) {
    TempDir dir;
    const std::string path = dir / "app.log";
    ASSERT_TRUE(openLogFile(path, 1 << 20).ok());
    logLine("before");
    logLine(std::string(2 << 20, 'y'));
    logLine("after");
    const std::string text = *readFile(path);
    EXPECT_LT(text.size(), (1u << 20) / 4 + 100);
    EXPECT_NE(text.find(" … (" + std::to_string((2 << 20) + 20) + " 字节)\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with(" after\n")) << text.substr(text.size() - 40);
}

TEST(LogBound, LinesOfAnySizeKeepASmallLimit) {
    TempDir dir;
    const std::string path = dir / "app.log";
    const std::uint64_t limit = 64 << 10;
    ASSERT_TRUE(openLogFile(path, limit).ok());
    // Lengths from empty to twice the limit, in an order without pattern.
    std::uint64_t seed = 12345;
    std::string last;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const std::size_t length = (seed >> 33) % (i % 50 == 0 ? 2 * limit : 3000);
        last = numbered(i, length);
        logLine(last);
        ASSERT_LE(sizeOf(path), limit) << "after line " << i;
    }
    const std::string text = *readFile(path);
    // The first line, after its time, marks the last cut.
    EXPECT_EQ(text.find(" [Log] app.log 超过 65536 字节，已删去较早的 "), 19u);
    EXPECT_TRUE(text.ends_with(" " + last + "\n"));
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
}
