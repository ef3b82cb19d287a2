// The states and texts of the update progress the page shows, and the check
// of a download against the manifest's digest. No I/O here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torvane {

namespace update_status {
inline constexpr const char* kIdle = "idle";
inline constexpr const char* kChecking = "checking";
inline constexpr const char* kAvailable = "available";
inline constexpr const char* kNotAvailable = "not_available";
inline constexpr const char* kDownloading = "downloading";
inline constexpr const char* kInstalling = "installing";
inline constexpr const char* kReady = "ready";
inline constexpr const char* kError = "error";
inline constexpr const char* kCancelled = "cancelled";
}  // namespace update_status

inline constexpr const char* kCheckingMessage = "正在检查更新...";
inline constexpr const char* kNotAvailableMessage = "已是最新版本";
inline constexpr const char* kDownloadStartMessage = "正在下载更新...";
inline constexpr const char* kInstallingMessage = "正在安装更新...";
inline constexpr const char* kReadyMessage = "更新已准备就绪，请重启应用";
inline constexpr const char* kCheckFirstMessage = "请先检查更新";
inline constexpr const char* kVerifyFailedMessage = "文件校验失败";
// The progress message of a download the user cancelled, and the error the
// installation call answers with.
inline constexpr const char* kCancelledMessage = "已取消";
// A second installation asked for while one runs is refused at once.
inline constexpr const char* kUpdateInProgress = "update already in progress";

// "发现新版本: 2.3.0".
std::string availableMessage(std::string_view version);
// "检查更新失败: ", "下载失败: " and "安装失败: " followed by the error's text.
std::string checkFailedMessage(std::string_view error);
std::string downloadFailedMessage(std::string_view error);
std::string installFailedMessage(std::string_view error);

// "正在下载... 1.6%" with the share of `total` received, or "已下载 0.03 MB"
// (mebibytes, two decimals) when no size was announced (`total` below 1).
std::string downloadProgressMessage(std::int64_t total, std::int64_t downloaded);

// Whether the download's raw digest, written as lower-case hexadecimal,
// equals the manifest's text byte for byte. The manifest must name the
// digest in lower case; an empty one never matches, so a release without a
// digest cannot be installed.
bool digestMatchesManifest(std::string_view rawDigest, std::string_view manifestSha256);

}  // namespace torvane
