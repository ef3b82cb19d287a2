// Downloading a release's executable to a private temporary file, hashing
// it on the way so the digest check needs no second pass over the file.
#pragma once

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

// (announced total or -1 when the server announced none, bytes so far).
using DownloadProgressCallback = std::function<void(std::int64_t total, std::int64_t downloaded)>;

struct DownloadedFile {
    std::string path;
    // The raw 32-byte SHA-256 digest of the file's content.
    std::string sha256;
};

// $TMPDIR, or /tmp when it is unset or empty.
std::string temporaryDirectory();

// GETs `url` (following at most ten redirects, with no time limit of its
// own: only `ctx` ends a slow download) into a new file named
// "torvanetool-update-" and a random part in the temporary directory,
// readable and writable by its owner only. Anything but a 200 answer fails
// with "unexpected status: %s". A download that fails removes its partial
// file, so failed attempts leave nothing behind.
Result<DownloadedFile> DownloadWithProgress(const CallContext& ctx, const std::string& url, std::string_view token,
                                            const DownloadProgressCallback& progress);

}  // namespace torvane
