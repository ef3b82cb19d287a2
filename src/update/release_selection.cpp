/*
 * Turns a fetched release and its decoded manifest into the answer of a check. A release is first
 * screened for draft or prerelease status, and a named attachment's address can be looked up among
 * its assets. selectReleaseCandidate then reconciles the manifest's version with the tag, fills
 * the page's UpdateInfo, and builds a ReleaseCandidate only when the release is newer. Text taken
 * from the release is passed through quoteForMessage before it appears in an error.
 */
#include "update/release_selection.hpp"

#include <cstdio>

#include "core/text.hpp"
#include "update/version.hpp"

namespace torvane {

Status checkReleasePublished(const GiteaRelease& release) {
    if (release.draft) return Error("latest release is draft");
    if (release.prerelease) return Error("latest release is prerelease");
    return {};
}

std::optional<std::string> findAssetDownloadURL(const std::vector<GiteaReleaseAsset>& assets, std::string_view name) {
    for (const auto& asset : assets) {
        // Names must match exactly. An asset with this name but a blank address is skipped, so a
        // later duplicate with an address wins.
        if (asset.name != name) continue;
        const std::string_view url = trimWhiteSpace(asset.browserDownloadURL);
        if (!url.empty()) return std::string(url);
    }
    return std::nullopt;
}

Result<ReleaseCheck> selectReleaseCandidate(const GiteaRelease& release, const ReleaseManifest& manifest,
                                            std::string_view platform, std::string_view currentVersion) {
    // Checked before any version comparison, so an empty asset map fails the check even when
    // nothing newer is published.
    if (manifest.assets.empty()) return Error("manifest assets is empty");

    const std::string fromManifest = NormalizeVersion(manifest.version);
    const std::string fromTag = NormalizeVersion(release.tagName);
    // A version missing from one side is not a conflict; the other side's version is used. Only
    // two non-empty normalized versions that differ are refused.
    if (!fromManifest.empty() && !fromTag.empty() && fromManifest != fromTag) {
        return Error("manifest version " + quoteForMessage(fromManifest) + " does not match release tag " +
                     quoteForMessage(fromTag));
    }
    const std::string version = !fromManifest.empty() ? fromManifest : fromTag;
    if (version.empty()) return Error("release version is empty");

    // Each value is trimmed first. For example, a manifest releaseDate of "  " falls back to the
    // trimmed publishedAt of the release.
    auto orElse = [](std::string_view preferred, std::string_view fallback) {
        std::string_view chosen = trimWhiteSpace(preferred);
        return std::string(chosen.empty() ? trimWhiteSpace(fallback) : chosen);
    };

    ReleaseCheck check;
    UpdateInfo& info = check.info;
    info.version = version;
    info.currentVersion = NormalizeVersion(currentVersion);
    info.releaseDate = orElse(manifest.releaseDate, release.publishedAt);
    info.notes = orElse(manifest.notes, release.body);
    // Only a result of 1 counts as newer, so an equal or older release leaves available false.
    info.available = CompareSemVer(info.version, info.currentVersion) == 1;

    const auto entry = manifest.assets.find(std::string(platform));
    const bool hasEntry = entry != manifest.assets.end();
    // A URL that is blank after trimming counts as no asset, both for hasAssetForCurrentPlatform
    // and for the errors below.
    const std::string url = hasEntry ? std::string(trimWhiteSpace(entry->second.url)) : std::string();
    info.hasAssetForCurrentPlatform = hasEntry && !url.empty();

    // Nothing newer: this platform's entry does not matter.
    if (!info.available) return check;

    // Newer, but nothing this build can install: a failed check rather than
    // an "up to date" answer, so the user is not told something untrue.
    if (!hasEntry) return Error("manifest missing asset for platform " + std::string(platform));
    // The platform's entry exists, but its url is blank.
    if (url.empty()) return Error("manifest asset for " + std::string(platform) + " missing url");

    // The digest is only trimmed here, not validated. ApplyBinaryUpdate later refuses an empty
    // one.
    check.candidate = ReleaseCandidate{
        .version = info.version,
        .releaseDate = info.releaseDate,
        .notes = info.notes,
        .downloadURL = url,
        .sha256 = std::string(trimWhiteSpace(entry->second.sha256)),
    };
    return check;
}

std::string quoteForMessage(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A byte of 0x80 or above is copied as is only when it starts a valid UTF-8 sequence.
        // Otherwise it falls through to the \x escape below; for example, a lone 0xff byte becomes
        // \xff.
        if (c >= 0x80) {
            if (std::size_t n = utf8SequenceLength(text, i)) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            }
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                // Covers the remaining control bytes, DEL (0x7F) and invalid high bytes. The
                // buffer of 5 holds the four characters of "\xNN" plus the terminator.
                if (c < 0x20 || c >= 0x7F) {
                    char escaped[5];
                    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

}  // namespace torvane
