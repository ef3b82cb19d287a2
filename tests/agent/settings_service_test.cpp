/*
 * Exercises SettingsService: the general settings file round trip, and the detection of four
 * provider variables from three sources, namely a settings file's env object, a login shell's
 * listing and the process environment. Probes inject all three sources, so each case is fixed and
 * no real shell or file is read. The free helpers are tested directly: the parser for the settings
 * file's env, the parser for shell listings, the choice of login shells, and real shells run under
 * a timeout.
 */
#include "agent/settings_service.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace torvane;
using namespace torvane::agent;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::writeFile;

namespace fs = std::filesystem;

namespace {

// Each map is captured by value, so every call to a probe returns the same map; lookupEnv returns
// nullopt for an absent name, which keeps absent distinct from an empty value.
SettingsService::Probes fixed(EnvMap file, EnvMap shell, EnvMap process) {
    SettingsService::Probes p;
    p.loadSettingsFileEnv = [file] { return file; };
    p.loadShellEnv = [shell] { return shell; };
    p.lookupEnv = [process](const std::string& name) -> std::optional<std::string> {
        if (auto it = process.find(name); it != process.end()) return it->second;
        return std::nullopt;
    };
    return p;
}

// Writes name=source for each variable, or name=- when it is not detected, each followed by a
// space; the expected strings include that trailing space.
std::string statusText(const ClaudeEnvStatus& status) {
    std::string out;
    for (const auto& v : status.variables) out += v.name + "=" + (v.detected ? v.source : "-") + " ";
    return out;
}

}  // namespace

TEST(AgentSettings, GeneralSettingsRoundTripThroughTheirFile) {
    TempDir dir;
    Manager store(dir / "data");
    SettingsService settings(store, {});
    // Just building the service creates the agent folder under the data directory.
    EXPECT_TRUE(fs::is_directory(dir / "data/agent"));
    EXPECT_EQ(settings.LoadAppSettings()->general.defaultWorkingDirectory, "");
    ASSERT_TRUE(settings.SaveGeneralSettings({"/projects"}).ok());
    // The saved file uses two-space indentation and has no trailing newline.
    EXPECT_EQ(*readFile(dir / "data/agent/settings.json"),
              "{\n  \"general\": {\n    \"defaultWorkingDirectory\": \"/projects\"\n  }\n}");
    ASSERT_TRUE(settings.SaveGeneralSettings({""}).ok());
    EXPECT_EQ(settings.LoadAppSettings()->general.defaultWorkingDirectory, "");
    // A broken settings file fails both loading and saving, so a save does not overwrite it.
    writeFile(dir / "data/agent/settings.json", "{");
    EXPECT_FALSE(settings.LoadAppSettings().ok());
    EXPECT_FALSE(settings.SaveGeneralSettings({"/x"}).ok());
    EXPECT_EQ(settings.GetDataDir(), dir / "data");
}

