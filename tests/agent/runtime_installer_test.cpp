/*
 * Tests unpacking of the bundled agent runtime archive into the user's runtime directory. Archives
 * are built in memory by the test tar builder. EnsureRuntimeExtracted compares the archive's
 * manifest with the one already unpacked and chooses a full extraction, a per-component update, or
 * nothing. Other tests cover the path and link checks of the selective extractor, broken gzip or
 * tar data, a ready runtime beside the program, and a build with no archive.
 */
#include "agent/runtime_installer.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "tar_builder.hpp"

using namespace torvane;
using namespace torvane::agent;
using agenttest::dir;
using agenttest::file;
using agenttest::RuntimeSpec;
using agenttest::symlinkTo;
using testsupport::LogCapture;
using testsupport::modeOf;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace fs = std::filesystem;

namespace {

// Each fixture has its own temporary root. install replaces the archive with one built from `spec`
// and runs the whole installation for app version 2.2.12, with both the installed and the user
// directory under that root.
struct Fixture {
    TempDir tmp;
    std::string runtime = tmp / "home/.torvaneTool/agent/runtime";
    std::string installed = tmp / "bin/agent-runtime";
    std::vector<unsigned char> archive;

    RuntimeLocations where() const {
        RuntimeLocations w;
        w.archive = archive;
        w.installedDir = installed;
        w.userDir = runtime;
        return w;
    }
    Status install(const RuntimeSpec& spec) {
        archive = agenttest::runtimeArchive(spec);
        return EnsureRuntimeExtracted(where(), "2.2.12");
    }
    // A missing file reads as "<missing>", so a failed comparison shows a readable value.
    std::string read(const std::string& rel) const { return readFile(runtime + "/" + rel).value_or("<missing>"); }
};

// Every file below `root` with its modification time, to tell what a step
// wrote.
std::map<std::string, fs::file_time_type> snapshot(const std::string& root) {
    // Keyed by full path, so two snapshots are equal only when the same regular files exist with
    // the same modification times.
    std::map<std::string, fs::file_time_type> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file(), !e.is_symlink()) out[e.path().string()] = fs::last_write_time(e.path());
    }
    return out;
}

}  // namespace

TEST(RuntimePlan, ComparesTheThreeComponentsAndNothingElse) {
    // The stored manifests made by `with` carry app version 2.0.0, unlike the carried 2.2.12, so
    // the app version differs in every case yet decides nothing. A stored first field of 0 plans a
    // full install, just as no manifest does.
    RuntimeManifest carried{1, "2.2.12", "v22", "sha256:b", "sha256:d"};
    auto with = [&](std::string node, std::string bundle, std::string deps) {
        return std::optional<RuntimeManifest>(RuntimeManifest{1, "2.0.0", node, bundle, deps});
    };
    struct Case {
        std::optional<RuntimeManifest> stored;
        bool full, node, bundle, deps;
        const char* text;
    } cases[] = {
        {std::nullopt, true, false, false, false, "首次安装或从旧版本升级"},
        {RuntimeManifest{0, "2.2.11", "", "", ""}, true, false, false, false, "首次安装或从旧版本升级"},
        {with("v22", "sha256:b", "sha256:d"), false, false, false, false, "版本匹配，无需更新"},
        {with("v20", "sha256:b", "sha256:d"), false, true, false, false, "node v20 -> v22"},
        {with("v22", "sha256:x", "sha256:y"), false, false, true, true, "bundle.cjs 变化, 依赖变化"},
        {with("v20", "sha256:x", "sha256:y"), true, true, true, true,
         "全量更新: node v20 -> v22, bundle.cjs 变化, 依赖变化"},
    };
    for (const auto& c : cases) {
        auto plan = planComponentUpdate(c.stored, carried);
        EXPECT_EQ(plan.text, c.text);
        EXPECT_EQ(plan.full, c.full) << c.text;
        EXPECT_EQ(plan.node, c.node) << c.text;
        EXPECT_EQ(plan.bundle, c.bundle) << c.text;
        EXPECT_EQ(plan.dependencies, c.deps) << c.text;
    }
}

