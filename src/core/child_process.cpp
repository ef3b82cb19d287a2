/*
 * Starts children through posix_spawn with only the three standard descriptors inherited, a
 * caller-given environment and default signal handling, then tracks each through a ChildProcess
 * whose wait() and kill() share a mutex and a reaped flag. Pipes made here close on exec, so a
 * child holds only the ends spawn() duplicates onto its standard descriptors. findExecutable
 * resolves a bare name against a PATH text beforehand, since spawn does no lookup.
 */
#include "core/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace torvane {

namespace {

// Only an ASCII capital at the front changes, so "Killed" from strsignal becomes "killed" and
// strerror texts read as the tail of a message.
std::string lowerFirst(std::string s) {
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

std::string describeWaitStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal: " + lowerFirst(strsignal(WTERMSIG(status)));
    return "unknown wait status " + std::to_string(status);
}

}  // namespace

Result<Pipe> makePipe() {
    int fds[2];
    // pipe2 sets close-on-exec together with the creation, so a child spawned on another thread in
    // between cannot inherit either end.
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error(lowerFirst(std::strerror(errno)));
    return Pipe{fds[0], fds[1]};
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const SpawnOptions& options) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Runs on both the success and the failure path, once posix_spawn has returned and no longer
    // uses the actions or attributes.
    auto release = [&] {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    };

    const int targets[3] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    const int sources[3] = {options.stdinFd, options.stdoutFd, options.stderrFd};
    for (int i = 0; i < 3; ++i) {
        // dup2 clears close-on-exec on the copy, so the child keeps exactly
        // these three and nothing else of ours.
        if (sources[i] >= 0) {
            posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
        } else {
            posix_spawn_file_actions_addopen(&actions, targets[i], "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    // An empty mask unblocks every signal in the child, and SETSIGDEF with the full set returns
    // each disposition to its default.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Signals we ignore (SIGPIPE) must not stay ignored in the child.
    posix_spawnattr_setsigdefault(&attr, &all);
    if (options.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child's group id equal its own pid, which kill() relies on when it
        // signals -pid_.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);

    // The pointers borrow from the strings in options, which live through the posix_spawn call;
    // both arrays end with the nullptr exec requires.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.executable.c_str()));
    for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : options.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, options.executable.c_str(), &actions, &attr, argv.data(), envp.data());
    release();
    if (rc != 0) return Error("fork/exec " + options.executable + ": " + lowerFirst(std::strerror(rc)));
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, options.newProcessGroup));
}

ExitStatus ChildProcess::wait() {
    // Wait without reaping first: until the reap below the process id stays
    // ours, so a concurrent kill() can never reach a stranger.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno == EINTR) continue;
        // A failure other than EINTR marks the child reaped, so kill() stops signalling a pid that
        // wait can no longer account for.
        std::lock_guard lock(mu_);
        reaped_ = true;
        return ExitStatus{false, "wait: " + lowerFirst(std::strerror(errno))};
    }
    std::lock_guard lock(mu_);
    int status = 0;
    // Reaping and setting reaped_ happen under the lock kill() takes, so kill() never runs between
    // the two.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    reaped_ = true;
    bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ExitStatus{clean, describeWaitStatus(status)};
}

void ChildProcess::kill() {
    std::lock_guard lock(mu_);
    if (reaped_) return;
    if (group_) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

std::string findExecutable(const std::string& name, const std::string& pathValue) {
    // A name with a slash is used as it stands, needing only execute permission; PATH is not
    // searched.
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    std::size_t start = 0;
    // Using <= lets a trailing ':' or an empty pathValue produce a final empty element: "" gives
    // the single candidate "./name", and "/bin:" gives "/bin/name" then "./name"; start then
    // passes size() and the loop ends.
    while (start <= pathValue.size()) {
        std::size_t end = pathValue.find(':', start);
        if (end == std::string::npos) end = pathValue.size();
        std::string dir = pathValue.substr(start, end - start);
        // An empty element means the working directory, as in every shell.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st {};
        // S_ISREG skips a directory that carries the program's name, even though directories
        // usually have the execute bit.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace torvane
