// The release check against a loopback release server: the requests it
// makes, where the access token goes and where it must not, and every
// answer that must fail the check.
#include <gtest/gtest.h>

#include <chrono>

#include "release_site.hpp"
#include "update/release_candidate.hpp"
#include "update/release_fetch.hpp"

using namespace torvane;
using namespace releasetest;

namespace {

// Every check runs as version 2.2.12 on linux-amd64 against the site's fixed owner, repo and
// token, within 15 s unless the caller passes another context.
Result<ReleaseCheck> check(const ReleaseSite& site, const std::string& platform = "linux-amd64",
                           const CallContext& ctx = CallContext::withTimeout(std::chrono::seconds(15))) {
    return GetLatestReleaseCandidate(ctx, site.baseURL(), kOwner, kRepo, kToken, platform, "2.2.12");
}

// Gives a printable text for assertion messages even when the result succeeded.
std::string errorOf(const Result<ReleaseCheck>& r) { return r.ok() ? "(no error)" : r.error().text(); }

}  // namespace

TEST(ReleaseCheck, FindsTheNewerReleaseAndItsExecutable) {
    ReleaseSite site;
    auto got = check(site);
    ASSERT_TRUE(got.ok()) << errorOf(got);
    // 2.3.0 is newer than the running 2.2.12, so the release counts as an update.
    EXPECT_TRUE(got->info.available);
    EXPECT_EQ(got->info.version, "2.3.0");
    EXPECT_EQ(got->info.currentVersion, "2.2.12");
    EXPECT_EQ(got->info.releaseDate, "2026-12-01");
    EXPECT_EQ(got->info.notes, "Fixes and speed.");
    EXPECT_TRUE(got->info.hasAssetForCurrentPlatform);
    ASSERT_TRUE(got->candidate.has_value());
    // The executable's address comes from the manifest's entry for this platform, and its hash
    // must match the bytes the site serves.
    EXPECT_EQ(got->candidate->downloadURL, site.assetURL("torvanetool-linux-amd64"));
    EXPECT_EQ(got->candidate->sha256, site.executableSha256());
}

TEST(ReleaseCheck, TheTokenReachesTheServerButNeverAnotherHost) {
    ReleaseSite site;
    ASSERT_TRUE(check(site).ok());

    auto api = site.api().requests();
    // Exactly two API calls: the latest-release query and the manifest address on the server.
    ASSERT_EQ(api.size(), 2u);
    EXPECT_EQ(api[0].target, kLatestPath);
    EXPECT_EQ(api[0].header("authorization"), std::string("token ") + kToken);
    // The manifest's address is on the server itself, so it gets the token;
    // the server then sends the client to its file storage on another host.
    EXPECT_EQ(api[1].target, "/torvane/torvane-tools/releases/download/v2.3.0/manifest.json");
    EXPECT_EQ(api[1].header("authorization"), std::string("token ") + kToken);

    auto files = site.files().requests();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].target, "/storage/manifest.json");
    // The storage request went to "localhost", not the API's host, so it is cross-host and must
    // lack the token.
    EXPECT_EQ(files[0].header("host"), "localhost:" + std::to_string(site.files().port()));
    EXPECT_FALSE(files[0].has("authorization"));
}

TEST(ReleaseCheck, ARedirectWithinTheServerKeepsTheToken) {
    // The counterpart of the test above: the header is dropped because the
    // host changed, not because of the redirect itself.
    ReleaseSite site;
    auto latest = site.release();
    // latest is copied into the lambda; only the latest-release path is moved, with a 301, to
    // another path on the same base, and other targets get nullopt.
    site.intercept = [&, latest](const ReceivedRequest& r) -> std::optional<Reply> {
        if (r.target == kLatestPath) return redirect(site.baseURL() + "/moved/latest", 301);
        if (r.target == "/moved/latest") return jsonReply(latest);
        return std::nullopt;
    };
    ASSERT_TRUE(check(site).ok());
    auto api = site.api().requests();
    ASSERT_GE(api.size(), 2u);
    EXPECT_EQ(api[1].target, "/moved/latest");
    // Same origin after the redirect, so the token is sent again.
    EXPECT_EQ(api[1].header("authorization"), std::string("token ") + kToken);
}

TEST(ReleaseCheck, AnAssetAddressOnAnotherHostGetsNoToken) {
    // A release whose manifest address points away from the configured
    // server must not be able to collect the token.
    ReleaseSite site;
    auto release = site.release();
    const std::string onApi = site.assetURL("manifest.json");
    const std::string elsewhere = site.files().url("/storage/manifest.json", "localhost");
    // Swaps the manifest address inside the release JSON text for one on the file host, so the
    // client reaches that host by a direct link rather than a redirect.
    release.replace(release.find(onApi), onApi.size(), elsewhere);
    site.intercept = [&](const ReceivedRequest& r) -> std::optional<Reply> {
        if (r.target == kLatestPath) return jsonReply(release);
        return std::nullopt;
    };
    ASSERT_TRUE(check(site).ok());
    auto files = site.files().requests();
    ASSERT_EQ(files.size(), 1u);
    // The manifest is fetched from the other host once, without the token.
    EXPECT_FALSE(files[0].has("authorization"));
}

