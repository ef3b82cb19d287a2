/*
 * Exercises the agent session store: the shape of session ids, the sessions list file under the
 * data directory's agent folder, and one message file per session. Each test builds a fresh Store
 * whose temporary directory is both HOME and the data root, so the manager, settings and session
 * service only touch files inside it. The tests drive the service through its public calls, then
 * read the written files directly to check their layout and permissions, and to check that reads
 * and failed calls leave them unchanged. The per-process turn calls are combined with the stored
 * status to check how running sessions read back.
 */
#include "agent/session_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace torvane;
using namespace torvane::agent;
using testsupport::listDir;
using testsupport::modeOf;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::writeFile;

namespace fs = std::filesystem;

namespace {

// Fields are built in declaration order, and that order matters: data is derived from dir, HOME is
// redirected before the manager exists, and settings is built before sessions, which is handed
// both manager and settings.
struct Store {
    TempDir dir;
    std::string data = dir / ".torvaneTool";
    // With no request directory and no saved default, CreateSession falls back to HOME, so this
    // makes that fallback the temporary directory.
    ScopedEnv home{{"HOME", dir.path()}};
    Manager manager{data};
    SettingsService settings{manager, {}};
    AgentSessionService sessions{manager, settings};

    std::string sessionsFile() const { return data + "/agent/sessions.json"; }
    std::string messagesDir() const { return data + "/agent/messages"; }
};

// Only sessionId, role and content vary; toolCalls is left empty, so only messages given tool
// calls put that key in the file.
AgentMessage message(const std::string& sessionId, const std::string& role, const std::string& content) {
    return AgentMessage{"1", sessionId, role, content, std::nullopt, "2026-12-15T10:00:00+01:00"};
}

// Accepts a date, a T, a time with an optional fraction of one to nine digits, and either Z or a
// signed hh:mm offset.
const std::regex kRfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d))");

}  // namespace

// Ids from 200 calls must all be distinct and of the accepted form; the list of rejected strings
// shows the form check is what keeps an id from naming any other path.
TEST(AgentSessionIds, AreVersionFourUuidsAndOnlyThatFormNamesAFile) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string id = newSessionId();
        ASSERT_TRUE(isSessionIdForm(id)) << id;
        // Index 14 is the first character of the third group (8 hex, dash, 4 hex, dash), which
        // holds the version digit.
        EXPECT_EQ(id[14], '4') << id;
        // Index 19 opens the fourth group, so the variant character must be one of 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    // The rejected list includes an uppercase hex digit, a trailing slash, a .json suffix and
    // underscores in place of dashes, so only lowercase dashed ids pass.
    for (const char* bad : {"", "../../etc/passwd", "a/b", "..", "0123456789abcdef0123456789abcdef0123",
                            "0123456A-89ab-4def-8123-456789abcdef", "01234567-89ab-4def-8123-456789abcde/",
                            "01234567-89ab-4def-8123-456789abcdef.json", "01234567_89ab_4def_8123_456789abcdef"}) {
        EXPECT_FALSE(isSessionIdForm(bad)) << bad;
    }
}

TEST(AgentSessions, CreateListUpdateAndDelete) {
    Store s;
    auto empty = s.sessions.ListSessions();
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    EXPECT_FALSE(fs::exists(s.sessionsFile()));  // reading creates nothing

    const std::string workA = s.dir / "work-a";
    const std::string workZ = s.dir / "work-z";
    const std::string defaultDir = s.dir / "default";
    // The directories must exist before use, since CreateSession refuses a directory that is
    // missing.
    for (const auto& d : {workA, workZ, defaultDir}) fs::create_directory(d);

    auto a = s.sessions.CreateSession({workA});
    auto b = s.sessions.CreateSession({});
    ASSERT_TRUE(a.ok() && b.ok());
    // The expected title and status are the service's defaults for a new session.
    EXPECT_EQ(a->title, "新会话");
    EXPECT_EQ(a->provider, "claude");
    EXPECT_EQ(a->status, "idle");
    EXPECT_EQ(a->workingDirectory, workA);
    EXPECT_EQ(b->workingDirectory, s.dir.path());  // no default: the home directory
    EXPECT_TRUE(std::regex_match(a->createdAt, kRfc3339)) << a->createdAt;
    // An empty agentSessionId is left out of the file.
    EXPECT_EQ(readFile(s.sessionsFile())->find("agentSessionId"), std::string::npos);

    // Once a default directory is saved, a request without a directory takes it in place of HOME.
    ASSERT_TRUE(s.settings.SaveGeneralSettings({defaultDir}).ok());
    EXPECT_EQ(s.sessions.CreateSession({})->workingDirectory, defaultDir);

    ASSERT_TRUE(s.sessions.UpdateSessionTitle(a->id, "renamed").ok());
    ASSERT_TRUE(s.sessions.UpdateSessionWorkingDirectory(a->id, workZ).ok());
    ASSERT_TRUE(s.sessions.UpdateAgentSessionId(a->id, "sdk-1").ok());
    auto got = s.sessions.GetSession(a->id);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->title, "renamed");
    EXPECT_EQ(got->workingDirectory, workZ);
    EXPECT_EQ(got->agentSessionId, "sdk-1");
    // Updates leave createdAt as it was.
    EXPECT_EQ(got->createdAt, a->createdAt);

    // A saved message gives the session a message file, so the check after DeleteSession shows the
    // delete removes it.
    ASSERT_TRUE(s.sessions.SaveMessage(message(a->id, "user", "hi")).ok());
    ASSERT_TRUE(s.sessions.DeleteSession(a->id).ok());
    EXPECT_FALSE(fs::exists(s.messagesDir() + "/" + a->id + ".json"));
    auto list = s.sessions.ListSessions();
    // Two remain: b and the session made after the default directory was saved.
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, b->id);  // the rest keep their order

    const std::string before = *readFile(s.sessionsFile());
    // Both a deleted id of valid form and a string of the wrong form get the same not-found text,
    // and the file is unchanged byte for byte.
    for (const std::string& missing : {a->id, std::string("nope")}) {
        EXPECT_EQ(s.sessions.DeleteSession(missing).error().text(), "会话不存在: " + missing);
        EXPECT_EQ(s.sessions.UpdateSessionTitle(missing, "x").error().text(), "会话不存在: " + missing);
        EXPECT_EQ(s.sessions.GetSession(missing).error().text(), "会话不存在: " + missing);
    }
    EXPECT_EQ(*readFile(s.sessionsFile()), before);
}

