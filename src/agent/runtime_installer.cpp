/*
 * Puts a usable agent runtime on disk before the agent starts. EnsureRuntimeExtracted first
 * accepts a runtime beside the executable whose version matches. Otherwise it reads the manifest
 * out of the carried archive, compares it with the one stored in the user directory, and either
 * replaces only the changed components or wipes the directory and unpacks everything. Every
 * extraction streams members through walkTarGz. componentsBelow cleans each member name lexically,
 * and SafeTree opens the parent directories by descriptor with O_NOFOLLOW, caching them across
 * members. After unpacking, setRuntimePermissions marks the runtime's programs executable, and a
 * successful incremental update rewrites the manifest and .version.
 */
#include "agent/runtime_installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <vector>

#include "agent/carried_runtime.hpp"
#include "agent/tar_gz_stream.hpp"
#include "build_settings.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace torvane::agent {

namespace {

// stat follows symbolic links, so a dangling link counts as missing.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The member name as path components below the destination, after the
// lexical cleaning a path join does. None when it climbs out.
std::optional<std::vector<std::string>> componentsBelow(std::string_view name) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    // The `<=` lets the text after the last slash be handled as a final part. For example,
    // "a/./b/../c" gives ["a","c"], and "/etc/x" skips the leading empty part and gives
    // ["etc","x"] below the destination.
    while (pos <= name.size()) {
        std::size_t slash = name.find('/', pos);
        if (slash == std::string_view::npos) slash = name.size();
        std::string_view part = name.substr(pos, slash - pos);
        // A ".." with nothing left to pop would climb above the root, so the whole name is
        // rejected. For example, "a/../../b" pushes a, pops it, then fails on the second "..".
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        pos = slash + 1;
    }
    return parts;
}

// Only a text path for error messages; files and directories themselves are reached through
// descriptors, never through this string.
std::string joined(const std::string& root, const std::vector<std::string>& parts, std::size_t count) {
    std::string out = root;
    for (std::size_t i = 0; i < count; ++i) out += "/" + parts[i];
    return out;
}

// Creates and opens directories below one root without ever following a
// symbolic link, so a link unpacked earlier (or planted beforehand) cannot
// carry a later member outside the root. Opened directories are kept for
// the members that follow, which mostly share their parent.
class SafeTree {
public:
    explicit SafeTree(std::string root) : root_(std::move(root)) {}
    ~SafeTree() {
        for (auto& [_, fd] : open_) ::close(fd);
    }
    SafeTree(const SafeTree&) = delete;
    SafeTree& operator=(const SafeTree&) = delete;

    // The directory made of the first `count` components, created (0755)
    // where missing.
    Result<int> directory(const std::vector<std::string>& parts, std::size_t count) {
        // The cache key is "/a/b" for the first two components, and "" for the root itself.
        std::string key;
        for (std::size_t i = 0; i < count; ++i) key += "/" + parts[i];
        if (auto it = open_.find(key); it != open_.end()) return it->second;
        int fd = -1;
        // The root is made and opened by path, so the link checks apply to the components beneath
        // it.
        if (count == 0) {
            if (auto made = makeDirectories(root_); !made) return made.error();
            fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return osError("open", root_, errno);
        } else {
            // Recursion opens or creates each ancestor first, and each one lands in the cache for
            // later members.
            auto parent = directory(parts, count - 1);
            if (!parent) return parent.error();
            const std::string& name = parts[count - 1];
            // EEXIST is accepted so that an existing directory is reused; if the existing entry is
            // a file or a link, the openat below fails instead.
            if (::mkdirat(*parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
                return osError("mkdir", joined(root_, parts, count), errno);
            }
            fd = ::openat(*parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                // O_NOFOLLOW on a link yields ELOOP, which is reported as ENOTDIR so the message
                // says the component is not a directory.
                int err = errno == ELOOP ? ENOTDIR : errno;
                return osError("mkdir", joined(root_, parts, count), err);
            }
        }
        // At 256 cached descriptors, all of them are closed and the cache restarts with just this
        // one; the parent descriptor used above has already served its purpose.
        if (open_.size() >= kMaxOpen) {
            for (auto& [_, open] : open_) ::close(open);
            open_.clear();
        }
        open_.emplace(key, fd);
        return fd;
    }

private:
    static constexpr std::size_t kMaxOpen = 256;
    std::string root_;
    std::map<std::string, int> open_;
};

// O_NOFOLLOW makes an existing link at this name fail rather than be written through, and O_TRUNC
// overwrites an existing file. The descriptor is closed whether or not copying failed, and the
// copy's status is returned.
Status writeMember(int dirFd, const std::string& name, const std::string& target, mode_t mode, MemberContent& content) {
    int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return Error("创建文件失败 " + target, osError("open", target, errno));
    Status copied = content.forEachBlock([&](std::string_view block) -> Status {
        if (auto st = writeAll(fd, block, target); !st) return Error("写入文件失败 " + target, st.error());
        return {};
    });
    ::close(fd);
    return copied;
}

}  // namespace

