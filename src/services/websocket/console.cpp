#include "services/websocket/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace torvane {

ConsoleWriter::ConsoleWriter(int fd, std::size_t backlog) : fd_(fd), backlog_(backlog) {
    writer_ = std::thread([this] { writeLoop(); });
}

ConsoleWriter::~ConsoleWriter() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        wake_.notify_all();
    }
    writer_.join();
}

void ConsoleWriter::line(std::string_view text) {
    std::lock_guard lock(mu_);
    if (!pending_.empty() && pending_.size() + text.size() + 1 > backlog_) {
        ++omitted_;
        return;
    }
    pending_.append(text);
    pending_.push_back('\n');
    // Only a writer asleep needs waking; a busy one takes this with the rest.
    if (writerWaiting_) {
        writerWaiting_ = false;
        wake_.notify_one();
    }
}

bool ConsoleWriter::writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void ConsoleWriter::writeLoop() {
    std::string batch;
    std::unique_lock lock(mu_);
    for (;;) {
        if (pending_.empty() && omitted_ == 0) {
            if (stopping_) return;
            writerWaiting_ = true;
            wake_.wait(lock, [&] { return !writerWaiting_ || stopping_; });
            writerWaiting_ = false;
            if (stopping_) continue;
            // Let the rest of a burst gather: a line a frame would otherwise
            // cost a wake-up of this thread a frame. People reading the
            // account do not notice a millisecond.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.lock();
            continue;
        }
        batch.clear();
        batch.swap(pending_);
        std::size_t omitted = omitted_;
        omitted_ = 0;
        lock.unlock();
        if (omitted > 0) batch += omittedLinesNote(omitted) + "\n";
        // An output that is gone (a closed pipe) is simply not written to.
        (void)writeAll(batch);
        if (batch.capacity() > 2 * backlog_) batch = std::string();
        lock.lock();
    }
}

ConsoleWriter& ConsoleWriter::standardOutput() {
    static ConsoleWriter* writer = new ConsoleWriter(STDOUT_FILENO, 4u * 1024 * 1024);
    return *writer;
}

std::string omittedLinesNote(std::size_t count) {
    return "⏭️ [WebSocket] 标准输出跟不上, 省略了 " + std::to_string(count) + " 行";
}

}  // namespace torvane
