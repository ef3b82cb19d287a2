/*
 * Stores the agent's own settings under one store key and finds the user's Claude variables from
 * three sources: the Claude settings file's env object, the environment a login shell prints, and
 * this process's environment. The sources are reached only through the Probes functions, so
 * detection can run on fixed inputs. realProbes wires them to getenv, a login-shell run and the
 * settings file in the home directory. LoadClaudeEnvStatus and LoadClaudeEnvValues each run the
 * probes again, including login-shell runs that may each take up to their time limit.
 */
#include "agent/settings_service.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>

#include "core/child_process.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace torvane::agent {

namespace {

using Clock = std::chrono::steady_clock;

// The single store key holding AppSettings.
constexpr std::string_view kSettingsKey = "agent/settings";

// Runs one command line, giving it `limit` to print its output and exit
// successfully; past the limit it is killed with everything it started.
std::optional<std::string> outputWithin(const std::string& shell, const std::vector<std::string>& args,
                                        std::chrono::milliseconds limit) {
    // The write end is closed in this process right after spawning, so read sees end of file once
    // the child and whatever inherited its stdout have exited.
    auto out = makePipe();
    if (!out) return std::nullopt;
    SpawnOptions options;
    options.executable = shell;
    options.args = args;
    options.environment = currentEnvironment();
    options.stdoutFd = out->writeEnd;
    options.newProcessGroup = true;
    auto spawned = ChildProcess::spawn(options);
    closeFd(out->writeEnd);
    if (!spawned) {
        closeFd(out->readEnd);
        return std::nullopt;
    }
    std::shared_ptr<ChildProcess> child = std::move(*spawned);
    // One deadline covers both reading and the wait for exit. remainingMs clamps at 0, so poll and
    // wait_for never get a negative timeout.
    const auto deadline = Clock::now() + limit;
    auto remainingMs = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::max<long long>(left, 0));
    };

    std::string output;
    bool timedOut = false;
    char buf[65536];
    for (;;) {
        pollfd p{out->readEnd, POLLIN, 0};
        int ready = ::poll(&p, 1, remainingMs());
        // poll returning 0 means the deadline passed without data. Any other poll failure except
        // EINTR is treated as a timeout too.
        if (ready == 0) {
            timedOut = true;
            break;
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            timedOut = true;
            break;
        }
        ssize_t n = ::read(out->readEnd, buf, sizeof buf);
        // An interrupted read is retried. End of file or another read error ends reading and keeps
        // what arrived.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buf, static_cast<std::size_t>(n));
    }
    closeFd(out->readEnd);

    // wait runs on its own thread so the exit can be awaited with a timeout. The lambda holds its
    // own shared_ptr copy, which keeps the child alive for that thread.
    auto exit = std::async(std::launch::async, [child] { return child->wait(); });
    // For example, a shell that finishes printing at 500 ms of a 2 s limit has 1.5 s left to exit
    // before it is killed.
    if (timedOut || exit.wait_for(std::chrono::milliseconds(remainingMs())) != std::future_status::ready) {
        child->kill();
        (void)exit.get();
        // exit.get waits for the wait thread to return after the kill, and the output is dropped.
        return std::nullopt;
    }
    // Unless ChildProcess reports the exit as clean, the output is dropped even if it is complete.
    if (!exit.get().clean) return std::nullopt;
    return output;
}

}  // namespace

