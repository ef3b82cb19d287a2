// A whole release server for the update tests, on two loopback hosts the
// way a Gitea server with separate file storage looks to a client: the API
// and the release's asset addresses on 127.0.0.1, which redirect every
// file to a second server reached as "localhost", another host to the
// client. The test sets what is published; `intercept` may answer any
// request in its own way first.
#pragma once

#include <boost/json.hpp>

#include <mutex>
#include <optional>
#include <string>

#include "core/crypto.hpp"
#include "release_server.hpp"

namespace releasetest {

inline constexpr const char* kOwner = "torvane";
inline constexpr const char* kRepo = "torvane-tools";
inline constexpr const char* kToken = "0123456789abcdef0123456789abcdef01234567";
inline const std::string kLatestPath = "/api/v1/repos/torvane/torvane-tools/releases/latest";

struct PublishedAsset {
    std::string name;
    std::string sha256;
    std::string url;
};

class ReleaseSite {
public:
    ReleaseSite()
        : api_([this](const ReceivedRequest& r, int) { return answerApi(r); }),
          files_([this](const ReceivedRequest& r, int) { return answerFiles(r); }) {}

    // What is published. Set before the requests that should see it.
    std::string tag = "v2.3.0";
    bool draft = false;
    bool prerelease = false;
    std::string publishedAt = "2026-12-01T08:00:00Z";
    std::string releaseBody = "Release notes from the tag.";
    bool withManifestAsset = true;
    bool withSignatureAsset = false;
    std::string manifestVersion = "2.3.0";
    std::string releaseDate = "2026-12-01";
    std::string notes = "Fixes and speed.";
    std::string executable = "#!/bin/sh\necho new program\n";
    // The manifest's entries; by default one for `platform` pointing at the
    // executable with its digest.
    std::string platform = "linux-amd64";
    std::optional<std::map<std::string, PublishedAsset>> assets;
    // The manifest's exact bytes, when the test writes them itself.
    std::optional<std::string> manifestText;
    std::string signature;
    std::function<std::optional<Reply>(const ReceivedRequest&)> intercept;

    const Server& api() const { return api_; }
    const Server& files() const { return files_; }
    // The API base as a user would configure it.
    std::string baseURL() const { return api_.url(); }
    std::string assetURL(const std::string& name) const {
        return api_.url("/torvane/torvane-tools/releases/download/" + tag + "/" + name);
    }
    std::string executableSha256() const { return torvane::crypto::hexEncode(torvane::crypto::sha256(executable)); }

    std::map<std::string, PublishedAsset> manifestAssets() const {
        if (assets) return *assets;
        return {{platform, {"torvanetool-" + platform, executableSha256(), assetURL("torvanetool-" + platform)}}};
    }

    std::string manifest() const {
        if (manifestText) return *manifestText;
        boost::json::object entries;
        for (const auto& [key, a] : manifestAssets()) {
            entries[key] = {{"name", a.name}, {"sha256", a.sha256}, {"url", a.url}};
        }
        boost::json::object doc{{"version", manifestVersion}, {"releaseDate", releaseDate}, {"notes", notes}};
        doc["assets"] = entries;
        return boost::json::serialize(doc);
    }

    std::string release() const {
        boost::json::array assetList;
        std::int64_t id = 1;
        auto add = [&](const std::string& name) {
            assetList.push_back({{"id", id++}, {"name", name}, {"browser_download_url", assetURL(name)}});
        };
        add("torvanetool-" + platform);
        if (withManifestAsset) add("manifest.json");
        if (withSignatureAsset) add("manifest.json.sig");
        boost::json::object doc{
            {"id", 7},        {"tag_name", tag},          {"name", "TorvaneTool " + tag}, {"body", releaseBody},
            {"draft", draft}, {"prerelease", prerelease}, {"published_at", publishedAt}};
        doc["assets"] = assetList;
        return boost::json::serialize(doc);
    }

private:
    Reply answerApi(const ReceivedRequest& r) {
        if (intercept) {
            if (auto reply = intercept(r)) return *reply;
        }
        if (r.target == kLatestPath) return jsonReply(release());
        const std::string downloads = "/torvane/torvane-tools/releases/download/" + tag + "/";
        if (r.target.rfind(downloads, 0) == 0) {
            return redirect(files_.url("/storage/" + r.target.substr(downloads.size()), "localhost"));
        }
        return notFound();
    }

    Reply answerFiles(const ReceivedRequest& r) {
        if (intercept) {
            if (auto reply = intercept(r)) return *reply;
        }
        if (r.target == "/storage/manifest.json") return jsonReply(manifest());
        if (r.target == "/storage/manifest.json.sig") return Reply{.body = signature};
        if (r.target == "/storage/torvanetool-" + platform) {
            return Reply{.headers = {{"Content-Type", "application/octet-stream"}}, .body = executable};
        }
        return notFound();
    }

    Server api_;
    Server files_;
};

}  // namespace releasetest
