// The release helper (tools/release_manifest.mjs, behind `make
// release-manifest`) writes what the updater reads: a manifest with this
// build's platform entry and the program's digest, and a signature made by
// `openssl pkeyutl` that the updater's own check accepts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "core/crypto.hpp"
#include "signing_keys.hpp"
#include "support/temp_dir.hpp"
#include "update/release_fetch.hpp"
#include "update/release_signature.hpp"
#include "update/version.hpp"

using namespace torvane;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// status stays -1 when popen fails or the tool ends by a signal rather than an exit, so a test
// asserting status 0 fails in both cases; output holds stdout and stderr together.
struct ToolRun {
    int status = -1;
    std::string output;
};

// Arguments are pasted into a shell command verbatim, so callers single-quote any path or URL
// themselves, and 2>&1 folds the tool's error messages into the output that failing assertions
// print.
ToolRun runTool(const std::string& arguments) {
    const std::string command =
        "node '" + std::string(TORVANE_SOURCE_DIR) + "/tools/release_manifest.mjs' " + arguments + " 2>&1";
    ToolRun run;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return run;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) run.output.append(buf, n);
    const int status = ::pclose(p);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A build directory with this build's settings and a release program.
struct FakeBuild {
    // Each FakeBuild has its own temporary directory, so a test can edit its copy of the settings
    // without touching the real build's generated header.
    TempDir dir;
    // The manifest entry's sha256 must equal the hex SHA-256 of exactly these bytes, which is what
    // the first test compares.
    std::string program =
        "\x7f"
        "ELF a program built for the release\n";
    FakeBuild() {
        ::mkdir((dir / "release").c_str(), 0755);
        writeFile(dir / "release/torvanetool", program);
        ::mkdir((dir / "generated").c_str(), 0755);
        // The tool reads this build's generated settings, including kReleasePublicKey, from the
        // build directory it is given, so the real header is copied in.
        std::filesystem::copy_file(std::string(TORVANE_BINARY_DIR) + "/generated/build_settings.hpp",
                                   dir / "generated/build_settings.hpp");
    }
};

// The expected entry name, torvanetool-linux-amd64, matches this URL's last path segment.
const std::string kUrl =
    "https://git.example.com/torvane/torvane-tools/releases/download/v2.4.0/torvanetool-linux-amd64";

}  // namespace

TEST(ReleaseManifestTool, WritesAManifestTheUpdaterReads) {
    FakeBuild build;
    // The version is passed with a leading v and is compared only after NormalizeVersion, so the
    // test accepts either form in the manifest.
    ToolRun run = runTool("--build '" + build.dir.path() + "' --version v2.4.0 --url '" + kUrl + "' --notes 'Faster.'");
    ASSERT_EQ(run.status, 0) << run.output;

    const auto text = readFile(build.dir / "release/manifest.json");
    ASSERT_TRUE(text.has_value());
    ReleaseManifest manifest;
    ASSERT_TRUE(decodeFirstJSON(*text, manifest).ok());
    EXPECT_EQ(NormalizeVersion(manifest.version), "2.4.0");
    EXPECT_EQ(manifest.notes, "Faster.");
    ASSERT_EQ(manifest.assets.size(), 1u);
    // at() throws if the manifest has no entry under this build's platform key, which fails the
    // test.
    const ManifestAsset& entry = manifest.assets.at(platformKey());
    EXPECT_EQ(entry.name, "torvanetool-linux-amd64");
    EXPECT_EQ(entry.url, kUrl);
    EXPECT_EQ(entry.sha256, crypto::hexEncode(crypto::sha256(build.program)));
    // Without --signing-key the tool must write no signature file.
    EXPECT_FALSE(readFile(build.dir / "release/manifest.json.sig").has_value());
}

