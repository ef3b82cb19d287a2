// What the page is told about a release and about the update in progress.
#pragma once

#include <cstdint>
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

// The last reported state of a check or an installation.
struct UpdateProgress {
    // "idle", "checking", "available", "not_available", "downloading",
    // "installing", "ready" or "error".
    std::string status;
    // The announced size of the download, -1 when none was announced; 0
    // outside the downloading steps.
    std::int64_t total = 0;
    // Bytes received so far; 0 outside the downloading steps.
    std::int64_t downloaded = 0;
    std::string message;
};

inline auto describe(UpdateProgress*) {
    return json::record<UpdateProgress>(
        "UpdateProgress", json::field("status", &UpdateProgress::status), json::field("total", &UpdateProgress::total),
        json::field("downloaded", &UpdateProgress::downloaded), json::field("message", &UpdateProgress::message));
}

}  // namespace torvane
