// Writing files the way every part of the program needs it: all bytes or a
// clear error naming the operation and the path, and whole-file replacement
// that a reader or a crash never sees half done.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvane {

// "OP PATH: reason", the reason being the system's text for `err` with its
// first letter in lower case, so it reads as one sentence after the path
// ("open /x/y.svg: no such file or directory").
Error osError(std::string_view op, const std::string& path, int err);

// The directory part of `path`: "." for a bare name, "/" for a file at the
// root.
std::string parentDirectory(const std::string& path);

// Writes every byte to `fd`, going on after short writes and interrupted
// calls. `path` only names the file in the error.
Status writeAll(int fd, std::string_view bytes, const std::string& path);

// What tells one version of a file from another without reading it. A file
// replaced by rename is a new inode; one rewritten in place changes its size
// or its modification time.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` now; one that does not exist (or cannot be
// looked at) has exists == false.
FileStamp stampOf(const std::string& path);

// Creates `path` (a new file gets `mode`) or replaces its whole content in
// place.
Status writeFile(const std::string& path, std::string_view bytes, mode_t mode);

// Replaces `path` atomically: the bytes go to a new file beside it, named
// after it with ".tmp-" and a random number, which is flushed to disk and
// then renamed over `path`; the directory is flushed after the rename. The
// result has exactly `mode`, whatever the umask. On any failure the
// temporary file is removed and `path` keeps its old content. `written`,
// when given, receives the stamp of the file that now stands at `path`.
Status replaceFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                             FileStamp* written = nullptr);

// The whole file's content, or none when the file does not exist. `stamp`,
// when given, receives the stamp of exactly the version that was read.
Result<std::optional<std::string>> readFileIfExists(const std::string& path, FileStamp* stamp = nullptr);

}  // namespace torvane