TEST(ReleaseManifestTool, SignsWithAnEd25519KeyTheUpdaterVerifies) {
    FakeBuild build;
    releasetest::SigningKey key;
    ASSERT_TRUE(key.writePem(build.dir / "release-key.pem"));
    ToolRun run = runTool("--build '" + build.dir.path() + "' --version 2.4.0 --url '" + kUrl + "' --signing-key '" +
                          build.dir.path() + "/release-key.pem'");
    ASSERT_EQ(run.status, 0) << run.output;
    // The tool reports the public key of the key it signed with, so a release manager can compare
    // it with the one the build trusts.
    EXPECT_NE(run.output.find("public key: " + key.publicKey()), std::string::npos) << run.output;

    const auto manifest = readFile(build.dir / "release/manifest.json");
    const auto signature = readFile(build.dir / "release/manifest.json.sig");
    ASSERT_TRUE(manifest && signature);
    EXPECT_TRUE(verifyReleaseSignature(key.publicKey(), *manifest, *signature).ok());
    // A second key's public key must fail to verify the same bytes, so the signature is bound to
    // the signing key.
    EXPECT_FALSE(verifyReleaseSignature(releasetest::SigningKey().publicKey(), *manifest, *signature).ok());
}

TEST(ReleaseManifestTool, RefusesAKeyTheBuildDoesNotTrust) {
    FakeBuild build;
    releasetest::SigningKey trusted;
    releasetest::SigningKey other;
    const std::string settingsPath = build.dir / "generated/build_settings.hpp";
    std::string settings = *readFile(settingsPath);
    const std::string unset = "kReleasePublicKey = \"\"";
    // Guards the replace below: if the copied settings did not contain this exact unset form, find
    // would return npos and replace would throw.
    ASSERT_NE(settings.find(unset), std::string::npos);
    settings.replace(settings.find(unset), unset.size(), "kReleasePublicKey = \"" + trusted.publicKey() + "\"");
    writeFile(settingsPath, settings);
    ASSERT_TRUE(other.writePem(build.dir / "other.pem"));

    ToolRun run = runTool("--build '" + build.dir.path() + "' --version 2.4.0 --url '" + kUrl + "' --signing-key '" +
                          build.dir.path() + "/other.pem'");
    EXPECT_NE(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("this build trusts another release key"), std::string::npos) << run.output;
    // The refusal happens before anything is written, so no manifest is left behind for an
    // untrusted key.
    EXPECT_FALSE(readFile(build.dir / "release/manifest.json").has_value());

    // The same build then accepts the key it trusts, showing that the earlier refusal came from
    // the key alone.
    ASSERT_TRUE(trusted.writePem(build.dir / "trusted.pem"));
    run = runTool("--build '" + build.dir.path() + "' --version 2.4.0 --url '" + kUrl + "' --signing-key '" +
                  build.dir.path() + "/trusted.pem'");
    EXPECT_EQ(run.status, 0) << run.output;
}

// All cases share one FakeBuild, so a manifest written by any case would also show up in the
// checks of every later case.
TEST(ReleaseManifestTool, RefusesToWriteAManifestNobodyCouldUse) {
    FakeBuild build;
    struct Case {
        const char* what;
        std::string arguments;
    } cases[] = {
        {"no version", "--url '" + kUrl + "'"},
        {"no URL", "--version 2.4.0"},
        {"a URL that is no address", "--version 2.4.0 --url 'torvanetool'"},
        {"no program", "--version 2.4.0 --url '" + kUrl + "' --build /nonexistent-build"},
    };
    for (const auto& c : cases) {
        std::string args = c.arguments;
        // --build is added only when a case has none; the no-program case keeps its own
        // nonexistent directory, so there is no program to hash.
        if (args.find("--build") == std::string::npos) args += " --build '" + build.dir.path() + "'";
        ToolRun run = runTool(args);
        EXPECT_NE(run.status, 0) << c.what << ": " << run.output;
        EXPECT_FALSE(readFile(build.dir / "release/manifest.json").has_value()) << c.what;
    }
}