// Each location is filled on its own, and a failure is kept as that slot's error, so the installer
// can still use the other locations.
RuntimeLocations RuntimeLocations::forThisProcess() {
    RuntimeLocations where;
    where.archive = carriedRuntimeArchive();
    auto exeDir = executableDirectory();
    where.installedDir = exeDir ? Result<std::string>(*exeDir + "/agent-runtime") : Result<std::string>(exeDir.error());
    auto home = homeDirectory();
    where.userDir = home ? Result<std::string>(*home + "/.torvaneTool/agent/runtime")
                         : Result<std::string>(Error("获取用户主目录失败", home.error()));
    return where;
}

Result<std::string> executableDirectory() {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return Error("readlink /proc/self/exe: " + ec.message());
    // After the file was replaced on disk the link reads "PATH (deleted)";
    // the directory is still the one the program was started from.
    constexpr std::string_view kDeleted = " (deleted)";
    // The length check leaves a path that is nothing but " (deleted)" alone. For example,
    // "/opt/app/tool (deleted)" becomes "/opt/app/tool", whose parent "/opt/app" is returned.
    if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    return parentDirectory(exe);
}

bool runtimeHasVersion(const std::string& dir, const std::string& version) {
    auto text = readFileIfExists(dir + "/.version");
    // A read error or an absent file both mean no match.
    if (!text || !*text) return false;
    if (trimWhiteSpace(**text) != version) return false;
    return exists(dir + "/node") && exists(dir + "/bundle.cjs");
}

Result<RuntimeManifest> readManifestFromTarball(std::span<const unsigned char> archive) {
    std::optional<RuntimeManifest> found;
    Status walked = walkTarGz(archive, [&](const TarMember& m, MemberContent& content) -> Result<Visit> {
        std::string_view name = m.name;
        if (name.starts_with("./")) name.remove_prefix(2);
        // Only a regular-file member is taken, with or without a leading "./".
        if (name != kManifestName || m.kind != TarMember::File) return Visit::Continue;
        auto text = content.readAll();
        if (!text) return Error("读取 manifest 失败", text.error());
        RuntimeManifest manifest;
        if (auto st = json::fromJson(*text, manifest); !st) return Error("解析 manifest 失败", st.error());
        found = manifest;
        // Stopping at the first match means a later member with the same name is never read.
        return Visit::Stop;
    });
    if (!walked) return walked.error();
    if (!found) return Error(".runtime-manifest.json 未在 tarball 中找到");
    return *found;
}

std::optional<RuntimeManifest> loadManifest(const std::string& dir) {
    if (auto text = readFileIfExists(dir + "/" + std::string(kManifestName)); text && *text) {
        RuntimeManifest manifest;
        // A manifest that fails to parse, or whose manifestVersion is not positive, falls through
        // to .version alone.
        if (json::fromJson(**text, manifest).ok() && manifest.manifestVersion > 0) return manifest;
    }
    if (auto version = readFileIfExists(dir + "/.version"); version && *version) {
        RuntimeManifest older;
        // This manifest carries only appVersion, with all three identities empty, which
        // planComponentUpdate treats as needing a full install.
        older.appVersion = std::string(trimWhiteSpace(**version));
        return older;
    }
    return std::nullopt;
}

