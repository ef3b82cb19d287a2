#include "storage/manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "core/paths.hpp"

namespace torvane {

namespace {

Error systemError(const std::string& op, const std::string& path, int err) {
    return Error(op + " " + path + ": " + std::strerror(err));
}

std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string randomSuffix() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return std::to_string(rng() % 10000000000ULL);
}

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("write", path, errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Manager::Manager() : Manager(dataDirectoryPath()) {}

Manager::Manager(std::string configDir) : configDir_(std::move(configDir)) {
    (void)makeDirectories(configDir_);
    historyLocalPath_ = configDir_ + "/history_local.json";
    historyPublicPath_ = configDir_ + "/history_public.json";
    configsPath_ = configDir_ + "/configs.json";
    pathsPath_ = configDir_ + "/paths.json";
}

std::string Manager::pathForKey(std::string_view key) const {
    if (key == "history_local") return historyLocalPath_;
    if (key == "history_public") return historyPublicPath_;
    if (key == "configs") return configsPath_;
    if (key == "paths") return pathsPath_;
    return configDir_ + "/" + std::string(key) + ".json";
}

Result<std::optional<std::string>> Manager::readDocument(std::string_view key) const {
    std::string path = pathForKey(key);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return systemError("open", path, errno);
    }
    std::string out;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return systemError("read", path, err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(out));
}

Status Manager::saveDocument(std::string_view key, std::string_view bytes) {
    std::lock_guard lock(mu_);
    std::string path = pathForKey(key);
    std::string dir = parentOf(path);
    if (key != "history_local" && key != "history_public" && key != "configs" && key != "paths") {
        (void)makeDirectories(dir);
    }

    std::string tmp;
    int fd = -1;
    // O_EXCL makes the name ours alone; retry on the rare clash.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = path + ".tmp-" + randomSuffix();
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return systemError("open", tmp, errno);
    }
    if (fd < 0) return systemError("open", tmp, EEXIST);
    // The mode must not depend on the umask.
    (void)::fchmod(fd, 0600);

    if (auto st = writeAll(fd, bytes, tmp); !st) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return st;
    }
    // Flush before the rename: otherwise a power loss can leave the new name
    // pointing at an empty file where a complete document stood.
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return systemError("sync", tmp, err);
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return systemError("close", tmp, err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return Error("rename " + tmp + " " + path + ": " + std::strerror(err));
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace torvane