// The saved default directory is checked at creation time: when it is gone, the error names that
// path and no sessions file is written.
TEST(AgentSessions, ADefaultDirectoryThatHasGoneIsNotUsed) {
    Store s;
    const std::string gone = s.dir / "gone";
    ASSERT_TRUE(s.settings.SaveGeneralSettings({gone}).ok());
    auto made = s.sessions.CreateSession({});
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().text(), "工作目录不存在: " + gone);
    EXPECT_FALSE(fs::exists(s.sessionsFile()));
}

// A running status on disk is trusted only while this process has a started turn for that session;
// otherwise the read reports and stores interrupted.
TEST(AgentSessions, RunningReadsBackAsInterruptedUnlessItsTurnRunsHere) {
    Store s;
    auto a = s.sessions.CreateSession({s.dir.path()});
    auto b = s.sessions.CreateSession({s.dir.path()});
    s.sessions.turnStarted(a->id);
    ASSERT_TRUE(s.sessions.UpdateSessionStatus(a->id, "running").ok());
    ASSERT_TRUE(s.sessions.UpdateSessionStatus(b->id, "running").ok());
    // b's turn does not run in this process (a crash, or an older run).
    bool repaired = false;
    // The raw file is parsed directly to capture b's updatedAt before ListSessions rewrites it;
    // the repaired flag is only needed by the call.
    const std::string bUpdated = parseSessionsData(*readFile(s.sessionsFile()), repaired)->at(1).updatedAt;
    auto list = s.sessions.ListSessions();
    EXPECT_EQ((*list)[0].status, "running");
    EXPECT_EQ((*list)[1].status, "interrupted");
    // The read rewrote the file with the new status.
    EXPECT_NE((*list)[1].updatedAt, bUpdated);
    EXPECT_NE(readFile(s.sessionsFile())->find(R"("status": "interrupted")"), std::string::npos);

    // A finished turn reads back idle and stays so.
    s.sessions.turnEnded(a->id);
    ASSERT_TRUE(s.sessions.UpdateSessionStatus(a->id, "idle").ok());
    EXPECT_EQ(s.sessions.GetSession(a->id)->status, "idle");

    // A turn that can no longer finish (the agent ended) is interrupted.
    s.sessions.turnStarted(a->id);
    ASSERT_TRUE(s.sessions.UpdateSessionStatus(a->id, "running").ok());
    // allTurnsEnded drops every registered turn, so a, stored as running, now reads back as
    // interrupted.
    s.sessions.allTurnsEnded();
    EXPECT_EQ(s.sessions.GetSession(a->id)->status, "interrupted");
}

