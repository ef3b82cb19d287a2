/*
 * Tests ensureSVGExtension and saveDecisionGraphSvg. The save path checks its input in a fixed
 * order: the shell context, then blank content, then Base64 decoding. Only after all three pass
 * does it open a save dialog with fixed options. The chosen path gets .svg added when needed, and
 * the file is replaced whole with mode 0644 under a 022 umask. A blank answer counts as a cancel
 * and writes nothing, while dialog and open failures come back as the error text.
 */
#include "app/features/graphs/svg_save.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/crypto.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

using namespace torvane;
using testsupport::FakeShell;
using testsupport::readFile;
using testsupport::TempDir;

namespace {

// Contains non-ASCII text, so the written bytes must match exactly after the Base64 round trip.
const std::string kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg"><text>决策</text></svg>)";

}  // namespace

// Only a case-insensitive .svg at the very end is kept. Anything else gets .svg appended, even
// after a dot, a slash or another extension, and an empty path becomes just ".svg".
TEST(SvgSave, EnsureSvgExtension) {
    struct Case {
        const char* path;
        const char* want;
    };
    const Case cases[] = {
        {"graph.svg", "graph.svg"},
        {"graph.SVG", "graph.SVG"},
        {"graph.Svg", "graph.Svg"},
        {"graph", "graph.svg"},
        {"graph.png", "graph.png.svg"},
        {"graph.", "graph..svg"},
        {"graph.svg.png", "graph.svg.png.svg"},
        {"my.dir/graph", "my.dir/graph.svg"},
        {"my.svg/graph", "my.svg/graph.svg"},
        {"/tmp/out/graph.svg", "/tmp/out/graph.svg"},
        {".svg", ".svg"},
        {"", ".svg"},
        {"dir/", "dir/.svg"},
        {"决策图", "决策图.svg"},
    };
    for (const auto& c : cases) EXPECT_EQ(ensureSVGExtension(c.path), c.want) << c.path;
}

