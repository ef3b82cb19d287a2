#include "core/log.hpp"

#include <fcntl.h>
#include <unistd.h>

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
}  // namespace

Status openLogFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0644);
    if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
    std::lock_guard lock(gLogMu);
    if (gLogFd != STDERR_FILENO) ::close(gLogFd);
    gLogFd = fd;
    return {};
}

void logLine(std::string_view message) {
    std::string line = logTimestamp(std::chrono::system_clock::now());
    line.push_back(' ');
    line.append(redactSecrets(message));
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    std::lock_guard lock(gLogMu);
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
