/*
 * Tests the SVG export of the decision graph against a FakeShell whose save dialog is scripted.
 * Before any dialog opens, saveDecisionGraphSvg checks the context and the Base64 content. It then
 * offers a cleaned default name under a single SVG filter. Finally it writes the decoded bytes to
 * the chosen path, adding ".svg" when that suffix is missing. A blank answer counts as a cancel:
 * it yields an empty path and writes nothing. Dialog and open errors come back as the result's
 * error, and TempDir gives each writing test its own folder, removed afterwards.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/crypto.hpp"
#include "graph/svg_export.hpp"

using namespace torvane;
using torvane::graph::ensureSVGExtension;
using torvane::graph::saveDecisionGraphSvg;

namespace {

// A shell whose save dialog answers with a chosen path, a cancel (the empty
// text) or an error, and remembers what it was asked.
class FakeShell : public Shell {
public:
    // Defaults to the empty text, which the export reads as a cancel, so a fresh FakeShell
    // cancels; tests set a path or an Error here to script the dialog.
    Result<std::string> answer = std::string();
    // Counts chooseSaveFile calls, so a test can prove that validation failures never reach the
    // dialog.
    int dialogs = 0;
    // Keeps the options of the last call, for checks on the offered name, title and filter.
    SaveFileOptions asked;

    std::string kind() const override { return "desktop"; }
    Result<std::vector<ScreenInfo>> screens() override { return std::vector<ScreenInfo>{}; }
    void setWindowSize(int, int) override {}
    void centreWindow() override {}
    void showWindow() override {}
    Result<std::string> chooseDirectory(const std::string&) override { return std::string(); }
    // Records the request and hands back answer as it stands, an Error included, so the export
    // sees exactly what a test scripted.
    Result<std::string> chooseSaveFile(const SaveFileOptions& options) override {
        ++dialogs;
        asked = options;
        return answer;
    }
    void emitEvent(std::string_view, std::string) override {}
};

// Owns a unique folder under the system temp directory and deletes it with all its contents on
// destruction.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "graph-svg-XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX in place, which is why it is given the string's own
        // writable buffer.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // Joins with '/' and returns a plain string, so dir / "" yields the folder path with a
    // trailing slash.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Reads in binary mode so the bytes can be compared exactly with kSvg.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Holds non-ASCII text, so a round trip also proves that UTF-8 bytes survive Base64 and the write
// unchanged.
const std::string kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg"><text>决策</text></svg>)";

}  // namespace

// ".svg" is matched case-insensitively and only at the very end; any other ending gets ".svg"
// appended to the whole path ("graph.png" becomes "graph.png.svg"); a folder named like "my.svg/"
// does not count; "" becomes ".svg".
TEST(SvgExport, EnsureSvgExtension) {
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

// A null context is reported even when the content is also empty; decoder error texts are taken
// from crypto::base64Decode itself, so the test follows its wording.
TEST(SvgExport, RefusesBeforeAskingWhereToSave) {
    FakeShell shell;
    struct Case {
        const char* name;
        Shell* ctx;
        std::string content;
        std::string error;
    };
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
    // One shell is shared by every row, so zero here proves that no refusal opened the dialog.
    EXPECT_EQ(shell.dialogs, 0);
}

// The default name is trimmed (a lone non-breaking space counts as blank); a blank name falls back
// to "decision-graph.svg"; the extension is then ensured.
TEST(SvgExport, OffersTheNameInASvgDialog) {
    struct Case {
        const char* defaultName;
        const char* offered;
    };
    const Case cases[] = {
        {"decision-graph-20250101-120000.svg", "decision-graph-20250101-120000.svg"},
        {"", "decision-graph.svg"},
        {"  \t ", "decision-graph.svg"},
        {"\xC2\xA0", "decision-graph.svg"},
        {" chart ", "chart.svg"},
        {"graph.png", "graph.png.svg"},
    };
    for (const auto& c : cases) {
        // The default answer cancels, so the export returns ok with an empty path after exactly
        // one dialog.
        FakeShell shell;  // cancels
        auto r = saveDecisionGraphSvg(&shell, c.defaultName, crypto::base64Encode(kSvg));
        ASSERT_TRUE(r.ok()) << c.defaultName;
        EXPECT_EQ(*r, "");
        ASSERT_EQ(shell.dialogs, 1);
        EXPECT_EQ(shell.asked.defaultFilename, c.offered) << c.defaultName;
        EXPECT_EQ(shell.asked.title, "保存决策图");
        ASSERT_EQ(shell.asked.filters.size(), 1u);
        EXPECT_EQ(shell.asked.filters[0].displayName, "SVG Image (*.svg)");
        EXPECT_EQ(shell.asked.filters[0].pattern, "*.svg");
        EXPECT_FALSE(shell.asked.showHiddenFiles);
        EXPECT_TRUE(shell.asked.canCreateDirectories);
    }
}

TEST(SvgExport, WritesTheChosenFile) {
    TempDir dir;
    // The umask is fixed at 022 so the expected 0644 mode does not depend on the environment; it
    // is restored at the end.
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
        shell.answer = c.chosen;
        // Content with surrounding white space is still accepted.
        auto r = saveDecisionGraphSvg(&shell, "graph.svg", "\n " + crypto::base64Encode(kSvg) + " \n");
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
        EXPECT_EQ(*r, c.written) << c.name;
        EXPECT_EQ(readFile(c.written), kSvg) << c.name;
        struct stat st {};
        ASSERT_EQ(::stat(c.written.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << c.name;
    }
    // The chosen bare name "c" was never created; only "c.svg" was written.
    EXPECT_FALSE(std::filesystem::exists(dir / "c"));
    ::umask(oldMask);
}

// The 4096-byte file is longer than kSvg, so an exact match proves the old file was truncated and
// left no tail.
TEST(SvgExport, ReplacesAnExistingFileWhole) {
    TempDir dir;
    const std::string path = dir / "graph.svg";
    { std::ofstream(path) << std::string(4096, 'x'); }
    FakeShell shell;
    shell.answer = path;
    auto r = saveDecisionGraphSvg(&shell, "graph.svg", crypto::base64Encode(kSvg));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(readFile(path), kSvg);
}

TEST(SvgExport, CancelWritesNothing) {
    TempDir dir;
    // Blank-only answers are cancels too, which the still-empty folder confirms.
    for (const char* answer : {"", "   ", "\n"}) {
        FakeShell shell;
        shell.answer = std::string(answer);
        auto r = saveDecisionGraphSvg(&shell, "graph.svg", crypto::base64Encode(kSvg));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir / ""));
}

// A dialog Error is passed through verbatim; a path in a missing folder fails at open, since no
// folders are created.
TEST(SvgExport, DialogAndWriteFailuresAreReturned) {
    FakeShell browser;
    browser.answer = Error("save dialog is not available in browser mode");
    auto r = saveDecisionGraphSvg(&browser, "graph.svg", crypto::base64Encode(kSvg));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "save dialog is not available in browser mode");

    TempDir dir;
    FakeShell shell;
    shell.answer = dir / "missing/graph.svg";
    r = saveDecisionGraphSvg(&shell, "graph.svg", crypto::base64Encode(kSvg));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "open " + (dir / "missing/graph.svg") + ": no such file or directory");
}
