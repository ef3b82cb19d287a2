#include "storage/manager.hpp"

#include "core/files.hpp"
#include "core/paths.hpp"

namespace torvane {

namespace {

bool isFixedKey(std::string_view key) {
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
    return configDir_ + "/" + std::string(key) + ".json";
}

Result<std::optional<std::string>> Manager::readDocument(std::string_view key) const {
    return readFileIfExists(pathForKey(key));
}

Status Manager::saveDocument(std::string_view key, std::string_view bytes) {
    std::lock_guard lock(mu_);
    std::string path = pathForKey(key);
    if (!isFixedKey(key)) (void)makeDirectories(parentDirectory(path));
    return replaceFileAtomically(path, bytes, 0600);
}

}  // namespace torvane
