// Downloading and hashing a 100 MB release executable from a loopback
// server, next to `curl -o` followed by `sha256sum` of the same file in the
// same run. The server is a small sendfile() server in this process; its own
// speed is measured first, with a client that only reads, and with
// `curl -o /dev/null`, so that it is shown not to be what limits either side.
//
// Goal: the updater's download (write + running SHA-256 + progress record
// per 32 KiB piece) takes at most 1.0x the time of curl plus sha256sum.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "core/crypto.hpp"
#include "update/download.hpp"
#include "update/progress_messages.hpp"
#include "update/update_info.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace torvane;

// Decimal megabytes: 100,000,000 bytes, which is a multiple of 8 for the fill loop in main.
constexpr std::size_t kFileSize = 100 * 1000 * 1000;
constexpr int kRounds = 5;
// The server stops on its own after this long whatever happens.
constexpr auto kServerLifetime = std::chrono::minutes(10);

// Serves one file at /file over HTTP/1.1 with sendfile(), one connection per
// request, on 127.0.0.1 only.
class FileServer {
public:
    // The deadline is fixed at construction, so the accept loop ends by itself after ten minutes
    // even if the destructor never runs.
    explicit FileServer(std::string path) : path_(std::move(path)), until_(Clock::now() + kServerLifetime) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listenFd_, 16);
        // Binding with a zero port lets the kernel choose one; getsockname reads back which.
        socklen_t len = sizeof addr;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // The listening socket is closed only after the accept thread, and with it every worker, has
    // ended, so poll never sees a closed descriptor.
    ~FileServer() {
        stopping_ = true;
        acceptor_.join();
        ::close(listenFd_);
    }

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file"; }

private:
    // The 50 ms poll timeout lets the loop check the stop flag and the deadline at least that
    // often; workers are joined at the end so none outlives the object whose path and flag they
    // read.
    void acceptLoop() {
        std::vector<std::thread> workers;
        while (!stopping_ && Clock::now() < until_) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            workers.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
        for (auto& t : workers) t.join();
    }

    // The request is read only up to the end of its headers and otherwise ignored: every request
    // receives the whole file. A connection closed or failing before that gets no reply.
    void serve(int fd) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            head.append(buf, static_cast<std::size_t>(n));
        }
        // The file is opened per connection so each one has its own offset.
        const int file = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        ::fstat(file, &st);
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                  std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        // sendfile advances the offset itself and may send less than asked, hence the loop; an
        // error or zero return ends it, as does stopping.
        off_t offset = 0;
        while (offset < st.st_size && !stopping_) {
            if (::sendfile(fd, file, &offset, static_cast<std::size_t>(st.st_size - offset)) <= 0) break;
        }
        ::close(file);
        ::shutdown(fd, SHUT_WR);
    }

    std::string path_;
    Clock::time_point until_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using benchsupport::median;

// Any failed step exits the program with status 1, so no time is ever recorded for a failed step.
double timed(const std::function<bool()>& work) {
    const auto start = Clock::now();
    if (!work()) {
        std::fprintf(stderr, "a measured step failed\n");
        std::exit(1);
    }
    return seconds(Clock::now() - start);
}

// A client that only reads the answer and throws it away: the server's
// ceiling on this machine.
bool readOnly(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    const std::string request = "GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // A 4 MiB buffer (4 << 20 = 4,194,304 bytes) keeps the number of recv calls small.
    std::vector<char> buf(4 << 20);
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // The count includes the response headers, so a complete body of 100,000,000 bytes makes the
    // total strictly greater.
    return total > kFileSize;
}

// True only when the shell command ran and exited with status 0.
bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// What the update service does per piece: format the message and publish
// the record under its lock.
struct ProgressRecord {
    // Each progress callback takes this lock exclusively, as a writer.
    std::shared_mutex lock;
    UpdateProgress progress;
};

}  // namespace

int main() {
    const std::string dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "torvane-update-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }();
    ::setenv("TMPDIR", dir.c_str(), 1);

    const std::string source = dir + "/torvanetool-100mb";
    {
        // A fixed seed of 7 gives the same bytes every run; the loop fills 8 bytes at a time, and
        // 100,000,000 divides by 8, so no byte is left unset.
        std::string data(kFileSize, '\0');
        std::mt19937_64 rng(7);
        for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
            const std::uint64_t x = rng();
            std::memcpy(&data[i], &x, 8);
        }
        FILE* f = std::fopen(source.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    FileServer server(source);
    const std::string url = server.url();
    const std::string reference = dir + "/reference.bin";
    const double megabytes = static_cast<double>(kFileSize) / 1e6;

    // One value per round in each series; the medians are taken at the end.
    std::vector<double> serverOnly, curlNull, curlAndSha, ours;
    ProgressRecord record;
    // Each round measures all four clients in the same order, so slow phases of the machine fall
    // on all of them alike.
    for (int round = 0; round < kRounds; ++round) {
        serverOnly.push_back(timed([&] { return readOnly(server.port()); }));
        curlNull.push_back(timed([&] { return shell("curl -s -o /dev/null '" + url + "'"); }));
        curlAndSha.push_back(timed([&] {
            return shell("curl -s -o '" + reference + "' '" + url + "' && sha256sum '" + reference + "' > /dev/null");
        }));
        ::unlink(reference.c_str());
        std::string downloaded;
        ours.push_back(timed([&] {
            // The callback copies the update service's per-piece work: it formats the message
            // outside the lock, then replaces the shared record under it.
            auto got = DownloadWithProgress(CallContext(), url, "", [&](std::int64_t total, std::int64_t done) {
                std::string message = downloadProgressMessage(total, done);
                std::unique_lock lock(record.lock);
                record.progress = UpdateProgress{"downloading", total, done, std::move(message)};
            });
            if (!got) return false;
            downloaded = got->path;
            // Success needs both a finished download and a digest of 32 bytes, the length of a raw
            // SHA-256 digest.
            return got->sha256.size() == 32;
        }));
        ::unlink(downloaded.c_str());
    }

    // Throughput in MB/s: 100 MB in 0.25 s gives 400.
    auto rate = [&](double s) { return megabytes / s; };
    std::printf("file: %.0f MB over loopback, median of %d rounds\n\n", megabytes, kRounds);
    std::printf("%-48s %10s %10s\n", "", "seconds", "MB/s");
    std::printf("%-48s %10.3f %10.0f\n", "server alone (a client that only reads)", median(serverOnly),
                rate(median(serverOnly)));
    std::printf("%-48s %10.3f %10.0f\n", "server alone (curl -o /dev/null)", median(curlNull), rate(median(curlNull)));
    std::printf("%-48s %10.3f %10.0f\n", "reference: curl -o file, then sha256sum file", median(curlAndSha),
                rate(median(curlAndSha)));
    std::printf("%-48s %10.3f %10.0f\n", "ours: DownloadWithProgress (write + SHA-256)", median(ours),
                rate(median(ours)));
    // Above 1.0x the goal is missed, yet the program still returns 0.
    std::printf("\nratio ours / reference: %.2fx (goal: at most 1.0x)\n", median(ours) / median(curlAndSha));

    // Removes the generated 100 MB source and anything else left in the temporary directory.
    std::filesystem::remove_all(dir);
    return 0;
}
