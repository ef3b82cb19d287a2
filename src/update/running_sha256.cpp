/*
 * Wraps one OpenSSL digest context that is set up for SHA-256 at construction, fed by update and
 * read once by finish. sha256OfOpenFile drives it over successive 1 MiB reads of a descriptor.
 */
#include "update/running_sha256.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/files.hpp"

namespace torvane {

void RunningSha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

RunningSha256::RunningSha256() : ctx_(EVP_MD_CTX_new()) {
    // Failing here means OpenSSL cannot hash at all; there is nothing
    // sensible to go on with.
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) std::abort();
}

RunningSha256::~RunningSha256() = default;

// The return value of EVP_DigestUpdate is not checked.
void RunningSha256::update(std::string_view data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }

std::string RunningSha256::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

Result<std::string> sha256OfOpenFile(int fd, const std::string& path) {
    RunningSha256 hash;
    std::vector<char> block(1 << 20);
    for (;;) {
        // Reads start at the descriptor's current offset and leave it at the end, so a caller that
        // reads the file again must seek back first.
        const ssize_t n = ::read(fd, block.data(), block.size());
        // A read interrupted by a signal is retried instead of failing.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return osError("read", path, errno);
        // A zero-byte read is end of file. An empty file yields the digest of no data.
        if (n == 0) return hash.finish();
        hash.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
    }
}

}  // namespace torvane