Status saveManifest(const std::string& dir, const RuntimeManifest& manifest) {
    // Written in place, as the runtime's own files are: the manifest is only
    // a hint, and a torn one simply plans a full extraction next time.
    std::string text = json::toJson(manifest, /*indent=*/true);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (auto st = writeFile(dir + "/" + std::string(kManifestName), text, 0644); !st) {
        return Error("写入 manifest 失败", st.error());
    }
    // .version holds appVersion, which runtimeHasVersion later compares.
    if (auto st = writeFile(dir + "/.version", manifest.appVersion, 0644); !st) {
        return Error("写入 .version 失败", st.error());
    }
    return {};
}

Status extractTarGzSelective(std::span<const unsigned char> archive, const std::string& dest,
                             const std::function<bool(std::string_view name)>& accept) {
    // The tree and its cached descriptors live for this one extraction and are closed when it
    // returns.
    SafeTree tree(dest);
    return walkTarGz(archive, [&](const TarMember& m, MemberContent& content) -> Result<Visit> {
        // accept sees the raw member name, before "./" or ".." are cleaned.
        if (!accept(m.name)) return Visit::Continue;
        auto parts = componentsBelow(m.name);
        if (!parts) return Error("非法 tar 路径: " + m.name);
        const std::string target = joined(dest, *parts, parts->size());
        switch (m.kind) {
            case TarMember::File: {
                // A file whose name cleans to nothing, such as "./", would be the destination
                // itself, so it is refused.
                if (parts->empty()) return Error("创建文件失败 " + target, Error("is a directory"));
                auto dir = tree.directory(*parts, parts->size() - 1);
                if (!dir) return Error("创建父目录失败 " + target, dir.error());
                if (auto st = writeMember(*dir, parts->back(), target, m.permissions, content); !st) return st.error();
                break;
            }
            case TarMember::Symlink: {
                if (parts->empty()) break;
                auto dir = tree.directory(*parts, parts->size() - 1);
                if (!dir) return Error("创建父目录失败 " + target, dir.error());
                // The link target is stored as written and not checked: later members never pass
                // through it, because SafeTree and writeMember refuse links. A failure, such as an
                // existing entry, only skips this member.
                if (::symlinkat(m.linkTarget.c_str(), *dir, parts->back().c_str()) != 0) {
                    logf("[AgentRuntime] 跳过符号链接 %s -> %s: %s", m.name.c_str(), m.linkTarget.c_str(),
                         osError("symlink " + m.linkTarget, target, errno).text().c_str());
                }
                break;
            }
            case TarMember::Directory: {
                if (auto dir = tree.directory(*parts, parts->size()); !dir) {
                    return Error("创建目录失败 " + target, dir.error());
                }
                break;
            }
            case TarMember::Other: break;
        }
        return Visit::Continue;
    });
}

std::vector<std::string> sdkNativeBinaries(const std::string& dir) {
    // Node's names for this build's system and processor.
    const std::string arch = std::string_view(build::kArch) == "amd64" ? "x64" : build::kArch;
    const std::string package = dir + "/node_modules/@anthropic-ai/claude-agent-sdk-" + build::kOs + "-" + arch;
    std::vector<std::string> binaries{package + "/claude"};
    // On Linux the SDK falls back to the build for musl when the one for
    // glibc is not installed.
    if (std::string_view(build::kOs) == "linux") binaries.push_back(package + "-musl/claude");
    return binaries;
}

void setRuntimePermissions(const std::string& dir) {
    // Every chmod failure in this function is only logged; the caller gets no error.
    if (::chmod((dir + "/node").c_str(), 0755) != 0) {
        logf("[AgentRuntime] 警告: chmod node 失败: %s", osError("chmod", dir + "/node", errno).text().c_str());
    }
    // What the SDK runs: its cli.js under Node where the package has one,
    // otherwise the native program of its platform package. Only the one it
    // needs is asked for, so only its absence is worth a warning.
    const std::string cli = dir + "/node_modules/@anthropic-ai/claude-agent-sdk/cli.js";
    if (exists(cli)) {
        if (::chmod(cli.c_str(), 0755) != 0) {
            logf("[AgentRuntime] 警告: chmod cli.js 失败: %s", osError("chmod", cli, errno).text().c_str());
        }
        return;
    }
    const auto binaries = sdkNativeBinaries(dir);
    // When no candidate exists, the first one is still tried, so the warning names the glibc path.
    std::string binary = binaries.front();
    for (const auto& candidate : binaries) {
        if (exists(candidate)) {
            binary = candidate;
            break;
        }
    }
    if (::chmod(binary.c_str(), 0755) != 0) {
        logf("[AgentRuntime] 警告: chmod claude 失败: %s", osError("chmod", binary, errno).text().c_str());
    }
}

