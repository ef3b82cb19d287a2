// Downloading a release's executable to a private temporary file, hashing
// it on the way so the digest check needs no second pass over the file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "update/call_context.hpp"

namespace torvane {

// The body is written and hashed in pieces of this size, and the progress
// callback runs once per piece.
inline constexpr std::size_t kDownloadChunkSize = 32768;

// A download that receives no byte for this long has lost its server: it
// ends rather than waiting for as long as the server holds the connection.
inline constexpr std::chrono::milliseconds kDownloadStallLimit{30000};

// (announced total or -1 when the server announced none, bytes so far).
using DownloadProgressCallback = std::function<void(std::int64_t total, std::int64_t downloaded)>;

struct DownloadedFile {
    std::string path;
    // The raw 32-byte SHA-256 digest of the file's content.
    std::string sha256;
};

// $TMPDIR, or /tmp when it is unset or empty.
std::string temporaryDirectory();

// GETs `url` (following at most ten redirects) into a new file named
// "torvanetool-update-" and a random part in the temporary directory,
// readable and writable by its owner only. Anything but a 200 answer fails
// with "unexpected status: %s". A slow download may take as long as it
// needs while bytes keep coming; one that receives nothing for `stallLimit`
// (zero: no limit) fails with "download stalled: no data for 30s", and
// `ctx` may end it at any time. A download that fails removes its partial
// file, so failed attempts leave nothing behind.
Result<DownloadedFile> DownloadWithProgress(const CallContext& ctx, const std::string& url, std::string_view token,
                                            const DownloadProgressCallback& progress,
                                            std::chrono::milliseconds stallLimit = kDownloadStallLimit);


}  // namespace torvane