TEST(RuntimePlan, TheIncrementalFilterSelectsByComponent) {
    // A node-only plan and a dependencies-only plan, checked against the same names.
    UpdatePlan node{false, true, false, false, ""};
    UpdatePlan deps{false, false, false, true, ""};
    struct Case {
        const char* name;
        bool forNode, forDeps;
    } cases[] = {
        {"./.runtime-manifest.json", true, true},
        {".version", true, true},
        {"./node", true, false},
        {"./bundle.cjs", false, false},
        {"./package.json", false, true},
        {"./node_modules/a/b.js", false, true},
        {"node_modules/a", false, true},
        {"./node_modules", false, false},
        {"./nodeX", false, false},
        {"./._node", false, false},
    };
    // The manifest and .version are selected by both plans. "./node" matches whole, so "./nodeX"
    // and "./._node" are not selected. Anything under node_modules/ and package.json go with
    // dependencies, with or without "./", while the bare "./node_modules" entry does not.
    // bundle.cjs is selected by neither, because neither plan has its flag.
    for (const auto& c : cases) {
        EXPECT_EQ(memberSelected(node, c.name), c.forNode) << c.name;
        EXPECT_EQ(memberSelected(deps, c.name), c.forDeps) << c.name;
    }
}

TEST(RuntimeInstaller, FirstStartUnpacksEverythingWithItsModes) {
    Fixture f;
    LogCapture log;
    ASSERT_TRUE(f.install(RuntimeSpec{}).ok());
    EXPECT_EQ(f.read("bundle.cjs"), "// bundle one\n");
    EXPECT_EQ(f.read(".version"), "2.2.12");
    // Both the node program and the SDK's cli.js end up executable, and the .bin link keeps its
    // relative target.
    EXPECT_EQ(modeOf(f.runtime + "/node"), 0755);
    EXPECT_EQ(modeOf(f.runtime + "/node_modules/@anthropic-ai/claude-agent-sdk/cli.js"), 0755);
    EXPECT_EQ(fs::read_symlink(f.runtime + "/node_modules/.bin/claude").string(),
              "../@anthropic-ai/claude-agent-sdk/cli.js");
    EXPECT_TRUE(log.contains("[AgentRuntime] 更新计划: 首次安装或从旧版本升级"));
    EXPECT_TRUE(log.contains("[AgentRuntime] 释放 agent runtime v2.2.12 到 " + f.runtime));
    EXPECT_TRUE(log.contains("[AgentRuntime] 释放完成"));
}

TEST(RuntimeInstaller, AnUnchangedRuntimeWritesNothingEvenForANewAppVersion) {
    Fixture f;
    ASSERT_TRUE(f.install(RuntimeSpec{}).ok());
    auto before = snapshot(f.runtime);
    // For the same app version and for a newer one, unchanged components mean nothing is written.
    // The snapshot equals the first one, and .version keeps the older number.
    for (const char* appVersion : {"2.2.12", "2.3.0"}) {
        LogCapture log;
        RuntimeSpec same;
        same.appVersion = appVersion;
        ASSERT_TRUE(f.install(same).ok());
        EXPECT_EQ(snapshot(f.runtime), before) << appVersion;
        EXPECT_TRUE(log.contains("[AgentRuntime] runtime 版本匹配 (2.2.12)，跳过释放")) << log.text();
    }
    // The stored version stays the older one: nothing was extracted.
    EXPECT_EQ(f.read(".version"), "2.2.12");
}

