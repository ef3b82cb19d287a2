// Reads lines from a descriptor (a child's output) with a limit on their
// length. A line over the limit never stops the reading: it is either cut to
// the limit or skipped whole, and the reader goes on with the next line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace torvane {

class LineReader {
public:
    enum class OverLong {
        Skip,  // the whole line is dropped; next() reports its length
        Cut,   // the line's first `maxLine` bytes are returned as the line
    };

    struct Line {
        enum Kind { Text, Skipped, End } kind = End;
        // The line without its "\n" (and without a "\r" before it). Valid
        // until the next call.
        std::string_view text;
        // For Skipped and cut lines: the whole line's length in bytes.
        std::size_t fullLength = 0;
        bool cut = false;
    };

    // `maxLine` counts the line's bytes with its line end.
    LineReader(int fd, std::size_t maxLine, OverLong policy);

    // The next line; End at the end of the stream; an error when reading
    // fails.
    Result<Line> next();

private:
    bool fill();  // false at the end of the stream
    // A whole line of `fullLength` bytes as returned: cut or skipped when
    // it is over the limit.
    Line lineOf(std::string_view text, std::size_t fullLength) const;

    int fd_;
    std::size_t maxLine_;
    OverLong policy_;
    std::string buf_;
    std::size_t start_ = 0;  // first unread byte
    std::size_t end_ = 0;    // one past the last byte read
    int readError_ = 0;
    std::string cutLine_;
};

}  // namespace torvane
