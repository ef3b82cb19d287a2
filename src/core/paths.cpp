/*
 * Finds the home directory and the program's data directory under it, and creates chains of
 * directories. homeDirectory prefers a non-empty HOME and falls back to the password entry for the
 * real user ID. dataDirectoryPath uses a relative directory when both of those fail.
 */
#include "core/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace torvane {

Result<std::string> homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
    // Storage for getpwuid_r's strings; if the entry needs more room, the lookup fails and the
    // error is returned.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir) {
        return std::string(found->pw_dir);
    }
    return Error("$HOME is not defined");
}

std::string dataDirectoryPath() {
    auto home = homeDirectory();
    return home ? *home + "/.torvaneTool" : std::string(".torvaneTool");
}

Status makeDirectories(const std::string& path) {
    if (path.empty()) return {};
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 visits each prefix in turn, so "/a/b" tries "/a" and then "/a/b",
        // and "a/b" tries "a" and then "a/b".
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        // EEXIST is accepted for every prefix, even one that is a plain file; the stat below
        // rejects a final path that is not a directory.
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            return Error("mkdir " + partial + ": " + std::strerror(errno));
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Error("mkdir " + path + ": not a directory");
    }
    return {};
}

}  // namespace torvane
