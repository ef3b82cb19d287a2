#include "core/line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace torvane {

LineReader::LineReader(int fd, std::size_t maxLine, OverLong policy)
    : fd_(fd), maxLine_(maxLine), policy_(policy), buf_(maxLine + 65536, '\0') {}

bool LineReader::fill() {
    if (start_ > 0 && start_ == end_) start_ = end_ = 0;
    if (end_ == buf_.size()) {
        // Move the unread part to the front to make room.
        std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    for (;;) {
        ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readError_ = errno;
            return false;
        }
        if (n == 0) return false;
        end_ += static_cast<std::size_t>(n);
        return true;
    }
}

LineReader::Line LineReader::lineOf(std::string_view text, std::size_t fullLength) const {
    Line line;
    line.kind = Line::Text;
    line.text = text;
    if (fullLength <= maxLine_) return line;
    line.fullLength = fullLength;
    if (policy_ == OverLong::Skip) {
        line.kind = Line::Skipped;
        line.text = {};
    } else {
        line.cut = true;
        line.text = text.substr(0, maxLine_);
    }
    return line;
}

Result<LineReader::Line> LineReader::next() {
    // How far past start_ we have already looked for a line end; relative,
    // because fill() may move the unread bytes to the front.
    std::size_t scanned = 0;
    for (;;) {
        const char* nl =
            static_cast<const char*>(std::memchr(buf_.data() + start_ + scanned, '\n', end_ - start_ - scanned));
        if (nl) {
            std::size_t lineEnd = static_cast<std::size_t>(nl - buf_.data());
            std::size_t textEnd = lineEnd;
            if (textEnd > start_ && buf_[textEnd - 1] == '\r') --textEnd;
            Line line = lineOf(std::string_view(buf_.data() + start_, textEnd - start_), lineEnd - start_ + 1);
            start_ = lineEnd + 1;
            return line;
        }
        scanned = end_ - start_;
        if (end_ - start_ >= maxLine_) {
            // Over the limit with no line end in sight: hand out (or drop)
            // what we hold, then discard input up to the next line end.
            std::size_t length = end_ - start_;
            // The head is kept in our own copy: the next fills overwrite
            // the buffer.
            cutLine_ = policy_ == OverLong::Cut ? std::string(buf_.data() + start_, maxLine_) : std::string();
            start_ = end_ = 0;
            for (;;) {
                if (!fill()) break;
                const char* e = static_cast<const char*>(std::memchr(buf_.data(), '\n', end_));
                if (e) {
                    std::size_t upto = static_cast<std::size_t>(e - buf_.data()) + 1;
                    length += upto;
                    start_ = upto;
                    break;
                }
                length += end_;
                start_ = end_ = 0;
            }
            return lineOf(cutLine_, length);
        }
        if (!fill()) {
            if (readError_ != 0) {
                int err = readError_;
                readError_ = 0;
                return Error("read: " + std::string(std::strerror(err)));
            }
            if (end_ > start_) {
                // A last line without a line end still counts.
                Line line = lineOf(std::string_view(buf_.data() + start_, end_ - start_), end_ - start_);
                start_ = end_;
                return line;
            }
            return Line{};
        }
    }
}

}  // namespace torvane
