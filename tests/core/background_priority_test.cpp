/*
 * Checks that enterBackgroundPriority lowers both the CPU nice value and the I/O priority of only
 * the thread that calls it. It also checks that a process forked from that thread inherits both
 * values, while the main thread keeps its own. The thread's values are read from inside a separate
 * std::thread, which is joined before any assertion runs.
 */
#include "core/background_priority.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {

using namespace torvane;

// getpriority with PRIO_PROCESS and a Linux thread id reads that one thread's nice value, not the
// whole process's. An argument of 0 means the caller, which the forked child uses.
int niceOf(pid_t tid) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid)); }
// Raw ioprio_get call, because the C library has no wrapper for it. The value 1 selects a single
// process or thread by id, and 0 again means the caller. The result packs the class above bit 13
// and the level in the low bits.
long ioPriorityOf(pid_t tid) { return ::syscall(SYS_ioprio_get, 1, tid); }

TEST(BackgroundPriority, OnlyTheCallingThreadAndWhatItStartsGoBelow) {
    // The kernel thread id is needed here because pthread ids cannot be passed to getpriority or
    // ioprio_get.
    const pid_t mainTid = static_cast<pid_t>(::syscall(SYS_gettid));
    const int mainNice = niceOf(mainTid);
    const long mainIo = ioPriorityOf(mainTid);
    int threadNice = 0, childNice = 0;
    long threadIo = 0, childIo = 0;
    std::thread([&] {
        enterBackgroundPriority();
        const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
        threadNice = niceOf(tid);
        threadIo = ioPriorityOf(tid);
        // A child process started from this thread, as the agent's is.
        pid_t pid = ::fork();
        // The child only compares its own inherited values with the thread's and reports the
        // answer through its exit status. It calls _exit so that no gtest or static destructors
        // run in the forked copy.
        if (pid == 0) {
            const bool same = niceOf(0) == threadNice && ioPriorityOf(0) == threadIo;
            ::_exit(same ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The sentinel values -100 and -1 can never equal real priorities, so a child that saw
        // different values, or died, makes both child assertions below fail.
        childNice = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? threadNice : -100;
        childIo = childNice == threadNice ? threadIo : -1;
    }).join();

    // The nice value is capped at 19, the highest niceness Linux allows, so a main thread that is
    // already near the top still yields exactly 19 rather than an out-of-range value.
    EXPECT_EQ(threadNice, std::min(mainNice + kBackgroundNiceIncrement, 19));
    // Best effort (class 2), its lowest level 7.
    EXPECT_EQ(threadIo, (2 << 13) | 7);
    EXPECT_EQ(childNice, threadNice);
    EXPECT_EQ(childIo, threadIo);
    // The thread that called nothing keeps what it had.
    EXPECT_EQ(niceOf(mainTid), mainNice);
    EXPECT_EQ(ioPriorityOf(mainTid), mainIo);
}

}  // namespace