Status incrementalUpdate(std::span<const unsigned char> archive, const std::string& dir, const UpdatePlan& plan) {
    if (plan.dependencies) {
        std::error_code ec;
        // The whole node_modules tree is removed first, so no file of the old dependency set
        // remains beside the new one.
        std::filesystem::remove_all(dir + "/node_modules", ec);
        if (ec) return Error("清理 node_modules 失败", Error(ec.message()));
    }
    auto accept = [&](std::string_view name) { return memberSelected(plan, name); };
    // The manifest and .version members are always selected, so they are unpacked along with the
    // changed components.
    if (auto st = extractTarGzSelective(archive, dir, accept); !st) return Error("选择性解压失败", st.error());
    // New dependencies bring a new SDK program, which must be runnable too.
    if (plan.node || plan.dependencies) setRuntimePermissions(dir);
    return {};
}

Status fullExtract(std::span<const unsigned char> archive, const std::string& dir, const std::string& appVersion) {
    logf("[AgentRuntime] 释放 agent runtime v%s 到 %s", appVersion.c_str(), dir.c_str());
    std::error_code ec;
    // Everything in the directory goes, not just the runtime's own files.
    std::filesystem::remove_all(dir, ec);
    if (ec) return Error("清理 runtime 目录失败", Error(ec.message()));
    if (auto st = makeDirectories(dir); !st) return Error("创建 runtime 目录失败", st.error());
    if (auto st = extractTarGzSelective(archive, dir, [](std::string_view) { return true; }); !st) {
        // A half-unpacked runtime must never be taken for a usable one.
        std::filesystem::remove_all(dir, ec);
        return Error("解压 agent runtime 失败", st.error());
    }
    setRuntimePermissions(dir);
    logf("[AgentRuntime] 释放完成");
    return {};
}

Status EnsureRuntimeExtracted(const RuntimeLocations& where, const std::string& appVersion) {
    // The installed directory is used only when its version file matches and both node and
    // bundle.cjs exist; otherwise the user directory is used.
    if (where.installedDir && runtimeHasVersion(*where.installedDir, appVersion)) {
        logf("[AgentRuntime] 安装目录 runtime 版本匹配 (%s)，跳过用户目录释放", appVersion.c_str());
        return {};
    }
    // With nothing carried there is nothing to unpack, and success is returned whether or not a
    // runtime is present.
    if (where.archive.empty()) {
        logf("[AgentRuntime] 无嵌入 tarball，跳过 runtime 释放（开发模式）");
        return {};
    }
    // A missing home directory matters only now, since the earlier cases need no user directory.
    if (!where.userDir) return where.userDir.error();
    const std::string& dir = *where.userDir;

    auto carried = readManifestFromTarball(where.archive);
    if (!carried) {
        logf("[AgentRuntime] 无法从 tarball 读取 manifest，回退到完整释放: %s", carried.error().text().c_str());
        return fullExtract(where.archive, dir, appVersion);
    }
    // With no stored manifest, the plan is a full install.
    UpdatePlan plan = planComponentUpdate(loadManifest(dir), *carried);
    if (!plan.anything()) {
        logf("[AgentRuntime] runtime 版本匹配 (%s)，跳过释放", appVersion.c_str());
        return {};
    }
    logf("[AgentRuntime] 更新计划: %s", plan.text.c_str());
    // A full plan, on first install or when all three identities changed, skips the incremental
    // path.
    if (!plan.full) {
        if (auto st = incrementalUpdate(where.archive, dir, plan); st) {
            // The files are already in place, so a failed save is only a warning.
            if (auto saved = saveManifest(dir, *carried); !saved) {
                logf("[AgentRuntime] 警告: 保存 manifest 失败: %s", saved.error().text().c_str());
            }
            logf("[AgentRuntime] 增量更新完成");
            return {};
        } else {
            logf("[AgentRuntime] 增量更新失败，回退到完整释放: %s", st.error().text().c_str());
        }
    }
    // Reached for a full plan or after a failed incremental update.
    return fullExtract(where.archive, dir, appVersion);
}

}  // namespace torvane::agent
