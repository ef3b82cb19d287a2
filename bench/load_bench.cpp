// The load engine next to the least a WebSocket load client can do, against
// a loopback Beast WebSocket server that answers every frame at once with a
// reply marked as the last ({"header":{"status":2}}). Rows:
//
//   harness alone   the minimal client on CONNECTIONS connections kept open,
//                   one request after another on each: what the server and
//                   the loopback carry when no connection is opened, the
//                   ceiling of both rows below.
//   minimal client  plain Beast coroutines written only for this benchmark:
//                   for each request a new connection (TCP, opening
//                   handshake), the frame, one reply read, the socket closed.
//   load engine     LoadEngine on the same work: each request resolved
//                   afresh, its URL signed, the reply parsed for the end
//                   condition, every time measured into the histograms.
//
// Both clients run one io_context per core; each round lasts DURATION
// seconds (default 3), starts no request after it and counts what finished
// over the whole time. The rates are the median of RUNS rounds (default 3);
// the goal is the engine at 0.8 of the minimal client or better.
//   Artillery       the same run exported with exportArtilleryScenario and
//                   run by the real Artillery (e2e/artillery, installed by
//                   `make test`) for ARTILLERY_SECONDS (default 15): its
//                   passed requests over the span between its first and
//                   last metric, so its own start-up is not held against
//                   it. One round, as each costs Artillery's start and stop.
//                   The goal is the engine at 3 times its rate or better.
//
// Memory: CONNECTIONS connections opened and left idle, the growth of the
// resident set divided by their number, each client measured in a process
// of its own (forked) so neither inherits the other's freed memory. The
// server runs in a forked process too, so its memory is not counted.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "core/json.hpp"
#include "services/load/artillery_export.hpp"
#include "services/load/load_engine.hpp"
#include "services/websocket/frames.hpp"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

using namespace torvane;
using benchsupport::median;

constexpr const char* kReply = R"({"header":{"code":0,"message":"success","sid":"bench","status":2}})";
constexpr auto kServerLifetime = std::chrono::minutes(10);

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

double residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// ---- the server, in a process of its own ----

net::awaitable<void> serve(tcp::socket socket) {
    websocket::stream<tcp::socket> ws(std::move(socket));
    beast::error_code ec;
    co_await ws.async_accept(net::redirect_error(net::use_awaitable, ec));
    beast::flat_buffer buffer;
    while (!ec) {
        co_await ws.async_read(buffer, net::redirect_error(net::use_awaitable, ec));
        if (ec) break;
        buffer.consume(buffer.size());
        ws.text(true);
        co_await ws.async_write(net::buffer(std::string_view(kReply)), net::redirect_error(net::use_awaitable, ec));
    }
}

net::awaitable<void> acceptLoop(tcp::acceptor& acceptor) {
    for (;;) {
        beast::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(net::redirect_error(net::use_awaitable, ec));
        if (ec) continue;
        socket.set_option(tcp::no_delay(true), ec);
        net::co_spawn(acceptor.get_executor(), serve(std::move(socket)), net::detached);
    }
}

// Forks the server: one io_context run by a thread per core on 127.0.0.1.
// It ends when killed, or after kServerLifetime in any case.
pid_t startServer(unsigned short& port) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        alarm(static_cast<unsigned>(std::chrono::seconds(kServerLifetime).count()));
        net::io_context ioc(static_cast<int>(cores()));
        tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
        acceptor.listen(4096);
        unsigned short bound = acceptor.local_endpoint().port();
        if (write(pipeFds[1], &bound, sizeof bound) != sizeof bound) _exit(1);
        close(pipeFds[1]);
        net::co_spawn(ioc, acceptLoop(acceptor), net::detached);
        std::vector<std::thread> threads;
        for (unsigned t = 1; t < cores(); ++t) threads.emplace_back([&] { ioc.run(); });
        ioc.run();
        _exit(0);
    }
    close(pipeFds[1]);
    if (read(pipeFds[0], &port, sizeof port) != sizeof port) std::exit(1);
    close(pipeFds[0]);
    return pid;
}

