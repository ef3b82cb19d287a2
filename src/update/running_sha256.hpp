// SHA-256 over data that arrives in pieces (a download, a file read in
// blocks), so nothing has to be held whole to be hashed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

struct evp_md_ctx_st;

namespace torvane {

class RunningSha256 {
public:
    RunningSha256();
    ~RunningSha256();
    RunningSha256(const RunningSha256&) = delete;
    RunningSha256& operator=(const RunningSha256&) = delete;

    void update(std::string_view data);
    // The raw 32-byte digest of everything added; the hash cannot be used
    // afterwards.
    std::string finish();

private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// The raw SHA-256 digest of what is left to read from `fd`, read in blocks;
// `path` only names the file in an error.
Result<std::string> sha256OfOpenFile(int fd, const std::string& path);

}  // namespace torvane
