// SHA-256 in the process, as the updater hashes a download (32 KiB pieces
// into one running hash), next to `openssl speed -evp sha256` at the same
// piece size in the same run, the rounds of the two taking turns so both
// see the same machine. `openssl speed` hashes one buffer over and over,
// which stays in the processor's cache; ours is measured that way too, and
// over a 256 MiB buffer as a download's pieces arrive. Both are timed by
// the wall clock (`-elapsed`: by default `openssl speed` divides by its
// processor time, which on a busy machine flatters it).
//
// Goal: at least 0.8x of OpenSSL's own figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "update/download.hpp"
#include "update/running_sha256.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBufferSize = 256u << 20;
constexpr int kRounds = 5;

using benchsupport::median;

// OpenSSL's figure in bytes per second, from the last line of its table
// ("sha256  1461880.21k": thousands of bytes per second); 0 when it could
// not be had.
double opensslSpeed() {
    const std::string command = "openssl speed -elapsed -evp sha256 -bytes " +
                                std::to_string(torvane::kDownloadChunkSize) + " -seconds 1 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return 0;
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    const auto row = out.rfind("sha256");
    if (row == std::string::npos) return 0;
    double thousands = 0;
    if (std::sscanf(out.c_str() + row, "sha256 %lfk", &thousands) != 1) return 0;
    return thousands * 1000;
}

}  // namespace

// Bytes per second of RunningSha256 over `total` bytes taken from `data`
// in download-sized pieces (wrapping round when `data` is shorter).
double hashRate(std::string_view data, std::size_t total) {
    const auto start = Clock::now();
    torvane::RunningSha256 hash;
    std::size_t at = 0;
    for (std::size_t done = 0; done < total; done += torvane::kDownloadChunkSize) {
        if (at + torvane::kDownloadChunkSize > data.size()) at = 0;
        hash.update(data.substr(at, torvane::kDownloadChunkSize));
        at += torvane::kDownloadChunkSize;
    }
    const std::string digest = hash.finish();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (digest.size() != 32) std::abort();
    return static_cast<double>(total) / s;
}

int main() {
    std::string data(kBufferSize, '\0');
    std::mt19937_64 rng(11);
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
        const std::uint64_t x = rng();
        std::memcpy(&data[i], &x, 8);
    }
    const std::string_view onePiece = std::string_view(data).substr(0, torvane::kDownloadChunkSize);

    std::vector<double> cached, streaming, reference;
    for (int round = 0; round < kRounds; ++round) {
        cached.push_back(hashRate(onePiece, kBufferSize));
        streaming.push_back(hashRate(data, kBufferSize));
        const double openssl = opensslSpeed();
        if (openssl > 0) reference.push_back(openssl);
    }

    std::printf("SHA-256 in %zu-byte pieces, median of %d rounds taking turns\n\n", torvane::kDownloadChunkSize,
                kRounds);
    std::printf("%-52s %10.0f MB/s\n", "ours: RunningSha256, one piece over and over", median(cached) / 1e6);
    std::printf("%-52s %10.0f MB/s\n", "ours: RunningSha256, 256 MiB as a download arrives", median(streaming) / 1e6);
    if (reference.empty()) {
        std::printf("openssl speed unavailable (is openssl on PATH?)\n");
        return 0;
    }
    const double openssl = median(reference);
    std::printf("%-52s %10.0f MB/s\n", "reference: openssl speed -elapsed -evp sha256", openssl / 1e6);
    std::printf("\nratio ours / reference, the same way: %.2fx (goal: at least 0.8x)\n", median(cached) / openssl);
    std::printf("ratio ours / reference, as a download: %.2fx\n", median(streaming) / openssl);
    return 0;
}
