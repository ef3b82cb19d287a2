// The agent's event reader: event lines per second from a child process to
// page events, for small lines and for 1 MiB lines. The same child writing
// into a plain line counter (no parsing, no log, no forwarding) is the
// harness alone, so the figures show what the reader itself costs.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "agent/process_manager.hpp"
#include "bridge/event_hub.hpp"
#include "core/child_process.hpp"
#include "core/log.hpp"

using namespace torvane;
using Clock = std::chrono::steady_clock;

namespace {

// The child: writes `count` event lines whose text is `size` bytes long.
int emit(long count, long size) {
    std::string line = R"({"type":"message.delta","sessionId":"s","data":")" + std::string(size, 'x') + "\"}\n";
    for (long i = 0; i < count; ++i) {
        const char* p = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            ssize_t n = ::write(STDOUT_FILENO, p, left);
            if (n <= 0) return 1;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    return 0;
}

class CountingSink : public bridge::EventSink {
public:
    std::atomic<long> events{0};
    void emitEvent(std::string_view, std::string) override { events.fetch_add(1, std::memory_order_relaxed); }
};

double throughProcessManager(const std::string& self, long count, long size) {
    agent::ProcessManager::Hooks hooks;
    hooks.findLauncher = [&] {
        return std::optional<agent::Launcher>(
            agent::Launcher{self, {"--emit", std::to_string(count), std::to_string(size)}, "/"});
    };
    CountingSink sink;
    bridge::EventHub hub(sink);
    agent::ProcessManager pm(hooks);
    auto t0 = Clock::now();
    if (!pm.Start(&hub)) return 0;
    while (sink.events.load() < count) std::this_thread::sleep_for(std::chrono::microseconds(200));
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return count / seconds;
}

double harnessAlone(const std::string& self, long count, long size) {
    auto out = makePipe();
    if (!out) return 0;
    SpawnOptions options;
    options.executable = self;
    options.args = {"--emit", std::to_string(count), std::to_string(size)};
    options.stdoutFd = out->writeEnd;
    auto t0 = Clock::now();
    auto child = ChildProcess::spawn(options);
    closeFd(out->writeEnd);
    if (!child) return 0;
    std::string buf(1 << 20, '\0');
    long lines = 0;
    for (;;) {
        ssize_t n = ::read(out->readEnd, buf.data(), buf.size());
        if (n <= 0) break;
        lines += std::count(buf.data(), buf.data() + n, '\n');
    }
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    (void)(*child)->wait();
    closeFd(out->readEnd);
    return lines / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--emit") == 0) return emit(std::atol(argv[2]), std::atol(argv[3]));
    const std::string self = "/proc/self/exe";
    char path[4096];
    ssize_t n = ::readlink(self.c_str(), path, sizeof path - 1);
    if (n <= 0) return 1;
    path[n] = '\0';
    // Every event is logged, as in the program; the log goes to a file.
    (void)openLogFile("/tmp/torvane-agent-events-bench.log");

    struct Case {
        const char* name;
        long count, size;
    } cases[] = {{"small lines (64 B of text)", 200000, 64}, {"1 MiB lines", 200, (1 << 20) - 64}};
    for (const auto& c : cases) {
        double harness = harnessAlone(path, c.count, c.size);
        double reader = throughProcessManager(path, c.count, c.size);
        std::printf("%-28s reader %10.0f events/s   harness alone %10.0f lines/s   (%.2fx of the harness)\n", c.name,
                    reader, harness, reader / harness);
    }
    ::unlink("/tmp/torvane-agent-events-bench.log");
    return 0;
}
