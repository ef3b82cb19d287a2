// The documents of a release as the Gitea server and the release's manifest
// give them, and the release chosen for installation. Only the members read
// here are described; others are ignored when decoding.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace torvane {

// One file attached to a release.
struct GiteaReleaseAsset {
    std::int64_t id = 0;
    std::string name;
    std::string browserDownloadURL;
};

inline auto describe(GiteaReleaseAsset*) {
    return json::record<GiteaReleaseAsset>("GiteaReleaseAsset", json::field("id", &GiteaReleaseAsset::id),
                                           json::field("name", &GiteaReleaseAsset::name),
                                           json::field("browser_download_url", &GiteaReleaseAsset::browserDownloadURL));
}

// The answer of the latest-release API.
struct GiteaRelease {
    std::string tagName;
    std::string body;
    std::string publishedAt;
    bool draft = false;
    bool prerelease = false;
    std::vector<GiteaReleaseAsset> assets;
};

inline auto describe(GiteaRelease*) {
    return json::record<GiteaRelease>(
        "GiteaRelease", json::field("tag_name", &GiteaRelease::tagName), json::field("body", &GiteaRelease::body),
        json::field("published_at", &GiteaRelease::publishedAt), json::field("draft", &GiteaRelease::draft),
        json::field("prerelease", &GiteaRelease::prerelease), json::field("assets", &GiteaRelease::assets));
}

// One platform's executable in a manifest.
struct ManifestAsset {
    // The file name, for people; the program does not use it.
    std::string name;
    // Lower-case hexadecimal SHA-256 of the executable.
    std::string sha256;
    // Where the executable is downloaded from, without credentials.
    std::string url;
};

inline auto describe(ManifestAsset*) {
    return json::record<ManifestAsset>("ManifestAsset", json::field("name", &ManifestAsset::name),
                                       json::field("sha256", &ManifestAsset::sha256),
                                       json::field("url", &ManifestAsset::url));
}

// manifest.json, published with every release.
struct ReleaseManifest {
    std::string version;
    std::string releaseDate;
    std::string notes;
    // Keyed by platform ("linux-amd64").
    std::map<std::string, ManifestAsset> assets;
};

inline auto describe(ReleaseManifest*) {
    return json::record<ReleaseManifest>("ReleaseManifest", json::field("version", &ReleaseManifest::version),
                                         json::field("releaseDate", &ReleaseManifest::releaseDate),
                                         json::field("notes", &ReleaseManifest::notes),
                                         json::field("assets", &ReleaseManifest::assets));
}

// The newer release that an installation downloads; never sent to the page.
struct ReleaseCandidate {
    std::string version;
    std::string releaseDate;
    std::string notes;
    std::string downloadURL;
    std::string sha256;
};

}  // namespace torvane
