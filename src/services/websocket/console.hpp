// Standard output for the WebSocket service's step-by-step account, written
// by a thread of its own. The account has a line per received frame; a
// reader that wrote it itself would stop reading (and with it every reply of
// that connection) whenever the terminal or the pipe behind standard output
// does not keep up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace torvane {

class ConsoleWriter {
public:
    // Writes to `fd`; at most `backlog` bytes wait for it (a single longer
    // line still passes when nothing else waits). Lines that find the
    // backlog full are left out, and a line saying how many takes their
    // place once the output moves again.
    ConsoleWriter(int fd, std::size_t backlog);
    // Waits for the writing thread, which may still be writing.
    ~ConsoleWriter();
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    // Queues one line (its line feed is added). Never waits for the output.
    void line(std::string_view text);

    // The process's standard output, with a backlog of 4 MiB. Never
    // destroyed: its thread may be stuck on a full pipe when the process ends.
    static ConsoleWriter& standardOutput();

private:
    void writeLoop();
    bool writeAll(std::string_view bytes);

    int fd_;
    std::size_t backlog_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::string pending_;
    std::size_t omitted_ = 0;
    bool writerWaiting_ = false;
    bool stopping_ = false;
    std::thread writer_;
};

// The text that stands for lines left out.
std::string omittedLinesNote(std::size_t count);

}  // namespace torvane
