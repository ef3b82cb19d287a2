// What the page is told about a release.
#pragma once

#include <string>

#include "core/json_record.hpp"

namespace torvane {

struct UpdateInfo {
    bool available = false;
    std::string version;
    std::string currentVersion;
    std::string releaseDate;
    std::string notes;
    bool hasAssetForCurrentPlatform = false;
};

inline auto describe(UpdateInfo*) {
    return json::record<UpdateInfo>(
        "UpdateInfo", json::field("available", &UpdateInfo::available), json::field("version", &UpdateInfo::version),
        json::field("currentVersion", &UpdateInfo::currentVersion),
        json::field("releaseDate", &UpdateInfo::releaseDate), json::field("notes", &UpdateInfo::notes),
        json::field("hasAssetForCurrentPlatform", &UpdateInfo::hasAssetForCurrentPlatform));
}

}  // namespace torvane
