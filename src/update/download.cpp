#include "update/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "core/files.hpp"
#include "core/text.hpp"
#include "services/net/http_client.hpp"
#include "update/release_fetch.hpp"
#include "update/running_sha256.hpp"

namespace torvane {

std::string temporaryDirectory() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

namespace {

// -1 when the answer announces no usable length.
std::int64_t announcedLength(const HttpResponse& head) {
    auto length = head.contentLength();
    if (!length || *length > static_cast<std::uint64_t>(INT64_MAX)) return -1;
    return static_cast<std::int64_t>(*length);
}

// One download in progress: the file, the running hash, the piece being
// filled and when a byte last arrived. Whatever stops the transfer is kept
// to be reported after it.
class DownloadSink {
public:
    using Clock = std::chrono::steady_clock;

    DownloadSink(const DownloadProgressCallback& progress, std::chrono::milliseconds stallLimit)
        : progress_(progress), stallLimit_(stallLimit), lastData_(Clock::now()) {
        piece_.reserve(kDownloadChunkSize);
    }
    ~DownloadSink() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
    }

    // The final answer's head: anything but 200 stops before a file exists.
    bool begin(const HttpResponse& head) {
        lastData_ = Clock::now();
        if (head.status != 200) {
            failure_ = Error("unexpected status: " + head.statusLine());
            return false;
        }
        const std::string pattern = temporaryDirectory() + "/torvanetool-update-XXXXXX";
        std::string name = pattern;
        // mkostemp creates the file with mode 0600.
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) {
            failure_ = osError("open", pattern, errno);
            return false;
        }
        path_ = name;
        total_ = announcedLength(head);
        return true;
    }

    bool add(std::string_view data) {
        lastData_ = Clock::now();
        while (!data.empty()) {
            const std::size_t room = kDownloadChunkSize - piece_.size();
            const std::size_t take = std::min(room, data.size());
            // A whole piece passing straight through needs no copy.
            if (piece_.empty() && take == kDownloadChunkSize) {
                if (!emit(data.substr(0, take))) return false;
            } else {
                piece_.append(data.substr(0, take));
                if (piece_.size() == kDownloadChunkSize) {
                    if (!emit(piece_)) return false;
                    piece_.clear();
                }
            }
            data.remove_prefix(take);
        }
        return true;
    }

    Result<DownloadedFile> finish() {
        if (!piece_.empty() && !emit(piece_)) return *failure_;
        piece_.clear();
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return osError("close", path_, errno);
        kept_ = true;
        return DownloadedFile{path_, hash_.finish()};
    }

    // Polled while the transfer runs, on the transfer's own thread: true
    // once nothing has arrived for the stall limit, and from then on.
    bool stalled() {
        if (!stalled_ && stallLimit_.count() > 0 && Clock::now() - lastData_ >= stallLimit_) stalled_ = true;
        return stalled_;
    }
    bool hasStalled() const { return stalled_; }

    bool started() const { return fd_ >= 0; }
    const std::optional<Error>& failure() const { return failure_; }

private:
    bool emit(std::string_view chunk) {
        if (auto st = writeAll(fd_, chunk, path_); !st) {
            failure_ = st.error();
            return false;
        }
        hash_.update(chunk);
        downloaded_ += static_cast<std::int64_t>(chunk.size());
        if (progress_) progress_(total_, downloaded_);
        return true;
    }

    const DownloadProgressCallback& progress_;
    const std::chrono::milliseconds stallLimit_;
    Clock::time_point lastData_;
    bool stalled_ = false;
    int fd_ = -1;
    std::string path_;
    bool kept_ = false;
    std::int64_t total_ = -1;
    std::int64_t downloaded_ = 0;
    std::string piece_;
    RunningSha256 hash_;
    std::optional<Error> failure_;
};

}  // namespace

Result<DownloadedFile> DownloadWithProgress(const CallContext& ctx, const std::string& url, std::string_view token,
                                            const DownloadProgressCallback& progress,
                                            std::chrono::milliseconds stallLimit) {
    const std::string what = "GET \"" + url + "\"";
    if (ctx.done()) return Error(what, ctx.reason());

    DownloadSink sink(progress, stallLimit);
    HttpRequest request;
    request.url = url;
    // No limit on the whole download: a large file on a slow line may take
    // long. Only silence ends it, or the caller.
    request.timeout = ctx.limitRequest(std::chrono::milliseconds(0));
    request.isCancelled = [&ctx, &sink] { return ctx.cancelled() || sink.stalled(); };
    request.onResponseHead = [&sink](const HttpResponse& head) { return sink.begin(head); };
    request.onBodyChunk = [&sink](std::string_view chunk) { return sink.add(chunk); };
    applyTokenAuth(request, token);

    HttpOutcome outcome = HttpClient().send(request);
    if (!outcome.ok()) {
        // What stopped the transfer from inside (a bad status, a file that
        // could not be written) explains it better than curl's account.
        if (sink.failure()) return *sink.failure();
        if (ctx.done()) return Error(what, ctx.reason());
        if (sink.hasStalled()) return Error("download stalled: no data for " + durationText(stallLimit));
        return outcome.error;
    }
    if (!sink.started()) {
        if (sink.failure()) return *sink.failure();
        return Error("unexpected status: " + outcome.response.statusLine());
    }
    return sink.finish();
}

}  // namespace torvane
