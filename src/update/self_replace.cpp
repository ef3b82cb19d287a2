/*
 * Carries out the replacement sequence. The new program is written and fsynced as the .new file,
 * the old one is linked or copied to the .old name, the .new file is renamed over the target, the
 * directory is synced and the .old file is removed. A hook can stop the sequence between steps,
 * and failures remove both helper files. ApplyBinaryUpdate verifies the source's digest, rewinds
 * it and then runs this sequence.
 */
#include "update/self_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <vector>

#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "update/running_sha256.hpp"

namespace torvane {

namespace {

constexpr mode_t kExecutableMode = 0755;
constexpr std::size_t kCopyBlock = 1 << 20;

// A path without a slash is returned whole.
std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty hook lets every step proceed.
Status runHook(const InstallStepHook& hook, InstallStep step) { return hook ? hook(step) : Status(); }

// Copies everything from `in` (from its offset) to `out`; `onFirstBlock`
// runs once the first block is written.
Status copyAll(int in, const std::string& inPath, int out, const std::string& outPath,
               const std::function<Status()>& onFirstBlock = {}) {
    std::vector<char> block(kCopyBlock);
    bool first = true;
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return osError("read", inPath, errno);
        if (n == 0) return {};
        if (auto st = writeAll(out, std::string_view(block.data(), static_cast<std::size_t>(n)), outPath); !st) {
            return st;
        }
        // Runs only once, and only after the first block has been written successfully; an empty
        // source never triggers it.
        if (first && onFirstBlock) {
            if (auto st = onFirstBlock(); !st) return st;
        }
        first = false;
    }
}

// Creates (or truncates) `path` with exactly 0755, fills it from `in` and
// flushes it to disk before it is closed.
Status writeExecutable(const std::string& path, int in, const std::string& inPath,
                       const std::function<Status()>& onFirstBlock) {
    // O_TRUNC lets a leftover helper file from an earlier attempt be overwritten instead of
    // failing.
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kExecutableMode);
    if (out < 0) return osError("open", path, errno);
    // Closes the descriptor but leaves the partial file; replaceExecutable removes it.
    auto fail = [&](Error e) -> Status {
        ::close(out);
        return e;
    };
    // The mode must not depend on the umask.
    if (::fchmod(out, kExecutableMode) != 0) return fail(osError("chmod", path, errno));
    if (auto st = copyAll(in, inPath, out, path, onFirstBlock); !st) return fail(st.error());
    // Flushed before the rename: otherwise a power loss could leave the
    // target naming an empty file.
    if (::fsync(out) != 0) return fail(osError("sync", path, errno));
    // After a failed close the descriptor is not closed a second time.
    if (::close(out) != 0) return osError("close", path, errno);
    return {};
}