// Each case writes a sessions file, lists it, and checks whether the list loads, how many sessions
// it has, and whether the file was rewritten.
TEST(AgentSessions, AListFileIsRepairedOrRefused) {
    struct Case {
        const char* name;
        std::string content;
        bool ok;
        std::size_t count;
        bool rewritten;
    };
    const std::string one =
        R"([{"id":"01234567-89ab-4def-8123-456789abcdef","title":"t","provider":"claude","workingDirectory":"/w",)"
        R"("status":"idle","createdAt":"2026-01-02T15:04:05Z","updatedAt":"2026-01-02T15:04:05Z"}])";
    // Blank content and null read as an empty list and are left alone; extra data after the first
    // array is dropped and the file rewritten; an object or a truncated array is refused.
    Case cases[] = {
        {"white space only", "  \n", true, 0, false},
        {"null", "null", true, 0, false},
        {"one array", one + "\n", true, 1, false},
        {"a second array after the first", one + "[]", true, 1, true},
        {"garbage after the array", one + " }garbage", true, 1, true},
        {"an object", R"({"sessions": []})", false, 0, false},
        {"broken", "[{", false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store s;
        fs::create_directories(s.data + "/agent");
        writeFile(s.sessionsFile(), c.content);
        auto list = s.sessions.ListSessions();
        ASSERT_EQ(list.ok(), c.ok) << (list.ok() ? "" : list.error().text());
        // A refused file also blocks CreateSession, and its bytes stay exactly as written.
        if (!c.ok) {
            // Every operation fails until the file is repaired by hand.
            EXPECT_FALSE(s.sessions.CreateSession({}).ok());
            EXPECT_EQ(*readFile(s.sessionsFile()), c.content);
            continue;
        }
        EXPECT_EQ(list->size(), c.count);
        auto after = *readFile(s.sessionsFile());
        // The file counts as rewritten exactly when its bytes now differ from what the case wrote.
        EXPECT_EQ(after != c.content, c.rewritten) << after;
        if (c.rewritten) {
            // The rewritten text must parse without needing repair, so the drop of trailing data
            // is not repeated on the next read.
            bool again = false;
            EXPECT_TRUE(parseSessionsData(after, again).ok());
            EXPECT_FALSE(again);
        }
    }
}

// SaveMessage appends to a session's message file, and LoadMessages returns the messages in the
// order saved.
TEST(AgentMessages, AreAppendedAtomicallyAndOnlyUnderSessionIds) {
    Store s;
    const std::string id = "01234567-89ab-4def-8123-456789abcdef";
    auto none = s.sessions.LoadMessages(id);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());

    // No check that the session exists: a message for a known-form id makes
    // its file.
    ASSERT_TRUE(s.sessions.SaveMessage(message(id, "user", "one")).ok());
    auto tool = message(id, "tool", "");
    tool.toolCalls = std::vector<ToolCallSummary>{{"Bash", "", "ok", "finished"}};
    ASSERT_TRUE(s.sessions.SaveMessage(tool).ok());
    ASSERT_TRUE(s.sessions.SaveMessage(message(id, "assistant", "<done> & more")).ok());
    auto loaded = s.sessions.LoadMessages(id);
    ASSERT_EQ(loaded->size(), 3u);
    EXPECT_EQ((*loaded)[2].content, "<done> & more");
    ASSERT_TRUE((*loaded)[1].toolCalls.has_value());
    EXPECT_EQ((*loaded)[1].toolCalls->at(0).toolName, "Bash");
    const std::string file = s.messagesDir() + "/" + id + ".json";
    // The message file ends up with mode 0644.
    EXPECT_EQ(modeOf(file), 0644);
    EXPECT_EQ(listDir(s.messagesDir()), std::vector<std::string>{id + ".json"});  // no temporary left
    std::string text = *readFile(file);
    EXPECT_NE(text.find("\\u003cdone\\u003e \\u0026 more"), std::string::npos);
    // First and last positions match, so the key appears at most once: only on the tool message.
    EXPECT_EQ(text.find("\"toolCalls\""), text.rfind("\"toolCalls\""));  // only where there are calls

    // Ids that are not of the session-id form never reach the file system.
    writeFile(s.data + "/agent/secret.json", R"([{"id":"x"}])");
    // Each id here either climbs out of the directory or adds a separator; both loading and saving
    // reject it with the not-found text before touching a file.
    for (const std::string& bad : std::vector<std::string>{"../secret", "..", "a/b", "../messages/" + id, id + "/"}) {
        EXPECT_EQ(s.sessions.LoadMessages(bad).error().text(), "会话不存在: " + bad);
        EXPECT_EQ(s.sessions.SaveMessage(message(bad, "user", "x")).error().text(), "会话不存在: " + bad);
    }
    EXPECT_EQ(listDir(s.messagesDir()), std::vector<std::string>{id + ".json"});
    EXPECT_EQ(*readFile(s.data + "/agent/secret.json"), R"([{"id":"x"}])");

    // A broken message file fails its own session only.
    writeFile(file, "[{");
    EXPECT_FALSE(s.sessions.LoadMessages(id).ok());
    EXPECT_FALSE(s.sessions.SaveMessage(message(id, "user", "x")).ok());
    EXPECT_TRUE(s.sessions.LoadMessages("11234567-89ab-4def-8123-456789abcdef").ok());
}

