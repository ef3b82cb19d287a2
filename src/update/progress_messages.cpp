/*
 * Formats the update texts the page shows and compares a download's digest with the manifest's.
 */
#include "update/progress_messages.hpp"

#include <cstdio>

#include "core/crypto.hpp"

namespace torvane {

std::string availableMessage(std::string_view version) { return "发现新版本: " + std::string(version); }

std::string checkFailedMessage(std::string_view error) { return "检查更新失败: " + std::string(error); }

std::string downloadFailedMessage(std::string_view error) { return "下载失败: " + std::string(error); }

std::string installFailedMessage(std::string_view error) { return "安装失败: " + std::string(error); }

std::string downloadProgressMessage(std::int64_t total, std::int64_t downloaded) {
    char text[64];
    // A total of 0 or -1 shows megabytes received instead of a percentage, which also avoids
    // dividing by zero: 1572864 bytes gives "已下载 1.50 MB".
    if (total < 1) {
        std::snprintf(text, sizeof text, "已下载 %.2f MB", static_cast<double>(downloaded) / 1024 / 1024);
    } else {
        std::snprintf(text, sizeof text, "正在下载... %.1f%%",
                      static_cast<double>(downloaded) / static_cast<double>(total) * 100);
    }
    return text;
}

bool digestMatchesManifest(std::string_view rawDigest, std::string_view manifestSha256) {
    // The comparison is exact, with no trimming, so a manifest digest with surrounding whitespace
    // never matches.
    return !manifestSha256.empty() && crypto::hexEncode(rawDigest) == manifestSha256;
}

}  // namespace torvane
