#include "core/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/secret_redaction.hpp"

namespace torvane {

namespace {

std::mutex gLogMu;
int gLogFd = STDERR_FILENO;
// For the log file (not standard error): its size and the most it may hold.
bool gLogBounded = false;
std::uint64_t gLogSize = 0;
std::uint64_t gLogLimit = kLogFileLimit;

std::string limitText(std::uint64_t limit) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    return limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB" : std::to_string(limit) + " 字节";
}

// The offset of the first line that starts at or after `from`, or `size`
// when no line does.
std::uint64_t nextLineStart(int fd, std::uint64_t from, std::uint64_t size) {
    if (from == 0) return 0;
    char buf[65536];
    // The byte before `from` may already end a line.
    std::uint64_t at = from - 1;
    while (at < size) {
        ssize_t n = ::pread(fd, buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, size - at)),
                            static_cast<off_t>(at));
        if (n <= 0) return size;
        if (const void* nl = std::memchr(buf, '\n', static_cast<std::size_t>(n))) {
            return at + static_cast<std::uint64_t>(static_cast<const char*>(nl) - buf) + 1;
        }
        at += static_cast<std::uint64_t>(n);
    }
    return size;
}

// Keeps the newest half of the log file in place: a line marking the cut,
// then the whole lines of the last half, moved to the front. The copy runs
// front to back and the marker is far shorter than what is dropped, so no
// byte is overwritten before it has been moved. A file that cannot be
// rewritten is emptied rather than left to grow.
void keepNewestHalfLocked() {
    // The size on disk, in case a write was cut short.
    struct stat st {};
    if (::fstat(gLogFd, &st) == 0) gLogSize = static_cast<std::uint64_t>(st.st_size);
    if (gLogSize <= gLogLimit / 2) return;
    const std::uint64_t start = nextLineStart(gLogFd, gLogSize - gLogLimit / 2, gLogSize);
    const std::string marker = logTimestamp(std::chrono::system_clock::now()) + " [Log] app.log 超过 " +
                               limitText(gLogLimit) + "，已删去较早的 " + std::to_string(start) + " 字节\n";
    // Only after a failed write can so little be dropped; the marker would
    // then overwrite what is still to be moved.
    if (start < marker.size()) return;
    bool ok = ::pwrite(gLogFd, marker.data(), marker.size(), 0) == static_cast<ssize_t>(marker.size());
    std::uint64_t to = marker.size();
    std::string buf(1 << 20, '\0');
    for (std::uint64_t from = start; ok && from < gLogSize;) {
        ssize_t n =
            ::pread(gLogFd, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), gLogSize - from)),
                    static_cast<off_t>(from));
        ok = n > 0 && ::pwrite(gLogFd, buf.data(), static_cast<std::size_t>(n), static_cast<off_t>(to)) == n;
        if (!ok) break;
        from += static_cast<std::uint64_t>(n);
        to += static_cast<std::uint64_t>(n);
    }
    if (!ok) to = 0;
    (void)::ftruncate(gLogFd, static_cast<off_t>(to));
    (void)::lseek(gLogFd, static_cast<off_t>(to), SEEK_SET);
    gLogSize = to;
}

}  // namespace

Status openLogFile(const std::string& path, std::uint64_t limit) {
    // Read as well as written, and not O_APPEND: the file is rewritten in
    // place when it reaches its limit, and every write is made under the
    // lock at the offset kept.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
    std::lock_guard lock(gLogMu);
    if (gLogFd != STDERR_FILENO) ::close(gLogFd);
    gLogFd = fd;
    gLogBounded = true;
    gLogSize = 0;
    // Room for the marker line and some lines after it.
    gLogLimit = std::max<std::uint64_t>(limit, 4096);
    return {};
}

void logLine(std::string_view message) {
    std::string line = logTimestamp(std::chrono::system_clock::now());
    line.push_back(' ');
    line.append(redactSecrets(message));
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::lock_guard lock(gLogMu);
    if (gLogBounded) {
        // At most a quarter, so that the newest half, the marker and this
        // line fit within the limit together.
        const std::uint64_t longest = gLogLimit / 4;
        if (line.size() > longest) {
            const std::string note = " … (" + std::to_string(line.size() - 1) + " 字节)\n";
            line.resize(longest - note.size());
            line += note;
        }
        if (gLogSize + line.size() > gLogLimit) keepNewestHalfLocked();
        gLogSize += line.size();
    }
    // A log line that cannot be written has nowhere else to be reported.
    (void)writeAll(gLogFd, line, "app.log");
}

void logf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n >= 0) {
        std::string buf(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(buf.data(), buf.size(), format, args);
        buf.resize(static_cast<std::size_t>(n));
        logLine(buf);
    }
    va_end(args);
}

std::string maskSecret(std::string_view secret) {
    if (secret.size() <= 8) return "****";
    return std::string(secret.substr(0, 4)) + "****" + std::string(secret.substr(secret.size() - 4));
}

}  // namespace torvane