TEST(ClaudeEnvironment, DetectionAndValuesFollowTheirPriorities) {
    struct Case {
        const char* name;
        EnvMap file, shell, process;
        // Only these four variables appear in the status, whatever else the sources hold.
        const char* status;  // name=source for the four variables
        // Values come from the file and the shell, never from the process, and only for listed
        // names: PATH and OTHER are dropped, while API_TIMEOUT_MS and ANTHROPIC_SMALL_FAST_MODEL
        // are kept.
        EnvMap values;       // what the agent process is handed
    } cases[] = {
        {"the settings file wins the status; the process value reaches the agent (in the child's environment)",
         {{"ANTHROPIC_API_KEY", "from-file"}},
         {},
         {{"ANTHROPIC_API_KEY", "from-process"}},
         "ANTHROPIC_API_KEY=settings.json ANTHROPIC_AUTH_TOKEN=- ANTHROPIC_BASE_URL=- ANTHROPIC_MODEL=- ",
         {{"ANTHROPIC_API_KEY", "from-file"}}},
        {"an empty process value still counts as configured",
         {},
         {},
         {{"ANTHROPIC_MODEL", ""}},
         "ANTHROPIC_API_KEY=- ANTHROPIC_AUTH_TOKEN=- ANTHROPIC_BASE_URL=- ANTHROPIC_MODEL=env ",
         {}},
        {"the shell's listing counts whatever its value; the file's empty values do not",
         {{"ANTHROPIC_BASE_URL", ""}},
         {{"ANTHROPIC_BASE_URL", ""}, {"ANTHROPIC_AUTH_TOKEN", "t"}, {"PATH", "/bin"}},
         {},
         "ANTHROPIC_API_KEY=- ANTHROPIC_AUTH_TOKEN=env ANTHROPIC_BASE_URL=env ANTHROPIC_MODEL=- ",
         {{"ANTHROPIC_BASE_URL", ""}, {"ANTHROPIC_AUTH_TOKEN", "t"}}},
        {"API_TIMEOUT comes only from the settings file, which overrides the shell",
         {{"API_TIMEOUT_MS", "600000"}, {"ANTHROPIC_MODEL", "m-file"}, {"OTHER", "x"}},
         {{"API_TIMEOUT_MS", "1"}, {"ANTHROPIC_MODEL", "m-shell"}, {"ANTHROPIC_SMALL_FAST_MODEL", "s"}},
         {},
         "ANTHROPIC_API_KEY=- ANTHROPIC_AUTH_TOKEN=- ANTHROPIC_BASE_URL=- ANTHROPIC_MODEL=settings.json ",
         {{"API_TIMEOUT_MS", "600000"}, {"ANTHROPIC_MODEL", "m-file"}, {"ANTHROPIC_SMALL_FAST_MODEL", "s"}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Manager store(dir.path());
        SettingsService settings(store, fixed(c.file, c.shell, c.process));
        // With fixed probes, a refresh must report the same status as the first load.
        EXPECT_EQ(statusText(settings.LoadClaudeEnvStatus()), c.status) << c.name;
        EXPECT_EQ(statusText(settings.RefreshClaudeEnvStatus()), c.status) << c.name;
        EXPECT_EQ(settings.LoadClaudeEnvValues(), c.values) << c.name;
    }
}

TEST(ClaudeEnvironment, TheSettingsFileCountsOnlyWithStringValues) {
    // An empty string value is kept.
    EXPECT_EQ(settingsFileEnv(R"({"env":{"ANTHROPIC_MODEL":"m","X":""}})"),
              (EnvMap{{"ANTHROPIC_MODEL", "m"}, {"X", ""}}));
    // A single non-string value discards the whole env, as does an env that is not an object, a
    // missing env, an array root, or broken or empty text.
    for (const char* nothing : {R"({"env":{"ANTHROPIC_MODEL":"m","API_TIMEOUT_MS":600000}})", R"({"env":[]})",
                                R"({"model":"x"})", R"([])", "{", ""}) {
        EXPECT_FALSE(settingsFileEnv(nothing).has_value()) << nothing;
    }
}

TEST(ClaudeEnvironment, ShellListingsAreParsedLineByLine) {
    // Blank lines and lines without = are skipped; the name is trimmed ("  B " becomes B), and the
    // value is kept verbatim after the first = (x=y, "  spaced ").
    EXPECT_EQ(parseEnvListing("A=1\n\n  B =x=y\nnot a pair\nC=\n D\t=  spaced \nE=last"),
              (EnvMap{{"A", "1"}, {"B", "x=y"}, {"C", ""}, {"D", "  spaced "}, {"E", "last"}}));
    // The given shell comes first, followed by zsh, bash and sh without repeats; an empty shell
    // yields only those three.
    EXPECT_EQ(loginShellCandidates("/bin/zsh"), (std::vector<std::string>{"/bin/zsh", "/bin/bash", "/bin/sh"}));
    EXPECT_EQ(loginShellCandidates(""), (std::vector<std::string>{"/bin/zsh", "/bin/bash", "/bin/sh"}));
    EXPECT_EQ(loginShellCandidates("/usr/bin/fish"),
              (std::vector<std::string>{"/usr/bin/fish", "/bin/zsh", "/bin/bash", "/bin/sh"}));
}

TEST(ClaudeEnvironment, ARealLoginShellsStartupFilesAreRead) {
    TempDir home;
    // bash as a login shell reads ~/.bash_profile.
    writeFile(home / ".bash_profile", "export ANTHROPIC_MODEL=from-profile\nexport ANTHROPIC_BASE_URL=\n");
    // Both variables are unset in this process, so any value must come from the profile; the base
    // URL is exported empty and must still be listed.
    ScopedEnv env({{"HOME", home.path()}, {"ANTHROPIC_MODEL", std::nullopt}, {"ANTHROPIC_BASE_URL", std::nullopt}});
    EnvMap listing = loginShellListing({"/bin/bash"});
    EXPECT_EQ(listing["ANTHROPIC_MODEL"], "from-profile");
    ASSERT_TRUE(listing.count("ANTHROPIC_BASE_URL"));
    EXPECT_EQ(listing["HOME"], home.path());
}

// The first script records its pid and then sleeps; with a 500 ms limit it must be killed, the
// failing and missing shells skipped, and /bin/sh used.
TEST(ClaudeEnvironment, AShellThatHangsIsKilledAndTheNextOneAnswers) {
    TempDir dir;
    const std::string pidFile = dir / "pid";
    const std::string hang = dir / "hang.sh";
    writeFile(hang, "#!/bin/sh\necho $$ > " + pidFile + "\nsleep 60\n");
    ::chmod(hang.c_str(), 0755);
    const std::string broken = dir / "broken.sh";
    writeFile(broken, "#!/bin/sh\nexit 1\n");
    ::chmod(broken.c_str(), 0755);

    // /bin/sh inherits this variable, so finding it in the listing shows that shell answered.
    ScopedEnv env({{"ANTHROPIC_FROM_SH", "yes"}});
    EnvMap listing = loginShellListing({hang, broken, dir / "missing", "/bin/sh"}, std::chrono::milliseconds(500));
    EXPECT_EQ(listing["ANTHROPIC_FROM_SH"], "yes");  // /bin/sh answered
    // The hanging shell (both of its tries) is gone, not left behind.
    auto pid = readFile(pidFile);
    ASSERT_TRUE(pid.has_value());
    // kill with signal 0 only checks for the process, so a nonzero result means it no longer
    // exists.
    EXPECT_NE(::kill(std::stoi(*pid), 0), 0);
}