TEST(ReleaseCheck, TrailingSlashesOfTheBaseLeaveOneSlashBeforeApi) {
    ReleaseSite site;
    auto config = normalizeGiteaConfig({site.baseURL() + "///", kOwner, kRepo, kToken});
    ASSERT_TRUE(config.ok());
    auto got = GetLatestReleaseCandidate(CallContext(), config->baseURL, config->owner, config->repo, config->token,
                                         "linux-amd64", "2.2.12");
    ASSERT_TRUE(got.ok()) << errorOf(got);
    // Three trailing slashes on the base become none after normalisation, so the path starts with
    // a single "/api".
    EXPECT_EQ(site.api().requests().at(0).target, "/api/v1/repos/torvane/torvane-tools/releases/latest");
}

TEST(ReleaseCheck, AnswersThatFailTheCheck) {
    // Each case changes one thing about a fresh site; assets set to null fails the same way as an
    // empty object, and a tag of v2.3.1 is reported without its "v" against the manifest's 2.3.0.
    struct Case {
        const char* what;
        std::function<void(ReleaseSite&)> publish;
        std::string error;       // the whole text, or
        std::string startsWith;  // its beginning when the rest is the decoder's
    } cases[] = {
        {"a draft", [](ReleaseSite& s) { s.draft = true; }, "latest release is draft"},
        {"a prerelease", [](ReleaseSite& s) { s.prerelease = true; }, "latest release is prerelease"},
        {"no manifest", [](ReleaseSite& s) { s.withManifestAsset = false; }, "latest release missing manifest.json"},
        {"manifest without assets", [](ReleaseSite& s) { s.assets.emplace(); }, "manifest assets is empty"},
        {"manifest with assets null", [](ReleaseSite& s) { s.manifestText = R"({"version":"2.3.0","assets":null})"; },
         "manifest assets is empty"},
        {"newer without this platform",
         [](ReleaseSite& s) {
             // A newer version whose manifest lists only another platform must fail, not report an
             // update with no file to fetch.
             s.assets = {{"darwin-arm64", {"t", "ab", "http://x"}}};
         },
         "manifest missing asset for platform linux-amd64"},
        {"tag and manifest disagree", [](ReleaseSite& s) { s.tag = "v2.3.1"; },
         R"(manifest version "2.3.0" does not match release tag "2.3.1")"},
        {"204 for the release",
         [](ReleaseSite& s) {
             s.intercept = [](const ReceivedRequest& r) -> std::optional<Reply> {
                 if (r.target == kLatestPath) return Reply{.status = 204};
                 return std::nullopt;
             };
         },
         "unexpected status: 204 No Content"},
        {"404 for the manifest file",
         [](ReleaseSite& s) {
             s.intercept = [](const ReceivedRequest& r) -> std::optional<Reply> {
                 if (r.target == "/storage/manifest.json") return notFound();
                 return std::nullopt;
             };
         },
         "unexpected status: 404 Not Found"},
        {"a status with the server's own reason",
         [](ReleaseSite& s) {
             s.intercept = [](const ReceivedRequest& r) -> std::optional<Reply> {
                 // A reason phrase sent by the server is kept in the error instead of the standard
                 // one for the status.
                 if (r.target == kLatestPath) return Reply{.status = 500, .reason = "Gitea Is Down"};
                 return std::nullopt;
             };
         },
         "unexpected status: 500 Gitea Is Down"},
        {"invalid JSON for the release",
         [](ReleaseSite& s) {
             s.intercept = [](const ReceivedRequest& r) -> std::optional<Reply> {
                 // Truncated JSON: the decoder's error, whatever its wording, must fail the check.
                 if (r.target == kLatestPath) return jsonReply("{\"tag_name\": ");
                 return std::nullopt;
             };
         },
         "", ""},
        {"invalid JSON for the manifest", [](ReleaseSite& s) { s.manifestText = "<html>not json</html>"; }, "", ""},
        {"a manifest member of the wrong type",
         [](ReleaseSite& s) { s.manifestText = R"({"version":2.3,"assets":{}})"; }, "", ""},
    };
    // A new site per case, so one case's changes never reach the next.
    for (const auto& c : cases) {
        ReleaseSite site;
        c.publish(site);
        auto got = check(site);
        ASSERT_FALSE(got.ok()) << c.what;
        if (!c.error.empty()) {
            EXPECT_EQ(got.error().text(), c.error) << c.what;
        } else {
            // The decoder's own message passes through: not empty, and not
            // one of the check's own texts.
            EXPECT_FALSE(got.error().text().empty()) << c.what;
            // The decoder's message must not be replaced by a status failure text.
            EXPECT_EQ(got.error().text().find("unexpected status"), std::string::npos) << c.what;
        }
    }
}