// An older sessions file, without mode, budget or usage fields, must read and rewrite without a
// byte changing.
TEST(AgentSessions, AFileOfTheVersionBeforeModesAndUsageReadsAndWritesBackByteForByte) {
    // As the program wrote it before sessions had a mode, a budget or usage:
    // two-space indentation, escaped markup, a session without its SDK id.
    const std::string older = R"([
  {
    "id": "01234567-89ab-4def-8123-456789abcdef",
    "title": "\u003cfix\u003e \u0026 test",
    "provider": "claude",
    "workingDirectory": "/home/dev/project",
    "status": "idle",
    "agentSessionId": "5b0c7f0e-1111-4222-8333-944455556666",
    "createdAt": "2026-01-02T15:04:05.123456789+08:00",
    "updatedAt": "2026-01-02T15:05:00.5+08:00"
  },
  {
    "id": "11234567-89ab-4def-8123-456789abcdef",
    "title": "新会话",
    "provider": "claude",
    "workingDirectory": "/w",
    "status": "interrupted",
    "createdAt": "2026-01-03T09:00:00Z",
    "updatedAt": "2026-01-03T09:00:00Z"
  }
])";
    Store s;
    fs::create_directories(s.data + "/agent");
    writeFile(s.sessionsFile(), older);
    auto list = s.sessions.ListSessions();
    ASSERT_TRUE(list.ok()) << list.error().text();
    // Absent fields read as an empty mode, a zero budget and no usage; permissionModeOf maps the
    // empty mode to bypassPermissions.
    EXPECT_EQ(list->at(0).permissionMode, "");
    EXPECT_EQ(permissionModeOf(list->at(0)), "bypassPermissions");
    EXPECT_EQ(list->at(0).maxBudgetUsd, 0);
    EXPECT_FALSE(list->at(0).usage.has_value());
    EXPECT_EQ(*readFile(s.sessionsFile()), older);

    // A rewrite (the file repaired of a torn tail) writes the same bytes.
    writeFile(s.sessionsFile(), older + "\n[]");
    ASSERT_TRUE(s.sessions.ListSessions().ok());
    EXPECT_EQ(*readFile(s.sessionsFile()), older);

    // The default mode is stored as no mode at all; the others by name.
    const std::string a = "01234567-89ab-4def-8123-456789abcdef";
    // Setting default writes the key explicitly, and setting bypassPermissions removes it,
    // matching how an empty mode reads back.
    ASSERT_TRUE(s.sessions.UpdateSessionPermissionMode(a, "default").ok());
    EXPECT_NE(readFile(s.sessionsFile())->find(R"("permissionMode": "default")"), std::string::npos);
    ASSERT_TRUE(s.sessions.UpdateSessionPermissionMode(a, "bypassPermissions").ok());
    EXPECT_EQ(readFile(s.sessionsFile())->find("permissionMode"), std::string::npos);
}

TEST(AgentSessions, KeepUsageTotalsAndABudget) {
    Store s;
    auto created = s.sessions.CreateSession({s.dir.path()});
    ASSERT_TRUE(created.ok());
    const std::string id = created->id;
    // Usage adds up field by field: 1000+10 = 1010 input, 200+2 = 202 output, 30000+300 = 30300
    // cache read, 400+4 = 404 cache creation, and 0.0125+0.5 = 0.5125 cost.
    ASSERT_TRUE(s.sessions.AddSessionUsage(id, {1000, 200, 30000, 400, 0.0125}).ok());
    ASSERT_TRUE(s.sessions.AddSessionUsage(id, {10, 2, 300, 4, 0.5}).ok());
    ASSERT_TRUE(s.sessions.UpdateSessionBudget(id, 2.5).ok());
    auto session = s.sessions.GetSession(id);
    ASSERT_TRUE(session.ok() && session->usage.has_value());
    EXPECT_EQ(session->usage->inputTokens, 1010);
    EXPECT_EQ(session->usage->outputTokens, 202);
    EXPECT_EQ(session->usage->cacheReadTokens, 30300);
    EXPECT_EQ(session->usage->cacheCreationTokens, 404);
    EXPECT_DOUBLE_EQ(session->usage->costUsd, 0.5125);
    const std::string file = *readFile(s.sessionsFile());
    // In the file the budget comes directly before the usage object, both at the session's
    // four-space indent.
    EXPECT_NE(file.find(R"("maxBudgetUsd": 2.5,
    "usage": {
      "inputTokens": 1010,
      "outputTokens": 202,
      "cacheReadTokens": 30300,
      "cacheCreationTokens": 404,
      "costUsd": 0.5125
    })"),
              std::string::npos)
        << file;
    EXPECT_EQ(s.sessions.AddSessionUsage("nobody", {}).error().text(), "会话不存在: nobody");
}
