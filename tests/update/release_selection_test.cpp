// The decisions of a release check, one table row per published situation:
// which release may be offered, which version it is, whether it is newer,
// and whether this platform can install it.
#include "update/release_selection.hpp"

#include <gtest/gtest.h>

using namespace torvane;

namespace {

// ManifestAsset is built in the order name, sha256, url, as the fallback test also shows: the
// second field becomes the candidate's sha256 and the third its download URL.
ManifestAsset entry(std::string url, std::string sha = "ab12") {
    return {"torvanetool", std::move(sha), std::move(url)};
}

}  // namespace

// An empty expected error means the check must succeed. The row with both flags set expects the
// draft message, so draft is checked before prerelease.
TEST(ReleaseSelection, DraftsAndPrereleasesAreNeverOffered) {
    struct Case {
        bool draft, prerelease;
        const char* error;
    } cases[] = {
        {false, false, ""},
        {true, false, "latest release is draft"},
        {false, true, "latest release is prerelease"},
        {true, true, "latest release is draft"},
    };
    for (const auto& c : cases) {
        GiteaRelease release;
        release.draft = c.draft;
        release.prerelease = c.prerelease;
        auto st = checkReleasePublished(release);
        EXPECT_EQ(st.ok() ? "" : st.error().text(), c.error);
    }
}

// Only a case-sensitive exact name matches, so Manifest.json and manifest.json.sig are skipped for
// manifest.json. An entry whose address is blank after trimming is passed over, so asset 2 loses
// to asset 4, whose trimmed address wins over the later asset 5. When nothing matches, or the only
// match has an empty address, the result is nullopt.
TEST(ReleaseSelection, TheManifestIsTheFirstExactlyNamedAssetWithAnAddress) {
    const std::vector<GiteaReleaseAsset> assets = {
        {1, "Manifest.json", "http://h/upper"},   {2, "manifest.json", "  \t"},
        {3, "manifest.json.sig", "http://h/sig"}, {4, "manifest.json", " http://h/second "},
        {5, "manifest.json", "http://h/third"},
    };
    EXPECT_EQ(findAssetDownloadURL(assets, "manifest.json"), "http://h/second");
    EXPECT_EQ(findAssetDownloadURL(assets, "manifest.json.sig"), "http://h/sig");
    EXPECT_EQ(findAssetDownloadURL(assets, "other"), std::nullopt);
    EXPECT_EQ(findAssetDownloadURL({{1, "manifest.json", ""}}, "manifest.json"), std::nullopt);
}