// Gives the old program its ".old" name without taking away its own: a hard
// link where the file system has them, a copy where it does not.
Status keepOldProgram(const InstallPlan& plan) {
    // A stale .old file is removed first, because link fails when its new name already exists.
    if (::unlink(plan.oldPath.c_str()) != 0 && errno != ENOENT) return osError("remove", plan.oldPath, errno);
    if (::link(plan.target.c_str(), plan.oldPath.c_str()) == 0) return {};
    const int linkError = errno;
    // These errors mean the file system will not make this hard link, so the program is copied
    // instead. Any other link error is reported.
    if (linkError != EPERM && linkError != EMLINK && linkError != EOPNOTSUPP && linkError != EXDEV) {
        return osError("link " + plan.target, plan.oldPath, linkError);
    }
    const int in = ::open(plan.target.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return osError("open", plan.target, errno);
    // The copy gets mode 0755 whatever the original's mode was, and it is fsynced like the new
    // file.
    Status copied = writeExecutable(plan.oldPath, in, plan.target, {});
    ::close(in);
    return copied;
}

// Makes the rename durable by syncing the parent directory. This is best effort: an open or fsync
// failure is ignored.
void syncDirectory(const std::string& path) {
    const int dfd = ::open(parentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    (void)::fsync(dfd);
    ::close(dfd);
}

}  // namespace

InstallPlan planInstall(const std::string& target) {
    const std::string dir = parentDirectory(target);
    const std::string name = baseName(target);
    // For a target named tool in /usr/bin, this gives /usr/bin/.tool.new and /usr/bin/.tool.old.
    // For a target directly under "/", it gives /.tool.new and /.tool.old, so no double slash is
    // produced.
    const std::string prefix = dir == "/" ? "/." : dir + "/.";
    return InstallPlan{target, prefix + name + ".new", prefix + name + ".old"};
}

Result<std::string> runningExecutablePath() {
    // The first result is cached even when it is an error. Later calls never retry.
    static std::once_flag once;
    static Result<std::string> path = Error("not resolved");
    std::call_once(once, [] {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
        // readlink does not terminate the buffer, so its length is used. A result that fills the
        // whole buffer may be truncated and is reported as ENAMETOOLONG.
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
            path = osError("readlink", "/proc/self/exe", n < 0 ? errno : ENAMETOOLONG);
        } else {
            path = std::string(buffer, static_cast<std::size_t>(n));
        }
    });
    return path;
}

Status replaceExecutable(const InstallPlan& plan, int sourceFd, const std::string& sourcePath,
                         const InstallStepHook& beforeStep) {
    // Unlinks the .old name too, which also clears a stale one from an earlier run; the target
    // itself is never touched.
    auto removeHelpers = [&](Error e) -> Status {
        ::unlink(plan.newPath.c_str());
        ::unlink(plan.oldPath.c_str());
        return e;
    };
    if (auto st = runHook(beforeStep, InstallStep::WriteNew); !st) return st;
    if (auto st = writeExecutable(plan.newPath, sourceFd, sourcePath,
                                  [&] { return runHook(beforeStep, InstallStep::NewPartlyWritten); });
        !st) {
        return removeHelpers(st.error());
    }
    if (auto st = runHook(beforeStep, InstallStep::KeepOld); !st) return removeHelpers(st.error());
    // Until this succeeds, the old program has only its original name.
    if (auto st = keepOldProgram(plan); !st) return removeHelpers(st.error());
    if (auto st = runHook(beforeStep, InstallStep::Swap); !st) return removeHelpers(st.error());
    // The one step that changes the target: atomic, so the path names the
    // old file until it names the new one. A failure leaves the old one.
    if (::rename(plan.newPath.c_str(), plan.target.c_str()) != 0) {
        return removeHelpers(osError("rename " + plan.newPath, plan.target, errno));
    }
    syncDirectory(plan.target);
    ::unlink(plan.oldPath.c_str());
    return {};
}

Status ApplyBinaryUpdate(const std::string& path, std::string_view expected, const ReplaceOptions& options) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return osError("open", path, errno);
    // Closes the source on every return, including after a successful replacement.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    auto digest = sha256OfOpenFile(fd, path);
    if (!digest) return digest.error();
    const std::string got = crypto::hexEncode(*digest);
    // The hex comparison ignores letter case. An empty expected digest always fails, even though
    // the file was hashed.
    if (expected.empty() || !equalsIgnoringAsciiCase(got, expected)) {
        return Error("sha256 mismatch: got " + got + " want " + std::string(expected));
    }
    // Hashing read the file to its end, and replaceExecutable copies from the current offset, so
    // the file is rewound first.
    if (::lseek(fd, 0, SEEK_SET) != 0) return osError("seek", path, errno);

    std::string target = options.targetPath;
    if (target.empty()) {
        auto running = runningExecutablePath();
        if (!running) return running.error();
        target = *running;
    }
    return replaceExecutable(planInstall(target), fd, path, options.beforeStep);
}

}  // namespace torvane
