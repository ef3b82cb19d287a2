// Child processes with pipes: start one with a chosen environment and
// working directory, wait for its end, kill it. The agent's runtime and the
// login shells asked for the Claude variables both run this way.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace torvane {

// Both ends close on exec, so a child only ever holds the ends it was given.
struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
};
Result<Pipe> makePipe();
void closeFd(int& fd);

struct SpawnOptions {
    std::string executable;                // a path; it is not looked up on PATH
    std::vector<std::string> args;         // without the program name
    std::vector<std::string> environment;  // "NAME=value" entries, the whole environment
    std::string workingDirectory;          // empty: the caller's
    // The descriptors that become the child's standard input, output and
    // error; -1 gives the child /dev/null.
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;
    // Makes the child the leader of a new process group, so that killing the
    // group also ends what it started.
    bool newProcessGroup = false;
};

// How a child ended.
struct ExitStatus {
    bool clean = false;  // exited with status 0
    // "exit status 1", "signal: killed", or the wait's own failure.
    std::string text;
};

// One started child. The wait happens once, on whichever thread calls
// wait(); kill() is safe from any thread and never signals a process id
// that has already been reaped (and so might belong to someone else).
class ChildProcess {
public:
    static Result<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& options);
    ~ChildProcess() = default;

    pid_t pid() const { return pid_; }
    ExitStatus wait();
    // SIGKILL to the child (or its group, when it leads one) unless it has
    // already been waited for.
    void kill();

private:
    explicit ChildProcess(pid_t pid, bool group) : pid_(pid), group_(group) {}

    pid_t pid_;
    bool group_;
    std::mutex mu_;
    bool reaped_ = false;
};

// The process's own environment as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

// `name` looked up in the directories of `pathValue` (a PATH text) as the
// usual search does: the first regular file that may be executed. Empty
// when none.
std::string findExecutable(const std::string& name, const std::string& pathValue);

}  // namespace torvane