// The first candidate that answers wins, so order matters. For example, SHELL=/bin/bash gives
// bash, zsh, sh, because the second bash is dropped.
std::vector<std::string> loginShellCandidates(const std::string& shellVariable) {
    std::vector<std::string> out;
    for (const std::string& c :
         {shellVariable, std::string("/bin/zsh"), std::string("/bin/bash"), std::string("/bin/sh")}) {
        if (!c.empty() && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    return out;
}

// Lines are split on '\n' only. A later line with the same name overwrites an earlier one, and
// lines without '=' are skipped.
EnvMap parseEnvListing(std::string_view listing) {
    EnvMap env;
    std::size_t pos = 0;
    while (pos < listing.size()) {
        std::size_t end = listing.find('\n', pos);
        if (end == std::string_view::npos) end = listing.size();
        std::string_view line = listing.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Splits at the first '='. For " PATH =/a=b" the name is "PATH" and the value "/a=b".
        env[std::string(trimWhiteSpace(line.substr(0, eq)))] = std::string(line.substr(eq + 1));
    }
    return env;
}

EnvMap loginShellListing(const std::vector<std::string>& candidates, std::chrono::milliseconds limit) {
    for (const auto& shell : candidates) {
        // The interactive login run comes first so that interactive startup files are read. The
        // non-interactive run is the fallback when the first fails or times out.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-l", "-i", "-c", "env"}, std::vector<std::string>{"-l", "-c", "env"}}) {
            // The first successful run wins even if it printed nothing, which yields an empty map.
            if (auto output = outputWithin(shell, args, limit)) return parseEnvListing(*output);
        }
    }
    return {};
}

std::optional<EnvMap> settingsFileEnv(std::string_view text) {
    auto parsed = json::parse(text);
    // Text that fails to parse, text that is not an object, or a missing or non-object env all
    // give none.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Value* env = parsed->as_object().if_contains("env");
    if (!env || !env->is_object()) return std::nullopt;
    EnvMap out;
    for (const auto& member : env->as_object()) {
        // One value of another kind makes the whole file count for nothing,
        // as a strict decoder of string maps would.
        if (!member.value().is_string()) return std::nullopt;
        out[std::string(member.key())] = std::string(member.value().as_string());
    }
    return out;
}

ClaudeEnvStatus detectClaudeEnv(const EnvMap& settingsFile, const EnvMap& shell,
                                const std::function<bool(const std::string&)>& inProcessEnv) {
    ClaudeEnvStatus status;
    for (const auto& name : kRecognisedVariables) {
        EnvVarStatus v{name, false, ""};
        // A settings-file value counts only when non-empty. For example, ANTHROPIC_MODEL="" in the
        // file but exported in the environment reports source "env".
        if (auto it = settingsFile.find(name); it != settingsFile.end() && !it->second.empty()) {
            v.detected = true;
            v.source = "settings.json";
        } else if (inProcessEnv(name) || shell.count(name)) {
            v.detected = true;
            v.source = "env";
        }
        status.variables.push_back(v);
    }
    return status;
}

EnvMap claudeEnvValues(const EnvMap& settingsFile, const EnvMap& shell) {
    EnvMap values;
    // Shell values go in first so that settings-file values overwrite them. An empty file value
    // never replaces a shell value. The process environment is not consulted here.
    for (const auto& [name, value] : shell) {
        if (name.starts_with("ANTHROPIC_")) values[name] = value;
    }
    for (const auto& [name, value] : settingsFile) {
        // API_TIMEOUT names come only from the settings file, never from the shell.
        if ((name.starts_with("ANTHROPIC_") || name.starts_with("API_TIMEOUT")) && !value.empty()) values[name] = value;
    }
    return values;
}

SettingsService::Probes SettingsService::realProbes() {
    Probes p;
    // A variable that is set but empty gives "", not nullopt, so it counts as present.
    p.lookupEnv = [](const std::string& name) -> std::optional<std::string> {
        if (const char* v = std::getenv(name.c_str())) return std::string(v);
        return std::nullopt;
    };
    p.loadShellEnv = [] {
        const char* shell = std::getenv("SHELL");
        // With SHELL unset, "" is passed, and loginShellCandidates drops it.
        return loginShellListing(loginShellCandidates(shell ? shell : ""));
    };
    p.loadSettingsFileEnv = [] {
        auto home = homeDirectory();
        if (!home) return EnvMap{};
        auto text = readFileIfExists(*home + "/.claude/settings.json");
        // A read error, a missing file or an unusable file all give an empty map.
        if (!text || !*text) return EnvMap{};
        return settingsFileEnv(**text).value_or(EnvMap{});
    };
    return p;
}

// The result of creating the agent directory is discarded.
SettingsService::SettingsService(Manager& store, Probes probes) : store_(store), probes_(std::move(probes)) {
    (void)makeDirectories(store_.GetConfigDir() + "/agent");
}

Result<AppSettings> SettingsService::LoadAppSettings() const {
    AppSettings settings;
    // LoadJSON fills a default-constructed AppSettings.
    if (auto st = store_.LoadJSON(kSettingsKey, settings); !st) return st.error();
    return settings;
}

Status SettingsService::SaveGeneralSettings(const GeneralSettings& general) {
    // Reads and rewrites the whole stored settings so that fields other than
    // defaultWorkingDirectory keep their stored values.
    auto settings = LoadAppSettings();
    if (!settings) return settings.error();
    settings->general.defaultWorkingDirectory = general.defaultWorkingDirectory;
    return store_.SaveJSON(kSettingsKey, *settings);
}

ClaudeEnvStatus SettingsService::LoadClaudeEnvStatus() const {
    // A probe left unset counts as an empty source.
    EnvMap file = probes_.loadSettingsFileEnv ? probes_.loadSettingsFileEnv() : EnvMap{};
    EnvMap shell = probes_.loadShellEnv ? probes_.loadShellEnv() : EnvMap{};
    // Only whether lookupEnv returns a value matters, not the value itself.
    return detectClaudeEnv(file, shell,
                           [&](const std::string& name) { return probes_.lookupEnv && probes_.lookupEnv(name); });
}

EnvMap SettingsService::LoadClaudeEnvValues() const {
    EnvMap file = probes_.loadSettingsFileEnv ? probes_.loadSettingsFileEnv() : EnvMap{};
    EnvMap shell = probes_.loadShellEnv ? probes_.loadShellEnv() : EnvMap{};
    return claudeEnvValues(file, shell);
}

}  // namespace torvane::agent