TEST(ReleaseCheck, OnlyTheFirstJSONValueOfAnAnswerIsRead) {
    ReleaseSite site;
    auto release = site.release();
    site.intercept = [&](const ReceivedRequest& r) -> std::optional<Reply> {
        // Text after the first complete JSON value, in both the release answer and the manifest,
        // is ignored rather than rejected.
        if (r.target == kLatestPath) return jsonReply(release + "\n{\"trailing\": garbage");
        return std::nullopt;
    };
    site.manifestText = site.manifest() + "   and then some text";
    auto got = check(site);
    ASSERT_TRUE(got.ok()) << errorOf(got);
    EXPECT_EQ(got->info.version, "2.3.0");
}

TEST(ReleaseCheck, TheSameVersionNeedsNoPlatformEntry) {
    ReleaseSite site;
    // Tag and manifest both at the running version with no linux-amd64 entry: this is "no update",
    // not an error.
    site.tag = "v2.2.12";
    site.manifestVersion = "2.2.12";
    site.assets = {{"darwin-arm64", {"t", "ab", "http://x"}}};
    auto got = check(site);
    ASSERT_TRUE(got.ok()) << errorOf(got);
    EXPECT_FALSE(got->info.available);
    EXPECT_FALSE(got->info.hasAssetForCurrentPlatform);
    EXPECT_FALSE(got->candidate.has_value());
}

TEST(ReleaseCheck, RedirectsAreFollowedTenTimesButNotEleven) {
    for (int hops : {10, 11}) {
        ReleaseSite site;
        auto latest = site.release();
        site.intercept = [&, latest](const ReceivedRequest& r) -> std::optional<Reply> {
            // Counting the redirect from the latest path, hops=10 gives ten redirects (latest to
            // /hop/1, then /hop/1 to /hop/9 each move on) and /hop/10 answers; hops=11 needs
            // eleven and must fail.
            if (r.target == kLatestPath) return redirect(site.baseURL() + "/hop/1");
            if (r.target.rfind("/hop/", 0) == 0) {
                int n = std::stoi(r.target.substr(5));
                if (n < hops) return redirect(site.baseURL() + "/hop/" + std::to_string(n + 1));
                return jsonReply(latest);
            }
            return std::nullopt;
        };
        auto got = check(site);
        // Success exactly when hops is 10.
        EXPECT_EQ(got.ok(), hops == 10) << hops << ": " << errorOf(got);
    }
}

TEST(ReleaseCheck, TheCallersDeadlineEndsAStalledRequest) {
    // Declared first, so the server's thread never outlives it.
    std::atomic<bool> release{false};
    ReleaseSite site;
    site.intercept = [&](const ReceivedRequest& r) -> std::optional<Reply> {
        if (r.target != kLatestPath) return std::nullopt;
        // Holds the answer for up to 100 × 50 ms = 5 s, far past the 300 ms deadline, unless the
        // test releases it.
        for (int i = 0; i < 100 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return jsonReply(site.release());
    };
    auto got = check(site, "linux-amd64", CallContext::withTimeout(std::chrono::milliseconds(300)));
    // Lets the held handler return at once now that the outcome is known.
    release = true;
    ASSERT_FALSE(got.ok());
    // A timeout is reported as "context deadline exceeded", distinct from the "context canceled"
    // text of a cancellation.
    EXPECT_EQ(got.error().text(), "GET \"" + site.baseURL() + kLatestPath + "\": context deadline exceeded");
}

TEST(ReleaseCheck, CancellationEndsAStalledRequest) {
    // Declared first, so the server's thread never outlives it.
    std::atomic<bool> release{false};
    ReleaseSite site;
    site.intercept = [&](const ReceivedRequest& r) -> std::optional<Reply> {
        if (r.target != kLatestPath) return std::nullopt;
        for (int i = 0; i < 100 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return jsonReply(site.release());
    };
    std::atomic<bool> cancelled{false};
    // Sets the flag after 200 ms, well inside the 15 s timeout, so the cancellation ends the
    // request, not the deadline.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelled = true;
    });
    auto got = check(site, "linux-amd64", CallContext::withTimeout(std::chrono::seconds(15), &cancelled));
    // Joined before any assertion can return early, since destroying a joinable std::thread
    // terminates the process.
    canceller.join();
    release = true;
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "GET \"" + site.baseURL() + kLatestPath + "\": context canceled");
}

TEST(ReleaseCheck, SameOriginComparesSchemeHostAndPort) {
    struct Case {
        const char* url;
        const char* base;
        bool same;
    } cases[] = {
        {"http://git.example.com/a/b", "http://git.example.com", true},
        {"http://GIT.example.com:80/a", "http://git.example.com", true},
        {"https://git.example.com/a", "https://git.example.com:443", true},
        {"https://git.example.com/a", "http://git.example.com", false},
        {"http://git.example.com:3000/a", "http://git.example.com", false},
        {"http://localhost:3000/a", "http://127.0.0.1:3000", false},
        {"http://git.example.com.evil.test/a", "http://git.example.com", false},
        {"not a url", "http://git.example.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sameOrigin(c.url, c.base), c.same) << c.url << " vs " << c.base;
}