TEST(RuntimeInstaller, ANewNodeReplacesOnlyNodeVersionAndManifest) {
    Fixture f;
    ASSERT_TRUE(f.install(RuntimeSpec{}).ok());
    // Local changes outside the node component must survive.
    writeFile(f.runtime + "/bundle.cjs", "local bundle");
    writeFile(f.runtime + "/node_modules/extra.js", "kept");
    ::chmod((f.runtime + "/node").c_str(), 0600);
    ::chmod((f.runtime + "/node_modules/@anthropic-ai/claude-agent-sdk/cli.js").c_str(), 0644);

    LogCapture log;
    RuntimeSpec next;
    next.nodeVersion = "v22.23.0";
    next.nodeBytes = "new node";
    next.bundleBytes = "// should not be written\n";
    // Only the node component is rewritten: the archive's different bundle is not written, and
    // extra.js stays. Both executables are back at 0755, so the marking also runs on a node-only
    // update.
    ASSERT_TRUE(f.install(next).ok());
    EXPECT_EQ(f.read("node"), "new node");
    EXPECT_EQ(f.read("bundle.cjs"), "local bundle");
    EXPECT_EQ(f.read("node_modules/extra.js"), "kept");
    EXPECT_EQ(modeOf(f.runtime + "/node"), 0755);
    EXPECT_EQ(modeOf(f.runtime + "/node_modules/@anthropic-ai/claude-agent-sdk/cli.js"), 0755);
    EXPECT_TRUE(log.contains("[AgentRuntime] 更新计划: node v22.22.2 -> v22.23.0")) << log.text();
    EXPECT_TRUE(log.contains("[AgentRuntime] 增量更新完成"));
    auto stored = loadManifest(f.runtime);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->nodeVersion, "v22.23.0");
    // Written back in the carried form: indented, no final line end.
    EXPECT_EQ(f.read(".runtime-manifest.json"),
              agenttest::manifestJson("2.2.12", "v22.23.0", "sha256:b1", "sha256:d1"));
}

TEST(RuntimeInstaller, NewDependenciesRemoveTheOldTreeFirst) {
    Fixture f;
    ASSERT_TRUE(f.install(RuntimeSpec{}).ok());
    // A file the new archive does not contain shows that a dependency change removes the old
    // node_modules tree before extracting.
    writeFile(f.runtime + "/node_modules/stale.js", "from an older set");
    RuntimeSpec next;
    next.depsHash = "sha256:d2";
    next.bundleHash = "sha256:b2";
    next.bundleBytes = "// bundle two\n";
    next.modules.push_back(file("./node_modules/fresh.js", "new"));
    LogCapture log;
    ASSERT_TRUE(f.install(next).ok());
    EXPECT_FALSE(fs::exists(f.runtime + "/node_modules/stale.js"));
    EXPECT_EQ(f.read("node_modules/fresh.js"), "new");
    EXPECT_EQ(f.read("bundle.cjs"), "// bundle two\n");
    EXPECT_TRUE(log.contains("更新计划: bundle.cjs 变化, 依赖变化")) << log.text();
}

TEST(RuntimeInstaller, MarksExecutableWhatTheSdkRunsAndWarnsOnlyWhenItIsMissing) {
    // An SDK without cli.js runs the native program of its platform package.
    const std::string sdk = "./node_modules/@anthropic-ai/claude-agent-sdk/";
    // The first and last entries of the SDK's list of native program paths; the test requires them
    // to differ.
    const std::string native = sdkNativeBinaries(".").front();
    const std::string musl = sdkNativeBinaries(".").back();
    struct Case {
        const char* name;
        std::vector<agenttest::Member> modules;
        std::string executable;  // relative to the runtime; empty: none, and a warning
    } cases[] = {
        {
            "cli.js",
            {file(sdk + "cli.js", "cli"), file(native, "bin")},
            "node_modules/@anthropic-ai/claude-agent-sdk/cli.js",
        },
        {"the native program", {file(sdk + "sdk.mjs", "js"), file(native, "bin")}, native.substr(2)},
        {"the musl build when it is the one installed",
         {file(sdk + "sdk.mjs", "js"), file(musl, "bin")},
         musl.substr(2)},
        {"neither", {file(sdk + "sdk.mjs", "js")}, ""},
    };
    EXPECT_NE(native, musl);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        RuntimeSpec spec;
        spec.modules = c.modules;
        LogCapture log;
        ASSERT_TRUE(f.install(spec).ok());
        if (c.executable.empty()) {
            // With neither program present, installation still succeeds and only warns. The
            // warning names the first native path under the runtime, with its leading "." dropped.
            EXPECT_TRUE(log.contains("[AgentRuntime] 警告: chmod claude 失败: chmod " + f.runtime + native.substr(1)))
                << log.text();
            continue;
        }
        EXPECT_EQ(modeOf(f.runtime + "/" + c.executable), 0755);
        EXPECT_FALSE(log.contains("警告")) << log.text();

        // New dependencies bring the program anew: it is marked again.
        ::chmod((f.runtime + "/" + c.executable).c_str(), 0644);
        spec.depsHash = "sha256:d2";
        for (auto& m : spec.modules) m.mode = 0644;
        ASSERT_TRUE(f.install(spec).ok());
        EXPECT_EQ(modeOf(f.runtime + "/" + c.executable), 0755);
    }
}

