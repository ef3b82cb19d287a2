// A folder run at scale: 200 saved requests, 8 at a time, against a loopback
// WebSocket server that spends a fixed time on each request before its one
// reply (the service's own work). The best any client can do is that work
// times 200 divided by 8; each row is a time beside that ideal:
//
//   harness alone   a plain Beast client: 8 threads each dialing, sending
//                   the frame and reading the reply, nothing else. It shows
//                   what the machine and the server cost without the runner.
//   runner          RunnerService: signed dials, resolved requests, the end
//                   condition, two expectations per request, results kept.
//   command line    `torvanetool run --file folder.json --parallel 8`, the
//                   process start and the reports included.
//
// The goal: the runner within 1.5 times the ideal. WORK_MS sets the server's
// work per request (default 50), RUNS the repetitions (median shown),
// TORVANE_BIN the program for the last row (default: beside this benchmark).
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "core/json_record.hpp"
#include "services/environments/folder_share.hpp"
#include "services/runner/run_plan.hpp"
#include "services/runner/runner_service.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

using namespace torvane;

constexpr int kRequests = 200;
constexpr int kParallel = 8;
constexpr const char* kReply = R"({"header":{"code":0,"status":2},"payload":{"text":"你好"}})";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Reads one request, works for `work`, replies once and waits for the
// client to go. A thread per connection, as the requests in flight are few.
class Server {
public:
    explicit Server(std::chrono::milliseconds work) : work_(work), acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
        acceptor_.non_blocking(true);
        thread_ = std::thread([this] { acceptLoop(); });
    }
    ~Server() {
        stop_ = true;
        thread_.join();
        while (active_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v2.1/nevo/ws"; }

private:
    void acceptLoop() {
        while (!stop_) {
            beast::error_code ec;
            tcp::socket socket(ioc_);
            acceptor_.accept(socket, ec);
            if (ec) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            socket.non_blocking(false);
            ++active_;
            std::thread([this, s = std::move(socket)]() mutable {
                serve(std::move(s));
                --active_;
            }).detach();
        }
    }
    void serve(tcp::socket socket) {
        try {
            websocket::stream<tcp::socket> ws(std::move(socket));
            ws.accept();
            beast::flat_buffer buffer;
            ws.read(buffer);
            std::this_thread::sleep_for(work_);
            ws.text(true);
            ws.write(asio::buffer(std::string(kReply)));
            beast::error_code ec;
            while (!ec) {
                buffer.clear();
                ws.read(buffer, ec);
            }
        } catch (...) {
        }
    }

    std::chrono::milliseconds work_;
    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stop_{false};
    std::atomic<int> active_{0};
    std::thread thread_;
};

// The harness alone: dial, send, read the reply, close; 8 threads.
double plainClient(const std::string& host, const std::string& port) {
    std::atomic<int> next{0};
    auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int k = 0; k < kParallel; ++k) {
        workers.emplace_back([&] {
            asio::io_context ioc;
            tcp::resolver resolver(ioc);
            while (next.fetch_add(1) < kRequests) {
                websocket::stream<tcp::socket> ws(ioc);
                asio::connect(ws.next_layer(), resolver.resolve(host, port));
                ws.handshake(host + ":" + port, "/v2.1/nevo/ws");
                ws.text(true);
                ws.write(asio::buffer(std::string(R"({"header":{},"parameter":null,"payload":{}})" "\n")));
                beast::flat_buffer buffer;
                ws.read(buffer);
                beast::error_code ec;
                ws.next_layer().close(ec);
            }
        });
    }
    for (auto& t : workers) t.join();
    return secondsSince(start);
}

CollectionNode folderOf(const std::string& url) {
    CollectionNode folder;
    folder.id = "bench";
    folder.name = "bench";
    folder.type = kCollectionFolder;
    for (int i = 0; i < kRequests; ++i) {
        CollectionNode n;
        n.id = "r" + std::to_string(i);
        n.name = n.id;
        n.type = kCollectionRequest;
        CollectionRecord r;
        r.path = url;
        r.config.headers = JsonMap{{"uid", json::Value("{{$uuid}}")}};
        r.systemConfig = SystemConfig{"app", "bench-key", "bench-secret"};
        r.end = EndCondition{"header.status", "eq", json::Value(2)};
        Expectation code;
        code.kind = "frame";
        code.path = "header.code";
        code.op = "eq";
        code.value = 0;
        Expectation noError;
        noError.kind = "noError";
        r.expect = {code, noError};
        n.request = r;
        folder.children.push_back(n);
    }
    return folder;
}

double runnerRun(const CollectionNode& folder) {
    RunnerService runner(nullptr);
    RunRequest request;
    request.target = planFolder(folder);
    request.parallel = kParallel;
    auto start = Clock::now();
    auto id = runner.start(std::move(request));
    auto run = runner.wait(*id);
    double took = secondsSince(start);
    if (!run || run->summary.passed != kRequests) {
        std::fprintf(stderr, "the runner did not pass every request\n");
        std::exit(1);
    }
    return took;
}

double commandLineRun(const std::string& binary, const std::string& file) {
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        execl(binary.c_str(), binary.c_str(), "run", "--file", file.c_str(), "--parallel", "8", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double took = secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the command line did not pass every request (status %d)\n", status);
        std::exit(1);
    }
    return took;
}

using benchsupport::median;
using benchsupport::programPath;

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    const int runs = std::getenv("RUNS") ? std::max(1, std::atoi(std::getenv("RUNS"))) : 5;
    const int workMs = std::getenv("WORK_MS") ? std::max(1, std::atoi(std::getenv("WORK_MS"))) : 50;
    const double ideal = kRequests * workMs / 1000.0 / kParallel;
    Server server{std::chrono::milliseconds(workMs)};
    const std::string url = server.url();
    const std::string port = url.substr(url.rfind(':') + 1, url.find('/', 5) - url.rfind(':') - 1);

    CollectionNode folder = folderOf(url);
    const auto file = std::filesystem::temp_directory_path() / ("torvane-runner-bench-" + std::to_string(getpid()) + ".json");
    {
        SharedFolder shared;
        shared.folder = folder;
        std::FILE* f = std::fopen(file.c_str(), "w");
        std::string text = json::toJson(shared, true);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    const std::string binary = programPath();
    const bool haveProgram = std::filesystem::exists(binary);

    std::vector<double> harness, runner, command;
    for (int r = 0; r < runs; ++r) {
        harness.push_back(plainClient("127.0.0.1", port));
        runner.push_back(runnerRun(folder));
        if (haveProgram) command.push_back(commandLineRun(binary, file.string()));
    }
    std::filesystem::remove(file);

    std::printf("%d requests, %d at a time, server work %d ms each: ideal %.3f s (median of %d runs)\n\n", kRequests,
                kParallel, workMs, ideal, runs);
    std::printf("%-28s %10s %16s\n", "", "seconds", "ratio to ideal");
    auto row = [&](const char* name, const std::vector<double>& v) {
        if (v.empty()) return;
        std::printf("%-28s %10.3f %16.3f\n", name, median(v), median(v) / ideal);
    };
    row("harness alone", harness);
    row("runner (RunnerService)", runner);
    row("command line", command);
    if (!haveProgram) std::printf("(no program at %s: command line not measured)\n", binary.c_str());
    std::printf("runner / harness: %.3f\ngoal: runner within 1.50 of the ideal\n", median(runner) / median(harness));
    return median(runner) / ideal <= 1.5 ? 0 : 1;
}
