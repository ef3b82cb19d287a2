/*
 * Maps document keys to files under one data directory. Reads go straight to the file without
 * locking; saves take the mutex, check nesting depth and replace the file atomically, and errors
 * name the file relative to the directory.
 */
#include "storage/manager.hpp"

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"

namespace torvane {

namespace {

bool isFixedKey(std::string_view key) {
    // The four keys whose paths are fixed in the constructor; their files sit directly in the data
    // directory, so saving them creates no directories.
    return key == "history_local" || key == "history_public" || key == "configs" || key == "paths";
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
    // Any other key is used as given: "agent/settings" maps to <dir>/agent/settings.json, its
    // slash making a subdirectory.
    return configDir_ + "/" + std::string(key) + ".json";
}

std::string Manager::fileNameForKey(std::string_view key) const {
    std::string path = pathForKey(key);
    // Drops the directory and its slash: for directory "/d", "/d/configs.json" gives
    // "configs.json".
    return path.substr(configDir_.size() + 1);
}

Result<std::optional<std::string>> Manager::readDocument(std::string_view key, FileStamp* stamp) const {
    return readFileIfExists(pathForKey(key), stamp);
}

Result<std::optional<json::Value>> Manager::readValue(std::string_view key, FileStamp* stamp) const {
    auto bytes = readDocument(key, stamp);
    if (!bytes) return bytes.error();
    if (!bytes->has_value()) return std::optional<json::Value>();
    std::size_t failedAt = 0;
    auto value = json::parse(**bytes, &failedAt);
    if (!value) {
        return Error(fileNameForKey(key),
                     Error(value.error().text() + " at line " + std::to_string(json::lineAt(**bytes, failedAt))));
    }
    return std::optional<json::Value>(std::move(*value));
}

Status Manager::saveDocument(std::string_view key, std::string_view bytes, FileStamp* written) {
    if (json::nestingDepth(bytes) > json::kMaxDepth) {
        return Error(fileNameForKey(key) + ": not saved: nested deeper than " + std::to_string(json::kMaxDepth) +
                     " levels, more than loading reads back");
    }
    std::lock_guard lock(mu_);
    std::string path = pathForKey(key);
    // A key with slashes needs its subdirectory before the file can be replaced; the result of
    // creating it is ignored.
    if (!isFixedKey(key)) (void)makeDirectories(parentDirectory(path));
    return replaceFileAtomically(path, bytes, 0600, written);
}

}  // namespace torvane