TEST(RuntimeInstaller, AllThreeChangedOrAnOlderLayoutOrNoManifestUnpackEverything) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> arrange;
        RuntimeSpec spec;
        const char* plan;  // empty: no plan line, the manifest could not be read
    };
    RuntimeSpec allNew;
    allNew.nodeVersion = "v23";
    allNew.bundleHash = "sha256:b9";
    allNew.depsHash = "sha256:d9";
    RuntimeSpec noManifest;
    noManifest.withManifest = false;
    // Each case ends in a full extraction. It is shown by the leftover file disappearing and
    // .version becoming 2.2.12.
    Case cases[] = {
        {"all three differ", [](Fixture& f) { (void)f.install(RuntimeSpec{}); }, allNew,
         "全量更新: node v22.22.2 -> v23, bundle.cjs 变化, 依赖变化"},
        {"only a .version of an older layout",
         [](Fixture& f) {
             fs::create_directories(f.runtime);
             writeFile(f.runtime + "/.version", "2.1.0\n");
         },
         RuntimeSpec{}, "首次安装或从旧版本升级"},
        {"no manifest in the archive", [](Fixture& f) { (void)f.install(RuntimeSpec{}); }, noManifest, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.arrange(f);
        // Written only when the arrangement left a runtime directory; every case here does.
        if (fs::exists(f.runtime)) writeFile(f.runtime + "/leftover", "x");
        LogCapture log;
        ASSERT_TRUE(f.install(c.spec).ok());
        EXPECT_FALSE(fs::exists(f.runtime + "/leftover"));
        EXPECT_EQ(f.read(".version"), "2.2.12");
        if (*c.plan) {
            EXPECT_TRUE(log.contains(std::string("[AgentRuntime] 更新计划: ") + c.plan)) << log.text();
        } else {
            // With no manifest in the archive, no plan is logged; the fallback message and its
            // cause are logged instead.
            EXPECT_TRUE(
                log.contains("无法从 tarball 读取 manifest，回退到完整释放: .runtime-manifest.json 未在 "
                             "tarball 中找到"))
                << log.text();
        }
    }
}

TEST(RuntimeInstaller, AMemberLeavingTheDestinationStopsAndAFullExtractionLeavesNoDirectory) {
    Fixture f;
    f.archive = agenttest::tarGz({file("./node", "n"), file("./../escaped", "x"), file("./bundle.cjs", "b")});
    // Extraction stops at "./../escaped". The runtime directory is gone afterwards even though
    // "./node" came before it, so a failed full extraction leaves no partial runtime.
    auto st = fullExtract(f.archive, f.runtime, "2.2.12");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "解压 agent runtime 失败: 非法 tar 路径: ./../escaped");
    EXPECT_FALSE(fs::exists(f.runtime));
    EXPECT_FALSE(fs::exists(f.tmp / "home/.torvaneTool/agent/escaped"));

    // Names that only look like climbing stay inside.
    Fixture g;
    // These names are cleaned and made relative before the check: "./a/../b" lands at b, "/abs" at
    // abs, and "a/./c" at a/c, all inside.
    g.archive = agenttest::tarGz({file("./a/../b", "1"), file("/abs", "2"), file("a/./c", "3")});
    ASSERT_TRUE(extractTarGzSelective(g.archive, g.runtime, [](std::string_view) { return true; }).ok());
    EXPECT_EQ(g.read("b"), "1");
    EXPECT_EQ(g.read("abs"), "2");
    EXPECT_EQ(g.read("a/c"), "3");
}

