// Walks a gzip-compressed tar archive held in memory, member by member,
// without a second copy and without a temporary file. Inflating runs on a
// thread of its own (ISA-L's inflater) and hands fixed-size blocks of tar
// data to the reader (libarchive) on the calling thread, so decompressing
// and writing files overlap as they do in a tar | gzip pipeline.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

struct archive;

namespace torvane::agent {

struct TarMember {
    enum Kind { File, Directory, Symlink, Other };
    std::string name;  // as stored, e.g. "./node_modules/x/index.js"
    Kind kind = Other;
    mode_t permissions = 0;  // the permission bits only
    std::string linkTarget;  // for symbolic links
    std::int64_t size = 0;
};

// The current member's content, read in the blocks the archive holds it in.
class MemberContent {
public:
    explicit MemberContent(struct archive* a) : a_(a) {}
    // Calls `sink` for each piece of the content in order; stops at the first
    // error of `sink` and returns it. A failure to read the archive is
    // returned as "tar 读取失败: ..." via `readError`.
    Status forEachBlock(const std::function<Status(std::string_view)>& sink);
    // The whole content (for small members such as a manifest).
    Result<std::string> readAll();

private:
    struct archive* a_;
};

enum class Visit { Continue, Stop };

// Calls `visit` for each member in order until it answers Stop or fails.
// Errors: "gzip reader 创建失败: ..." when the bytes do not begin a gzip
// stream, "tar 读取失败: ..." for any later failure of the archive itself,
// and `visit`'s own error unchanged.
Status walkTarGz(std::span<const unsigned char> archive,
                 const std::function<Result<Visit>(const TarMember&, MemberContent&)>& visit);

}  // namespace torvane::agent
