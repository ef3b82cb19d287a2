// Downloading an executable: what lands in the temporary file, how progress
// is reported with and without an announced size, that a download that
// fails, stalls or is cancelled leaves no file behind, and that a slow one
// is left to finish.
#include "update/download.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "release_server.hpp"
#include "support/gate.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace torvane;
using namespace releasetest;
using testsupport::Gate;
using testsupport::listDir;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

// Bytes that change with position: i*131 repeats every 256 bytes and the i/977 term shifts that
// cycle, e.g. i=1000 gives (131000+1)&0xff = 185, so a piece written twice or at the wrong offset
// changes the file.
std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return out;
}

struct Step {
    std::int64_t total, downloaded;
    bool operator==(const Step&) const = default;
};

class Download : public ::testing::Test {
protected:
    TempDir tmp;
    // Points the download's temporary file into this test's own directory; declared after tmp, so
    // it is restored before the directory is removed.
    ScopedEnv env{{"TMPDIR", tmp.path()}};
    std::vector<Step> steps;
    // Keeps each (total, downloaded) report in order, for a comparison of the whole sequence.
    DownloadProgressCallback record = [this](std::int64_t t, std::int64_t d) { steps.push_back({t, d}); };
};

}  // namespace

TEST_F(Download, WritesHashesAndReportsEveryPiece) {
    const std::string bytes = pattern(100000);
    // The same body is served twice: once with its length announced, once chunked with none.
    for (bool chunked : {false, true}) {
        steps.clear();
        Server server([&](const ReceivedRequest&, int) { return Reply{.body = bytes, .chunked = chunked}; });
        auto got = DownloadWithProgress(CallContext(), server.url("/torvanetool"), "", record);
        ASSERT_TRUE(got.ok()) << got.error().text();

        EXPECT_EQ(parentDirectory(got->path), tmp.path());
        // rfind at position 0 is a starts-with check on the file name prefix.
        EXPECT_TRUE(got->path.rfind(tmp.path() + "/torvanetool-update-", 0) == 0) << got->path;
        // Owner read and write only.
        EXPECT_EQ(testsupport::modeOf(got->path), 0600);
        EXPECT_EQ(testsupport::readFile(got->path), bytes);
        EXPECT_EQ(got->sha256, crypto::sha256(bytes));
        // Pieces of 32 KiB whatever the network delivered, the last one
        // shorter; the total is the announced length, or -1 without one.
        const std::int64_t total = chunked ? -1 : 100000;
        // 100000 bytes make three full 32768-byte pieces (98304 in all) and a last one of 1696,
        // hence four reports.
        EXPECT_EQ(steps, (std::vector<Step>{{total, 32768}, {total, 65536}, {total, 98304}, {total, 100000}}))
            << "chunked " << chunked;
    }
}

TEST_F(Download, AnEmptyBodyGivesAnEmptyFile) {
    Server server([&](const ReceivedRequest&, int) { return Reply{}; });
    auto got = DownloadWithProgress(CallContext(), server.url("/empty"), "", record);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(testsupport::readFile(got->path), "");
    EXPECT_EQ(crypto::hexEncode(got->sha256), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // No bytes arrive, so the callback is never called, not even once with zero.
    EXPECT_TRUE(steps.empty());
}

TEST_F(Download, FollowsRedirectsToAnotherHostWithoutTheToken) {
    const std::string bytes = pattern(5000);
    Server storage([&](const ReceivedRequest&, int) { return Reply{.body = bytes}; });
    // The storage address uses the host name "localhost", so this redirect crosses to a different
    // host.
    Server server([&](const ReceivedRequest&, int) { return redirect(storage.url("/blob", "localhost")); });
    auto got = DownloadWithProgress(CallContext(), server.url("/torvanetool"), "secret-token", record);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(testsupport::readFile(got->path), bytes);
    // The first request carries the token as "token <value>"; the second, on the other host, must
    // carry none.
    EXPECT_EQ(server.requests().at(0).header("authorization"), "token secret-token");
    EXPECT_FALSE(storage.requests().at(0).has("authorization"));
}

TEST_F(Download, FailuresLeaveNoFileBehind) {
    const std::string bytes = pattern(200000);
    struct Case {
        const char* what;
        Reply reply;
        std::string error;  // whole text, or empty when the transport's own
    } cases[] = {
        {"404", notFound(), "unexpected status: 404 Not Found"},
        {"204", Reply{.status = 204}, "unexpected status: 204 No Content"},
        {"the connection closes halfway", Reply{.body = bytes, .cutAfter = 70000}, ""},
        {"a chunked answer ends early", Reply{.body = bytes, .chunked = true, .cutAfter = 70000}, ""},
    };
    for (const auto& c : cases) {
        Server server([&](const ReceivedRequest&, int) { return c.reply; });
        auto got = DownloadWithProgress(CallContext(), server.url("/torvanetool"), "", record);
        ASSERT_FALSE(got.ok()) << c.what;
        // Transport errors vary in wording, so for them only the failure itself and the cleanup
        // are checked.
        if (!c.error.empty()) {
            EXPECT_EQ(got.error().text(), c.error) << c.what;
        }
        // TMPDIR is this directory, so an empty listing means the partial temporary file was
        // removed.
        EXPECT_TRUE(listDir(tmp.path()).empty()) << c.what;
    }
}

TEST_F(Download, CancellingStopsTheTransferAndRemovesTheFile) {
    const std::string bytes = pattern(300000);
    std::atomic<bool> cancelled{false};
    std::atomic<bool> serverMayGoOn{false};
    Server server([&](const ReceivedRequest&, int) {
        // Sends the first 100000 bytes, then holds for at most 200 × 25 ms = 5 s unless the test
        // lets it go on.
        return Reply{.body = bytes, .pauseAfter = 100000, .paused = [&] {
                         for (int i = 0; i < 200 && !serverMayGoOn; ++i) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(25));
                         }
                     }};
    });
    auto progress = [&](std::int64_t, std::int64_t downloaded) {
        // Reached at the second 32 KiB report, while the server is still holding back the rest, so
        // the cancellation lands mid-transfer.
        if (downloaded >= 65536) cancelled = true;
    };
    auto got = DownloadWithProgress(CallContext::cancellable(&cancelled), server.url("/torvanetool"), "", progress);
    // Ends the server's pause at once instead of at its 5 s bound.
    serverMayGoOn = true;
    ASSERT_FALSE(got.ok());
    // The error names the method and the quoted URL, then the reason.
    EXPECT_EQ(got.error().text(), "GET \"" + server.url("/torvanetool") + "\": context canceled");
    EXPECT_TRUE(listDir(tmp.path()).empty());
}