TEST(RuntimeInstaller, SymbolicLinksNeverLeadAWriteOutside) {
    Fixture f;
    const std::string outside = f.tmp / "outside";
    fs::create_directories(outside);
    fs::create_directories(f.runtime);
    writeFile(f.runtime + "/taken", "already here");
    LogCapture log;
    f.archive = agenttest::tarGz({
        symlinkTo("./taken", "elsewhere"),  // the path exists: skipped, logged
        symlinkTo("./escape", outside),     // a link may point anywhere...
        file("./escape/planted", "x"),      // ...but nothing is written through it
    });
    // The link over an existing file is skipped, logged, and leaves the file as it was. The
    // "escape" link is created pointing outside, and the file written through it then fails at
    // creating its parent, leaving nothing outside.
    auto st = extractTarGzSelective(f.archive, f.runtime, [](std::string_view) { return true; });
    EXPECT_TRUE(log.contains("[AgentRuntime] 跳过符号链接 ./taken -> elsewhere: symlink elsewhere " + f.runtime +
                             "/taken: file exists"))
        << log.text();
    EXPECT_EQ(f.read("taken"), "already here");
    ASSERT_FALSE(st.ok());
    // rfind(…, 0) == 0 checks that the message starts with this text; the cause after it comes
    // from the system.
    EXPECT_EQ(st.error().text().rfind("创建父目录失败 " + f.runtime + "/escape/planted: ", 0), 0u) << st.error().text();
    EXPECT_FALSE(fs::exists(outside + "/planted"));
}

TEST(RuntimeInstaller, BrokenArchivesFailWithTheirCause) {
    Fixture f;
    auto good = agenttest::runtimeArchive(RuntimeSpec{});
    const std::string plain = "this is not a gzip stream";
    std::vector<unsigned char> notGzip(plain.begin(), plain.end());
    // Three bytes, too few for a gzip header, so reading ends early rather than at a bad header.
    std::vector<unsigned char> tooShort = {0x1f, 0x8b, 8};
    std::vector<unsigned char> truncated(good.begin(), good.begin() + good.size() / 2);
    std::vector<unsigned char> corrupt = good;
    // Flips every 97th byte from offset 40 and spares the last 8 bytes, so the damage falls inside
    // the data.
    for (std::size_t i = 40; i < corrupt.size() - 8; i += 97) corrupt[i] ^= 0x5a;

    auto first = readManifestFromTarball(notGzip);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().text(), "gzip reader 创建失败: gzip: invalid header");
    EXPECT_EQ(readManifestFromTarball(tooShort).error().text(), "gzip reader 创建失败: unexpected EOF");
    // Truncated and corrupted data both fail while the tar entries are read.
    for (const auto* bytes : {&truncated, &corrupt}) {
        auto st = extractTarGzSelective(*bytes, f.runtime, [](std::string_view) { return true; });
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().text().rfind("tar 读取失败: ", 0), 0u) << st.error().text();
    }
}

TEST(RuntimeInstaller, ARuntimeBesideTheProgramForThisVersionIsUsedAsItIs) {
    Fixture f;
    fs::create_directories(f.installed);
    writeFile(f.installed + "/.version", "2.2.12\n");
    writeFile(f.installed + "/node", "n");
    writeFile(f.installed + "/bundle.cjs", "b");
    // runtimeHasVersion takes .version with its trailing newline as matching 2.2.12, but not
    // 2.2.1. Removing bundle.cjs below makes it false, so the files are required as well.
    EXPECT_TRUE(runtimeHasVersion(f.installed, "2.2.12"));
    EXPECT_FALSE(runtimeHasVersion(f.installed, "2.2.1"));
    LogCapture log;
    ASSERT_TRUE(f.install(RuntimeSpec{}).ok());
    // A matching runtime beside the program means the user directory is never created.
    EXPECT_FALSE(fs::exists(f.runtime));
    EXPECT_TRUE(log.contains("[AgentRuntime] 安装目录 runtime 版本匹配 (2.2.12)，跳过用户目录释放"));

    fs::remove(f.installed + "/bundle.cjs");
    EXPECT_FALSE(runtimeHasVersion(f.installed, "2.2.12"));
}

TEST(RuntimeInstaller, WithoutACarriedArchiveNothingHappens) {
    Fixture f;
    LogCapture log;
    RuntimeLocations where;
    where.installedDir = f.installed;
    where.userDir = Error("获取用户主目录失败: $HOME is not defined");
    // The call succeeds and only logs, even though the user directory here is an error rather than
    // a path.
    ASSERT_TRUE(EnsureRuntimeExtracted(where, "2.2.12").ok());
    EXPECT_TRUE(log.contains("[AgentRuntime] 无嵌入 tarball，跳过 runtime 释放（开发模式）"));
}