// ---- the minimal client ----

struct Minimal {
    tcp::endpoint server;
    std::string frame;
    std::string host;
    Clock::time_point until;
    std::atomic<std::uint64_t> done{0};
    std::atomic<int> open{0};
    bool hold = false;  // open, then wait idle instead of sending

    net::awaitable<bool> dial(websocket::stream<beast::tcp_stream>& ws) {
        beast::error_code ec;
        co_await beast::get_lowest_layer(ws).async_connect(server, net::redirect_error(net::use_awaitable, ec));
        if (ec) co_return false;
        co_await ws.async_handshake(host, "/v2.1/nevo/ws", net::redirect_error(net::use_awaitable, ec));
        co_return !ec;
    }

    net::awaitable<bool> request(websocket::stream<beast::tcp_stream>& ws, beast::flat_buffer& buffer) {
        beast::error_code ec;
        ws.text(true);
        co_await ws.async_write(net::buffer(frame), net::redirect_error(net::use_awaitable, ec));
        if (ec) co_return false;
        co_await ws.async_read(buffer, net::redirect_error(net::use_awaitable, ec));
        buffer.consume(buffer.size());
        co_return !ec;
    }

    net::awaitable<void> user(bool keepOpen) {
        auto executor = co_await net::this_coro::executor;
        beast::flat_buffer buffer;
        if (hold) {
            // One request first, as the engine's users make before they idle.
            websocket::stream<beast::tcp_stream> ws(executor);
            if (co_await dial(ws) && co_await request(ws, buffer)) ++open;
            buffer.shrink_to_fit();
            net::steady_timer idle(executor, until);
            beast::error_code ec;
            co_await idle.async_wait(net::redirect_error(net::use_awaitable, ec));
            co_return;
        }
        if (keepOpen) {
            websocket::stream<beast::tcp_stream> ws(executor);
            if (!co_await dial(ws)) co_return;
            while (Clock::now() < until && co_await request(ws, buffer)) ++done;
            co_return;
        }
        while (Clock::now() < until) {
            websocket::stream<beast::tcp_stream> ws(executor);
            if (co_await dial(ws) && co_await request(ws, buffer)) ++done;
            beast::error_code ignored;
            beast::get_lowest_layer(ws).socket().close(ignored);
        }
    }

    std::vector<std::unique_ptr<net::io_context>> contexts;

    // Runs `connections` users on an io_context per core until they end or
    // stop() is called.
    void makeContexts() {
        for (unsigned t = 0; t < cores(); ++t) contexts.push_back(std::make_unique<net::io_context>(1));
    }
    void run(int connections, bool keepOpen) {
        if (contexts.empty()) makeContexts();
        for (int i = 0; i < connections; ++i) {
            net::co_spawn(*contexts[i % contexts.size()], user(keepOpen), net::detached);
        }
        std::vector<std::thread> threads;
        for (auto& c : contexts) threads.emplace_back([&ioc = *c] { ioc.run(); });
        for (auto& t : threads) t.join();
    }
    void stop() {
        for (auto& c : contexts) c->stop();
    }
};

std::string benchFrame() {
    RequestConfig config;
    config.headers = JsonMap{{"app_id", json::Value("bench")}};
    return buildRequestFrame(config);
}