TEST(SvgSave, RefusesBeforeAskingWhereToSave) {
    FakeShell shell;
    struct Case {
        const char* name;
        Shell* ctx;
        std::string content;
        std::string error;
    };
    // Context comes first: an empty content with no context still gets the context error. Decode
    // failures are compared with base64Decode's own message, so the test does not hard-code its
    // text.
    const Case cases[] = {
        {"no window context yet", nullptr, crypto::base64Encode(kSvg), "application context is not ready"},
        {"context is checked first", nullptr, "", "application context is not ready"},
        {"empty content", &shell, "", "svg content is empty"},
        {"white space only", &shell, " \t\r\n ", "svg content is empty"},
        {"not Base64", &shell, "PHN2Zz4", crypto::base64Decode("PHN2Zz4").error().text()},
        {"not Base64 characters", &shell, "PH*2Zz4=", crypto::base64Decode("PH*2Zz4=").error().text()},
        {"padding only", &shell, "====", crypto::base64Decode("====").error().text()},
    };
    for (const auto& c : cases) {
        auto r = saveDecisionGraphSvg(c.ctx, "graph.svg", c.content);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
    // Every refusal happens before a dialog is shown.
    EXPECT_EQ(shell.saveDialogs, 0);
}

TEST(SvgSave, OffersTheNameInASvgDialog) {
    struct Case {
        const char* defaultName;
        const char* offered;
    };
    // The default name is trimmed; when it is blank, or the two-byte value shown, it falls back to
    // decision-graph.svg, and otherwise it gets the same extension rule as the saved path.
    const Case cases[] = {
        {"decision-graph-20250101-120000.svg", "decision-graph-20250101-120000.svg"},
        {"", "decision-graph.svg"},
        {"  \t ", "decision-graph.svg"},
        {"\xC2\xA0", "decision-graph.svg"},
        {" chart ", "chart.svg"},
        {"graph.png", "graph.png.svg"},
    };
    for (const auto& c : cases) {
        // The default empty answer cancels, so each call returns an empty path after recording the
        // dialog options.
        FakeShell shell;  // cancels
        auto r = saveDecisionGraphSvg(&shell, c.defaultName, crypto::base64Encode(kSvg));
        ASSERT_TRUE(r.ok()) << c.defaultName;
        EXPECT_EQ(*r, "");
        ASSERT_EQ(shell.saveDialogs, 1);
        EXPECT_EQ(shell.saveAsked.defaultFilename, c.offered) << c.defaultName;
        EXPECT_EQ(shell.saveAsked.title, "保存决策图");
        ASSERT_EQ(shell.saveAsked.filters.size(), 1u);
        EXPECT_EQ(shell.saveAsked.filters[0].displayName, "SVG Image (*.svg)");
        EXPECT_EQ(shell.saveAsked.filters[0].pattern, "*.svg");
        EXPECT_FALSE(shell.saveAsked.showHiddenFiles);
        EXPECT_TRUE(shell.saveAsked.canCreateDirectories);
    }
}

TEST(SvgSave, WritesTheChosenFile) {
    TempDir dir;
    // A 022 umask makes 0644 the expected mode; the old mask is restored after the cases.
    mode_t oldMask = ::umask(022);
    struct Case {
        const char* name;
        std::string chosen;
        std::string written;
    };
    const Case cases[] = {
        {"with extension", dir / "a.svg", dir / "a.svg"},
        {"upper-case extension kept", dir / "b.SVG", dir / "b.SVG"},
        {"extension added", dir / "c", dir / "c.svg"},
        {"other extension kept and svg added", dir / "d.png", dir / "d.png.svg"},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        shell.saveAnswer = c.chosen;
        // Content with surrounding white space is still accepted.
        auto r = saveDecisionGraphSvg(&shell, "graph.svg", "\n " + crypto::base64Encode(kSvg) + " \n");
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
        EXPECT_EQ(*r, c.written) << c.name;
        EXPECT_EQ(readFile(c.written), kSvg) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(c.written.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << c.name;
    }
    // Only c.svg was written, never the bare name the dialog returned.
    EXPECT_FALSE(std::filesystem::exists(dir / "c"));
    ::umask(oldMask);
}

TEST(SvgSave, ReplacesAnExistingFileWhole) {
    TempDir dir;
    const std::string path = dir / "graph.svg";
    { std::ofstream(path) << std::string(4096, 'x'); }
    FakeShell shell;
    shell.saveAnswer = path;
    auto r = saveDecisionGraphSvg(&shell, "graph.svg", crypto::base64Encode(kSvg));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(readFile(path), kSvg);
}

TEST(SvgSave, CancelWritesNothing) {
    TempDir dir;
    // Answers that are blank after trimming count as a cancel: the call succeeds with an empty
    // path and writes nothing.
    for (const char* answer : {"", "   ", "\n"}) {
        FakeShell shell;
        shell.saveAnswer = std::string(answer);
        auto r = saveDecisionGraphSvg(&shell, "graph.svg", crypto::base64Encode(kSvg));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / ""));
}

TEST(SvgSave, DialogAndWriteFailuresAreReturned) {
    FakeShell browser;
    // A dialog failure is returned unchanged as the call's error.
    browser.saveAnswer = Error("save dialog is not available in browser mode");
    auto r = saveDecisionGraphSvg(&browser, "graph.svg", crypto::base64Encode(kSvg));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "save dialog is not available in browser mode");

    TempDir dir;
    FakeShell shell;
    shell.saveAnswer = dir / "missing/graph.svg";
    r = saveDecisionGraphSvg(&shell, "graph.svg", crypto::base64Encode(kSvg));
    ASSERT_FALSE(r.ok());
    // Opening a path whose folder does not exist fails, and the error names the open and the full
    // path.
    EXPECT_EQ(r.error().text(), "open " + (dir / "missing/graph.svg") + ": no such file or directory");
}
