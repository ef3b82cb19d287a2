/*
 * Keeps agent chat sessions on disk. The session list is one JSON document in the store under a
 * fixed key, and each session's messages live in a file named after its id. Each list operation
 * takes mu_, rereads the list through listSessionsLocked, changes it and writes the whole list
 * back with saveSessionsLocked, so a caller must not already hold mu_. Reading the list also
 * repairs it: trailing text after the array is dropped, and any "running" status without an entry
 * in runningTurns_ (guarded by turnsMu_) is stored back as interrupted. Message file paths are
 * built only from ids that pass isSessionIdForm.
 */
#include "agent/session_service.hpp"

#include <boost/json/stream_parser.hpp>

#include <cerrno>
#include <cstdio>

#include "agent/working_directory.hpp"
#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace torvane::agent {

namespace {

// The one store key under which the whole session list is read and written.
constexpr std::string_view kSessionsKey = "agent/sessions";

// The id is appended as given to the kSessionNotFound prefix, so ids of any form are echoed back
// in the message.
Error notFound(const std::string& id) { return Error(kSessionNotFound + id); }

}  // namespace

std::string newSessionId() { return crypto::uuidV4(); }

bool isSessionIdForm(std::string_view id) {
    // Checks the fixed layout one position at a time. Only '0'-'9' and 'a'-'f' count as digits, so
    // upper-case hex fails, and so does any length other than 36.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        // These four positions are the hyphens of the 8-4-4-4-12 grouping: 8, then 8+1+4=13,
        // 13+1+4=18, 18+1+4=23.
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

Result<std::vector<AgentSession>> parseSessionsData(std::string_view text, bool& repaired) {
    repaired = false;
    // Blank or white-space-only text is an empty list, not a parse error.
    if (trimWhiteSpace(text).empty()) return std::vector<AgentSession>{};
    // Parse one value and note where it ended: a file holding an array with
    // something after it (a torn or doubled write of an older version) keeps
    // its first array.
    boost::json::parse_options options;
    // Nesting deeper than 64 levels fails the parse.
    options.max_depth = 64;
    boost::json::stream_parser parser({}, options);
    boost::system::error_code ec;
    // write_some stops after the first complete value, and `used` is how many characters it
    // consumed, which marks where any trailing text starts.
    std::size_t used = parser.write_some(text.data(), text.size(), ec);
    // If the text ends before the value is complete, finish turns that into an error instead of
    // releasing a partial value.
    if (!ec && !parser.done()) parser.finish(ec);
    if (ec) return Error(ec.message());
    json::Value value = parser.release();
    std::vector<AgentSession> sessions;
    if (auto st = json::fromValue(value, sessions); !st) return st.error();
    // Anything other than white space after the value sets repaired. For example, "[...][...]"
    // loads the first array and asks the caller to rewrite the file. If decoding failed above,
    // repaired stays false.
    if (!trimWhiteSpace(text.substr(used)).empty()) repaired = true;
    return sessions;
}

// The result of creating the messages directory is discarded, so construction does not fail on it.
AgentSessionService::AgentSessionService(Manager& store, const SettingsService& settings)
    : store_(store), settings_(settings), messagesDir_(store.GetConfigDir() + "/agent/messages") {
    (void)makeDirectories(messagesDir_);
}

// The id is joined into the path unchecked. Every caller here first requires isSessionIdForm, so
// the id holds no '/' or "..".
std::string AgentSessionService::messagePath(const std::string& id) const { return messagesDir_ + "/" + id + ".json"; }

Result<std::vector<AgentSession>> AgentSessionService::listSessionsLocked() {
    auto text = store_.readDocument(kSessionsKey);
    if (!text) return text.error();
    // Caller must hold mu_. A store with no document under the key yields an empty list.
    if (!text->has_value()) return std::vector<AgentSession>{};
    bool rewrite = false;
    auto sessions = parseSessionsData(**text, rewrite);
    if (!sessions) return sessions.error();

    // A stored "running" outlives its turn only when the program or the
    // agent ended mid-turn: that turn was interrupted.
    {
        // turnsMu_ is taken while mu_ is held. The turn methods take only turnsMu_, so the locks
        // always nest in this one order.
        std::lock_guard lock(turnsMu_);
        for (auto& s : *sessions) {
            // For example, after a crash a session stored as running has no entry in
            // runningTurns_, so it becomes interrupted with a fresh updatedAt.
            if (s.status == kSessionRunning && !runningTurns_.count(s.id)) {
                s.status = kStatusInterrupted;
                s.updatedAt = nowRfc3339Nano();
                rewrite = true;
            }
        }
    }
    // One save covers both repairs. If that save fails, the read fails too, and no list is
    // returned.
    if (rewrite) {
        if (auto st = saveSessionsLocked(*sessions); !st) return st.error();
    }
    return sessions;
}

Status AgentSessionService::saveSessionsLocked(const std::vector<AgentSession>& sessions) {
    return store_.SaveJSON(kSessionsKey, sessions);
}

Result<AgentSession> AgentSessionService::CreateSession(const CreateSessionPayload& payload) {
    std::string dir = payload.workingDirectory;
    // A failing settings load or home lookup is skipped, not reported. If every source is empty,
    // checkWorkingDirectory decides on the empty string.
    if (dir.empty()) {
        if (auto loaded = settings_.LoadAppSettings(); loaded) dir = loaded->general.defaultWorkingDirectory;
    }
    if (dir.empty()) {
        if (auto home = homeDirectory(); home) dir = *home;
    }
    if (auto st = checkWorkingDirectory(dir); !st) return st.error();
    AgentSession session;
    session.id = newSessionId();
    session.title = "新会话";
    session.provider = "claude";
    session.workingDirectory = dir;
    session.status = kStatusIdle;
    session.createdAt = session.updatedAt = nowRfc3339Nano();

    // The list is reread under mu_, so a concurrent create is not overwritten.
    std::lock_guard lock(mu_);
    auto sessions = listSessionsLocked();
    if (!sessions) return sessions.error();
    sessions->push_back(session);
    if (auto st = saveSessionsLocked(*sessions); !st) return st.error();
    return session;
}

Result<std::vector<AgentSession>> AgentSessionService::ListSessions() {
    std::lock_guard lock(mu_);
    return listSessionsLocked();
}

Result<AgentSession> AgentSessionService::GetSession(const std::string& id) {
    std::lock_guard lock(mu_);
    auto sessions = listSessionsLocked();
    if (!sessions) return sessions.error();
    for (const auto& s : *sessions) {
        if (s.id == id) return s;
    }
    return notFound(id);
}

template <class Change>
Status AgentSessionService::updateSession(const std::string& id, Change change) {
    std::lock_guard lock(mu_);
    auto sessions = listSessionsLocked();
    if (!sessions) return sessions.error();
    for (auto& s : *sessions) {
        if (s.id != id) continue;
        change(s);
        s.updatedAt = nowRfc3339Nano();
        return saveSessionsLocked(*sessions);
    }
    return notFound(id);
}

Status AgentSessionService::UpdateSessionWorkingDirectory(const std::string& id, const std::string& dir) {
    // The directory is checked before the lookup, so a bad directory is refused even for an
    // unknown id.
    if (auto st = checkWorkingDirectory(dir); !st) return st;
    return updateSession(id, [&](AgentSession& s) { s.workingDirectory = dir; });
}

Status AgentSessionService::UpdateSessionTitle(const std::string& id, const std::string& title) {
    return updateSession(id, [&](AgentSession& s) { s.title = title; });
}

Status AgentSessionService::UpdateSessionStatus(const std::string& id, const std::string& status) {
    return updateSession(id, [&](AgentSession& s) { s.status = status; });
}

Status AgentSessionService::UpdateAgentSessionId(const std::string& id, const std::string& agentSessionId) {
    return updateSession(id, [&](AgentSession& s) { s.agentSessionId = agentSessionId; });
}

Status AgentSessionService::UpdateSessionPermissionMode(const std::string& id, const std::string& mode) {
    // The bypass mode is stored as an empty string, and any other mode is stored as given.
    return updateSession(id, [&](AgentSession& s) { s.permissionMode = mode == kModeBypassPermissions ? "" : mode; });
}

Status AgentSessionService::UpdateSessionBudget(const std::string& id, double maxBudgetUsd) {
    return updateSession(id, [&](AgentSession& s) { s.maxBudgetUsd = maxBudgetUsd; });
}

Status AgentSessionService::AddSessionUsage(const std::string& id, const SessionUsage& turn) {
    return updateSession(id, [&](AgentSession& s) {
        // The totals are created on the first turn that adds usage. For example, a total of 100
        // input tokens plus a turn of 40 gives 140.
        SessionUsage& total = s.usage ? *s.usage : s.usage.emplace();
        total.inputTokens += turn.inputTokens;
        total.outputTokens += turn.outputTokens;
        total.cacheReadTokens += turn.cacheReadTokens;
        total.cacheCreationTokens += turn.cacheCreationTokens;
        total.costUsd += turn.costUsd;
    });
}

Status AgentSessionService::DeleteSession(const std::string& id) {
    std::lock_guard lock(mu_);
    auto sessions = listSessionsLocked();
    if (!sessions) return sessions.error();
    // Only the first session with the id is removed.
    auto it = std::find_if(sessions->begin(), sessions->end(), [&](const AgentSession& s) { return s.id == id; });
    if (it == sessions->end()) return notFound(id);
    sessions->erase(it);
    // The list is saved before the message file is removed, so a failed save leaves the message
    // file in place.
    if (auto st = saveSessionsLocked(*sessions); !st) return st;
    // Only ids of the session-id form ever name a file.
    if (isSessionIdForm(id)) std::remove(messagePath(id).c_str());
    // The result of std::remove is ignored, so deleting a session that has no message file still
    // succeeds.
    return {};
}

Result<std::vector<AgentMessage>> AgentSessionService::LoadMessages(const std::string& id) const {
    // An id of any other form is reported as not found and never read. A missing file is an empty
    // history.
    if (!isSessionIdForm(id)) return notFound(id);
    auto text = readFileIfExists(messagePath(id));
    if (!text) return text.error();
    std::vector<AgentMessage> messages;
    if (!text->has_value()) return messages;
    if (auto st = json::fromJson(**text, messages); !st) return st.error();
    return messages;
}

// Appends by rewriting the file: every stored message is loaded, one is added and all are written
// back. Holding mu_ keeps two concurrent appends from losing one.
Status AgentSessionService::SaveMessage(const AgentMessage& message) {
    if (!isSessionIdForm(message.sessionId)) return notFound(message.sessionId);
    std::lock_guard lock(mu_);
    // LoadMessages takes no lock, so calling it while mu_ is held cannot deadlock.
    auto messages = LoadMessages(message.sessionId);
    if (!messages) return messages.error();
    messages->push_back(message);
    std::string text = json::toJson(*messages, /*indent=*/true);
    // Replaced whole through a temporary file: a crash, or a LoadMessages
    // running at the same moment, never sees half a chat.
    return replaceFileAtomically(messagePath(message.sessionId), text, 0644);
}

// Call this before storing the running status. A list read between the two steps would otherwise
// find running without a turn and store interrupted.
void AgentSessionService::turnStarted(const std::string& id) {
    std::lock_guard lock(turnsMu_);
    runningTurns_.insert(id);
}

void AgentSessionService::turnEnded(const std::string& id) {
    std::lock_guard lock(turnsMu_);
    runningTurns_.erase(id);
}

// After this, the next list read turns every stored running status into interrupted.
void AgentSessionService::allTurnsEnded() {
    std::lock_guard lock(turnsMu_);
    runningTurns_.clear();
}

}  // namespace torvane::agent
