/*
 * Wraps POSIX open, write, read, fsync and rename so callers get whole-file writes and reads, with
 * errors phrased as "op path: reason". writeAll is the loop both writers share.
 * replaceFileAtomically builds on it: it writes a randomly named sibling, syncs it, then renames
 * it over the target. Stamps built by stampFrom let a caller compare a version it wrote or read
 * with what stands on disk later. Both the stamp and the content are taken from the same open
 * descriptor.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace torvane {

namespace {

FileStamp stampFrom(const struct stat& st) {
    FileStamp s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    // Seconds times 1e9 plus the nanoseconds: 2 s and 5 ns give 2000000005.
    s.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return s;
}

std::string randomSuffix() {
    // Each thread seeds its own generator once from random_device, so calls need no lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    // The modulo keeps the suffix to at most ten decimal digits.
    return std::to_string(rng() % 10000000000ULL);
}

}  // namespace

std::string parentDirectory(const std::string& path) {
    // "a/b" gives "a", "/x" gives "/" and "x" gives "."; a trailing slash is cut off as well, so
    // "d/" gives "d".
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

Error osError(std::string_view op, const std::string& path, int err) {
    std::string reason = std::strerror(err);
    // Only an ASCII capital is lowered: "No such file or directory" becomes "no such file or
    // directory".
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return Error(std::string(op) + " " + path + ": " + reason);
}

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // Nothing was written, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return osError("write", path, errno);
        }
        // A short write drops only the bytes that went out, and the loop sends the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

FileStamp stampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return stampFrom(st);
}

Status writeFile(const std::string& path, std::string_view bytes, mode_t mode) {
    // O_TRUNC empties an existing file before the first byte goes in; `mode` applies only when the
    // file is created.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return osError("open", path, errno);
    if (auto st = writeAll(fd, bytes, path); !st) {
        ::close(fd);
        return st;
    }
    if (::close(fd) != 0) return osError("close", path, errno);
    return {};
}

Status replaceFileAtomically(const std::string& path, std::string_view bytes, mode_t mode, FileStamp* written) {
    std::string tmp;
    int fd = -1;
    // O_EXCL makes the name ours alone; retry on the rare clash.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = path + ".tmp-" + randomSuffix();
        // The temporary file is 0600 while it is being filled; fchmod below sets the final mode.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return osError("open", tmp, errno);
    }
    // After 100 clashes the error names the last name tried.
    if (fd < 0) return osError("open", tmp, EEXIST);
    // The mode must not depend on the umask.
    (void)::fchmod(fd, mode);

    // Every caller has already closed the descriptor, so this only removes the temporary name.
    auto fail = [&](Error e) -> Status {
        ::unlink(tmp.c_str());
        return e;
    };
    if (auto st = writeAll(fd, bytes, tmp); !st) {
        ::close(fd);
        return fail(st.error());
    }
    // Flushed before the rename: otherwise a power loss can leave the name
    // pointing at an empty file where a complete one stood.
    if (::fsync(fd) != 0) {
        // errno is saved first because close may overwrite it.
        int err = errno;
        ::close(fd);
        return fail(osError("sync", tmp, err));
    }
    // Renaming keeps the inode, its size and its modification time.
    struct stat st {};
    // fstat on the still-open descriptor stamps exactly the bytes just written, and the rename
    // keeps that stamp.
    const bool stamped = written && ::fstat(fd, &st) == 0;
    if (::close(fd) != 0) return fail(osError("close", tmp, errno));
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(osError("rename " + tmp, path, errno));
    // If fstat failed, the stamp falls back to a stat of `path` after the rename.
    if (written) *written = stamped ? stampFrom(st) : stampOf(path);
    // Syncing the directory makes the rename itself durable. A failure here is ignored because the
    // replacement has already taken place.
    int dfd = ::open(parentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<std::optional<std::string>> readFileIfExists(const std::string& path, FileStamp* stamp) {
    // Cleared first, so a missing file or a failure leaves exists == false.
    if (stamp) *stamp = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return osError("open", path, errno);
    }
    std::string out;
    struct stat st {};
    // A failed fstat is tolerated: the stamp stays empty and the read goes on.
    if (::fstat(fd, &st) == 0) {
        if (stamp) *stamp = stampFrom(st);
        // Reserving the size avoids regrowth; the loop still reads until end of file, so a file
        // that grew is read whole.
        if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return osError("read", path, err);
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(out));
}

}  // namespace torvane