TEST_F(Download, SilenceEndsItAndRemovesTheFile) {
    using namespace std::chrono_literals;
    const std::string bytes = pattern(300000);
    struct Case {
        const char* what;
        // The server's answer, held at `gate` until the download has ended.
        std::function<Reply(Gate& gate)> answer;
    } cases[] = {
        {"the body stops partway",
         [&](Gate& gate) { return Reply{.body = bytes, .pauseAfter = 100000, .paused = [&gate] { gate.wait(20s); }}; }},
        {"no answer comes at all",
         [&](Gate& gate) {
             gate.wait(20s);
             return Reply{.body = bytes};
         }},
    };
    for (const auto& c : cases) {
        // Shared with the server's thread, which still waits at it when the
        // download has already ended.
        auto gate = std::make_shared<Gate>();
        Server server([&, gate](const ReceivedRequest&, int) { return c.answer(*gate); });
        // The last argument is the stall limit: 300 ms without data ends the download.
        auto got = DownloadWithProgress(CallContext(), server.url("/torvanetool"), "", record, 300ms);
        // Opened only after the download has returned, so the silence lasted the whole limit; this
        // frees the server thread long before its 20 s bound.
        gate->open();
        ASSERT_FALSE(got.ok()) << c.what;
        // The limit is named as set, 300 ms as "300ms".
        EXPECT_EQ(got.error().text(), "download stalled: no data for 300ms") << c.what;
        EXPECT_TRUE(listDir(tmp.path()).empty()) << c.what;
    }
}

TEST_F(Download, ASlowDownloadThatKeepsComingIsNotCut) {
    using namespace std::chrono_literals;
    // About 2 s in all, at 150 ms between pieces: far longer than the stall
    // limit, with no silence as long as it.
    const std::string bytes = pattern(26000);
    Server server(
        [&](const ReceivedRequest&, int) { return Reply{.body = bytes, .trickleEvery = 150ms, .trickleBytes = 2000}; });
    // Thirteen pieces of 2000 bytes 150 ms apart; each gap is a quarter of the 600 ms limit, so
    // the limit measures silence, not the whole transfer.
    auto got = DownloadWithProgress(CallContext(), server.url("/torvanetool"), "", record, 600ms);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(testsupport::readFile(got->path), bytes);
}

TEST(DownloadStallText, NamesTheLimitAsItWasSet) {
    using std::chrono::milliseconds;
    // Whole seconds are written in s; anything else stays in ms, as 1500 shows.
    EXPECT_EQ(durationText(milliseconds(30000)), "30s");
    EXPECT_EQ(durationText(milliseconds(300)), "300ms");
    EXPECT_EQ(durationText(milliseconds(1500)), "1500ms");
}

TEST(DownloadPlace, AMissingTemporaryDirectoryIsReported) {
    ScopedEnv env{{"TMPDIR", "/nonexistent-torvane-dir"}};
    Server server([&](const ReceivedRequest&, int) { return Reply{.body = "x"}; });
    // No progress callback is passed; the failure comes from the directory alone.
    auto got = DownloadWithProgress(CallContext(), server.url("/torvanetool"), "", {});
    ASSERT_FALSE(got.ok());
    // The error names the template path with its XXXXXX still unfilled, as no file could be made.
    EXPECT_EQ(got.error().text(), "open /nonexistent-torvane-dir/torvanetool-update-XXXXXX: no such file or directory");
}