double minimalRate(unsigned short port, int connections, std::chrono::seconds duration, bool keepOpen) {
    Minimal m;
    m.server = tcp::endpoint(net::ip::make_address("127.0.0.1"), port);
    m.frame = benchFrame();
    m.host = "127.0.0.1:" + std::to_string(port);
    const auto start = Clock::now();
    m.until = start + duration;
    m.run(connections, keepOpen);
    return static_cast<double>(m.done.load()) / std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- the engine ----

LoadPlan planFor(unsigned short port, int connections) {
    LoadPlan plan;
    plan.item.request.path = "ws://127.0.0.1:" + std::to_string(port) + "/v2.1/nevo/ws";
    plan.item.request.config.headers = JsonMap{{"app_id", json::Value("bench")}};
    plan.item.request.systemConfig = SystemConfig{"bench", "bench-key", "bench-secret"};
    plan.item.request.end = EndCondition{"header.status", "eq", json::Value(2)};
    plan.connections = connections;
    return plan;
}

double engineRate(unsigned short port, int connections, std::chrono::seconds duration) {
    LoadPlan plan = planFor(port, connections);
    plan.duration = duration;
    LoadEngine engine(std::move(plan));
    engine.start();
    engine.waitUntilDone(Clock::time_point::max());
    engine.finish();
    engine.sample();
    LoadSummary s = engine.summary(kLoadFinished);
    if (s.outcomes.passed != s.requests) {
        std::fprintf(stderr, "the engine's requests did not all pass: %s\n", json::toJson(s.outcomes).c_str());
    }
    return s.rps;
}

// ---- Artillery on the exported scenario ----

std::string artilleryRunPath() {
    return std::string(TORVANE_SOURCE_DIR) + "/e2e/artillery/node_modules/artillery/bin/run";
}

// Artillery's passed requests a second over its report's span of metrics;
// 0 when it could not run.
double artilleryRate(unsigned short port, int connections, int seconds) {
    LoadOptions options;
    options.connections = connections;
    options.durationSeconds = seconds;
    options.end = EndCondition{"header.status", "eq", json::Value(2)};
    const LoadPlan plan = planFor(port, connections);
    auto files = exportArtilleryScenario(plan.item.request.path, plan.item.request.config,
                                         plan.item.request.systemConfig, options, VariableScope());
    if (!files) {
        std::fprintf(stderr, "export failed: %s\n", files.error().text().c_str());
        return 0;
    }
    char dirTemplate[] = "/tmp/torvane-bench-artillery-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir) return 0;
    const std::string folder = dir;
    std::ofstream(folder + "/scenario.yml") << files->scenarioYml;
    std::ofstream(folder + "/processor.js") << files->processorJs;

    const std::string run = artilleryRunPath();
    pid_t pid = fork();
    if (pid == 0) {
        // The typed secret reaches the processor as the export says it must.
        setenv("TORVANE_API_SECRET", "bench-secret", 1);
        setenv("ARTILLERY_DISABLE_TELEMETRY", "true", 1);
        if (chdir(folder.c_str()) != 0) _exit(127);
        int log = open("artillery.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        execlp("node", "node", run.c_str(), "run", "--output", "report.json", "scenario.yml", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(folder + "/report.json");
    std::stringstream text;
    text << in.rdbuf();
    double rate = 0;
    if (auto report = json::parse(text.str()); report && report->is_object()) {
        const auto* aggregate = report->as_object().if_contains("aggregate");
        const auto* counters = aggregate ? aggregate->as_object().if_contains("counters") : nullptr;
        const auto* passed = counters ? counters->as_object().if_contains("torvane.outcome.passed") : nullptr;
        const auto* first = aggregate ? aggregate->as_object().if_contains("firstMetricAt") : nullptr;
        const auto* last = aggregate ? aggregate->as_object().if_contains("lastMetricAt") : nullptr;
        if (passed && first && last) {
            const double spanSeconds = (last->to_number<double>() - first->to_number<double>()) / 1000.0;
            if (spanSeconds > 0) rate = passed->to_number<double>() / spanSeconds;
        }
    }
    if (rate == 0)
        std::fprintf(stderr, "Artillery gave no rate: see %s/artillery.log\n", folder.c_str());
    else
        std::filesystem::remove_all(folder);
    return rate;
}

// ---- memory, each measured in a process of its own ----

double inChild(const std::function<double()>& measure) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::exit(1);
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        double value = measure();
        if (write(pipeFds[1], &value, sizeof value) != sizeof value) _exit(1);
        _exit(0);
    }
    close(pipeFds[1]);
    double value = 0;
    if (read(pipeFds[0], &value, sizeof value) != sizeof value) value = -1;
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    return value;
}

double minimalKiBPerConnection(unsigned short port, int connections) {
    return inChild([&] {
        const double before = residentKiB();
        Minimal m;
        m.server = tcp::endpoint(net::ip::make_address("127.0.0.1"), port);
        m.host = "127.0.0.1:" + std::to_string(port);
        m.frame = benchFrame();
        m.hold = true;
        m.until = Clock::now() + std::chrono::seconds(60);
        m.makeContexts();
        std::thread users([&] { m.run(connections, false); });
        while (m.open.load() < connections && Clock::now() < m.until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double perConnection = (residentKiB() - before) / connections;
        m.stop();
        users.join();
        return perConnection;
    });
}

double engineKiBPerConnection(unsigned short port, int connections) {
    return inChild([&] {
        const double before = residentKiB();
        LoadPlan plan = planFor(port, connections);
        // One request each, then the connection kept open for the second,
        // which waits behind a long pause: every connection idle and open.
        plan.reuseConnection = true;
        plan.iterations = 2;
        plan.pause = std::chrono::minutes(10);
        LoadEngine engine(std::move(plan));
        engine.start();
        const auto giveUp = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            LoadProgress p = engine.sample();
            if ((p.requests >= static_cast<std::uint64_t>(connections) && p.open >= connections) ||
                Clock::now() > giveUp) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double perConnection = (residentKiB() - before) / connections;
        engine.stop();
        return perConnection;
    });
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    raiseOpenFileLimit();
    const int runs = envInt("RUNS", 3);
    const int connections = envInt("CONNECTIONS", 1000);
    const std::chrono::seconds duration(envInt("DURATION", 3));
    unsigned short port = 0;
    const pid_t server = startServer(port);

    std::vector<double> harness, minimal, engine;
    for (int r = 0; r < runs; ++r) {
        harness.push_back(minimalRate(port, connections, duration, true));
        minimal.push_back(minimalRate(port, connections, duration, false));
        engine.push_back(engineRate(port, connections, duration));
    }
    const bool haveArtillery = access(artilleryRunPath().c_str(), R_OK) == 0;
    const int artillerySeconds = envInt("ARTILLERY_SECONDS", 15);
    const double artillery = haveArtillery ? artilleryRate(port, connections, artillerySeconds) : 0;
    const double minimalMemory = minimalKiBPerConnection(port, connections);
    const double engineMemory = engineKiBPerConnection(port, connections);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);

    std::printf("%d connections, %d s a round, %u threads per client, median of %d rounds\n\n", connections,
                static_cast<int>(duration.count()), cores(), runs);
    std::printf("%-44s %14s\n", "", "requests/s");
    std::printf("%-44s %14.0f\n", "harness alone (minimal client, kept open)", median(harness));
    std::printf("%-44s %14.0f\n", "minimal client (new connection a request)", median(minimal));
    std::printf("%-44s %14.0f\n", "load engine (new connection a request)", median(engine));
    const double ratio = median(engine) / median(minimal);
    std::printf("engine / minimal client: %.3f (goal: 0.800 or more)\n", ratio);
    if (!haveArtillery) {
        std::printf("Artillery: not installed (make test installs it in e2e/artillery)\n\n");
    } else {
        std::printf("%-44s %14.0f\n", "Artillery on the exported scenario", artillery);
        std::printf("engine / Artillery: %.2f (goal: 3 or more)\n\n", artillery > 0 ? median(engine) / artillery : 0.0);
    }
    std::printf("%-44s %14s\n", "memory with connections idle and open", "KiB each");
    std::printf("%-44s %14.1f\n", "minimal client", minimalMemory);
    std::printf("%-44s %14.1f\n", "load engine", engineMemory);
    return ratio >= 0.8 ? 0 : 1;
}