// Every row runs against current version 2.2.12 on linux-amd64. The tag and the manifest version
// are normalised (a leading v or V and surrounding spaces dropped) and must agree when both are
// present; when one is empty the other is used, and when both are empty, as " " and a bare "v"
// become, the check fails. An empty asset map fails outright. A release that is not newer yields
// no candidate and no error, even with no usable entry. A newer one needs a platform entry with a
// non-blank url. hasAsset is true only when that entry also has a non-blank url.
TEST(ReleaseSelection, VersionDateNotesAndPlatformEntry) {
    struct Case {
        const char* what;
        std::string tag, manifestVersion;
        std::map<std::string, ManifestAsset> assets;
        // The fields after error keep their defaults in the rows that expect a failure, because
        // those rows stop at the error check.
        const char* error;  // empty when the check succeeds
        bool available = false;
        const char* version = "";
        bool hasAsset = false;
        bool candidate = false;
    } cases[] = {
        {"tag and manifest agree after normalising",
         "v2.3.0",
         "2.3.0",
         {{"linux-amd64", entry("http://h/x")}},
         "",
         true,
         "2.3.0",
         true,
         true},
        {"tag differs",
         "v2.3.1",
         "2.3.0",
         {{"linux-amd64", entry("http://h/x")}},
         R"(manifest version "2.3.0" does not match release tag "2.3.1")"},
        {"no manifest version: the tag's",
         "v2.4.0",
         "",
         {{"linux-amd64", entry("http://h/x")}},
         "",
         true,
         "2.4.0",
         true,
         true},
        {"no tag: the manifest's",
         "",
         " V2.5.0 ",
         {{"linux-amd64", entry("http://h/x")}},
         "",
         true,
         "2.5.0",
         true,
         true},
        {"neither", " ", "v", {{"linux-amd64", entry("http://h/x")}}, "release version is empty"},
        {"no assets at all", "v2.3.0", "2.3.0", {}, "manifest assets is empty"},
        {"same version, no entry for the platform",
         "v2.2.12",
         "2.2.12",
         {{"darwin-arm64", entry("http://h/x")}},
         "",
         false,
         "2.2.12",
         false,
         false},
        {"older release", "v2.2.9", "", {{"linux-amd64", entry("http://h/x")}}, "", false, "2.2.9", true, false},
        {"newer, platform missing",
         "v2.3.0",
         "2.3.0",
         {{"darwin-arm64", entry("http://h/x")}},
         "manifest missing asset for platform linux-amd64"},
        {"newer, entry without url",
         "v2.3.0",
         "2.3.0",
         {{"linux-amd64", entry("  ")}},
         "manifest asset for linux-amd64 missing url"},
        {"not newer, entry without url",
         "v2.2.12",
         "",
         {{"linux-amd64", entry("")}},
         "",
         false,
         "2.2.12",
         false,
         false},
    };
    for (const auto& c : cases) {
        GiteaRelease release;
        release.tagName = c.tag;
        ReleaseManifest manifest;
        manifest.version = c.manifestVersion;
        manifest.assets = c.assets;
        auto got = selectReleaseCandidate(release, manifest, "linux-amd64", "2.2.12");
        // A non-empty expected error means the row must fail with exactly that text, and its
        // remaining fields are not checked.
        if (*c.error) {
            ASSERT_FALSE(got.ok()) << c.what;
            EXPECT_EQ(got.error().text(), c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().text();
        EXPECT_EQ(got->info.available, c.available) << c.what;
        EXPECT_EQ(got->info.version, c.version) << c.what;
        EXPECT_EQ(got->info.currentVersion, "2.2.12") << c.what;
        EXPECT_EQ(got->info.hasAssetForCurrentPlatform, c.hasAsset) << c.what;
        EXPECT_EQ(got->candidate.has_value(), c.candidate) << c.what;
    }
}

TEST(ReleaseSelection, EmptyManifestTextsFallBackToTheReleaseAsPublished) {
    GiteaRelease release;
    release.tagName = "v2.3.0";
    release.publishedAt = " 2026-12-01T08:00:00+08:00 ";
    release.body = "\n## Notes from the release\n";
    ReleaseManifest manifest;
    manifest.releaseDate = "  ";
    manifest.assets = {{"linux-amd64", {"t", " ABCDEF \n", " http://h/t "}}};

    auto got = selectReleaseCandidate(release, manifest, "linux-amd64", " v2.2.12 ");
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->info.releaseDate, "2026-12-01T08:00:00+08:00");
    EXPECT_EQ(got->info.notes, "## Notes from the release");
    ASSERT_TRUE(got->candidate.has_value());
    EXPECT_EQ(got->candidate->version, "2.3.0");
    EXPECT_EQ(got->candidate->releaseDate, got->info.releaseDate);
    EXPECT_EQ(got->candidate->notes, got->info.notes);
    EXPECT_EQ(got->candidate->downloadURL, "http://h/t");
    // Trimmed but otherwise as published: the digest check decides on case.
    EXPECT_EQ(got->candidate->sha256, "ABCDEF");

    // Non-blank manifest texts take precedence over the release's, still trimmed. The date is
    // taken as text and not parsed, so "Dec 1st" passes unchanged.
    manifest.releaseDate = "Dec 1st";
    manifest.notes = " Manifest notes ";
    got = selectReleaseCandidate(release, manifest, "linux-amd64", "2.2.12");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->info.releaseDate, "Dec 1st");
    EXPECT_EQ(got->info.notes, "Manifest notes");
}

// quoteForMessage wraps the text in double quotes and escapes a quote or backslash with a
// backslash, and tab and newline as \t and \n. A NUL, DEL or a byte that is not valid UTF-8
// becomes \x with two lowercase hex digits, while valid multibyte UTF-8 is kept as it is. The NUL
// row builds a 5-byte string explicitly, so the byte after the NUL is kept.
TEST(ReleaseSelection, QuotedVersionsShowWhatWasPublished) {
    struct Case {
        std::string text;
        const char* quoted;
    } cases[] = {
        {"2.3.0", R"("2.3.0")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"tab\there\n", R"("tab\there\n")"},
        {std::string("nul\0x", 5), R"("nul\x00x")"},
        {"版本", "\"版本\""},
        {"\xff\xfe", R"("\xff\xfe")"},
        {"\x7f", R"("\x7f")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quoteForMessage(c.text), c.quoted);
}
