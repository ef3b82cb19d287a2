#include "core/background_priority.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace torvane {

namespace {

// From linux/ioprio.h, which glibc does not wrap.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioLowestLevel = 7;

}  // namespace

void enterBackgroundPriority() {
    // On Linux a thread is a task of its own: PRIO_PROCESS with its id sets
    // the priority of this thread alone.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    int nice = ::getpriority(PRIO_PROCESS, tid);
    if (errno != 0) nice = 0;
    (void)::setpriority(PRIO_PROCESS, tid, std::min(nice + kBackgroundNiceIncrement, 19));
    (void)::syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid),
                    (kIoprioClassBestEffort << kIoprioClassShift) | kIoprioLowestLevel);
}

}  // namespace torvane
