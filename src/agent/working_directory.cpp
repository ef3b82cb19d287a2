#include "agent/working_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/text.hpp"

namespace torvane::agent {

Status checkWorkingDirectory(std::string_view dir) {
    if (trimWhiteSpace(dir).empty()) return Error("工作目录不能为空");
    const std::string path(dir);
    if (path.front() != '/') return Error("工作目录必须是绝对路径: " + path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // A path through a file ("/etc/hosts/x") names nothing either.
        if (errno == ENOENT || errno == ENOTDIR) return Error("工作目录不存在: " + path);
        return Error("工作目录不可读: " + path);
    }
    if (!S_ISDIR(st.st_mode)) return Error("工作目录不是目录: " + path);
    // Listing it takes read permission, working in it takes search permission.
    if (::access(path.c_str(), R_OK | X_OK) != 0) return Error("工作目录不可读: " + path);
    return {};
}

}  // namespace torvane::agent
