#include "services/load/load_engine.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "auth/auth_url.hpp"
#include "services/load/hdr_histogram.hpp"
#include "services/load/load_counts.hpp"
#include "services/net/proxy_environment.hpp"
#include "services/runner/request_exchange.hpp"
#include "services/websocket/dial_target.hpp"
#include "services/websocket/service.hpp"

namespace torvane {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a request that was cut (its time limit passed, or the run was
// stopped) has its socket closed again: a step that was already past its
// wait when the cut came may open a new one, which the next cut closes.
constexpr auto kRecutInterval = 50ms;
// How much of a message is read at a time, so memory grows with the bytes
// that arrived rather than with the length a frame header announces.
constexpr std::size_t kReadStep = 64 * 1024;
// Distinct error texts a thread keeps per second and a run keeps in all.
constexpr std::size_t kErrorTextsPerWindow = 64;
constexpr std::size_t kErrorTextsPerRun = 512;

std::int64_t microsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

double msOf(std::int64_t micros) { return static_cast<double>(micros) / 1000.0; }

enum class Cut { None, TimedOut, Stopped };

struct Worker;

// One virtual user: its connection (at most one open at a time), its read
// buffer and one timer, which serves its sleeps and, while a request is
// under way, the watch over the request's time limit.
struct VirtualUser {
    VirtualUser(Worker& w, net::io_context& ioc, int i) : worker(w), index(i), timer(ioc), resolver(ioc) {}

    Worker& worker;
    const int index;
    net::steady_timer timer;
    tcp::resolver resolver;
    std::unique_ptr<PlainWebSocket> plain;
    std::unique_ptr<TlsWebSocket> tls;
    bool open = false;  // the opening handshake is done and the socket not closed
    beast::flat_buffer buffer;
    // Changes with every request, so that a watch armed for an earlier
    // request does nothing to a later one.
    unsigned generation = 0;
    bool inRequest = false;
    Cut cut = Cut::None;

    bool hasConnection() const { return open && (plain || tls); }

    void closeSocket() {
        beast::error_code ignored;
        if (plain) beast::get_lowest_layer(*plain).socket().close(ignored);
        if (tls) beast::get_lowest_layer(*tls).socket().close(ignored);
    }

    // Ends whatever the request is waiting for.
    void cutNow() {
        resolver.cancel();
        closeSocket();
    }
};

// One io_context with its thread, its virtual users and its counts. The
// thread writes windows[current] only; sample() flips `current` on the
// thread and then reads the other window at leisure.
struct Worker {
    net::io_context ioc{1};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> guard;
    std::array<LoadCounts, 2> windows{LoadCounts(kErrorTextsPerWindow), LoadCounts(kErrorTextsPerWindow)};
    int current = 0;
    std::vector<std::unique_ptr<VirtualUser>> users;
    std::thread thread;

    LoadCounts& window() { return windows[current]; }
};

bool needsParsedFrames(const PreparedRequest& request) {
    if (request.end) return true;
    return std::any_of(request.expectations.begin(), request.expectations.end(),
                       [](const Expectation& e) { return e.kind == kExpectFrame; });
}

}  // namespace

void raiseOpenFileLimit() {
    static std::once_flag once;
    std::call_once(once, [] {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            (void)setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
}

struct LoadEngine::Impl {
    LoadPlan plan;
    Resolver resolver;
    ProxySettings proxySettings = ProxySettings::fromEnvironment();
    // The expectations compiled once; each request gets copies.
    std::vector<ExpectationTracker> trackers;

    std::once_flag tlsOnce;
    std::unique_ptr<ssl::context> tls;
    std::string tlsProblem;

    std::vector<std::unique_ptr<Worker>> workers;
    Clock::time_point started;
    std::atomic<bool> stopping{false};
    std::atomic<int> remaining{0};
    std::atomic<std::int64_t> open{0};
    std::atomic<std::int64_t> peakOpen{0};

    std::mutex doneMu;  // guards what follows
    std::condition_variable doneChanged;
    bool threadsRunning = false;
    bool begun = false;
    bool done = false;
    Clock::time_point endedAt;

    std::mutex sampleMu;  // one sample at a time; guards the window histograms
    Clock::time_point lastSample;
    HdrHistogram windowFirstReply;
    HdrHistogram windowLastReply;

    mutable std::mutex totalsMu;
    LoadCounts totals{kErrorTextsPerRun};

    explicit Impl(LoadPlan p) : plan(std::move(p)), resolver(plan.scope) {
        trackers.reserve(plan.item.request.expect.size());
        for (const auto& e : plan.item.request.expect) trackers.emplace_back(e);
    }

    ssl::context* tlsContext() {
        std::call_once(tlsOnce, [this] {
            auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
            if (auto st = configureTlsClient(*context); !st) {
                tlsProblem = st.error().text();
                return;
            }
            tls = std::move(context);
        });
        return tls.get();
    }

    void connectionOpened(VirtualUser& u) {
        u.open = true;
        std::int64_t now = open.fetch_add(1, std::memory_order_relaxed) + 1;
        std::int64_t peak = peakOpen.load(std::memory_order_relaxed);
        while (now > peak && !peakOpen.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
    }

    void closeConnection(VirtualUser& u) {
        u.closeSocket();
        if (u.open) open.fetch_sub(1, std::memory_order_relaxed);
        u.open = false;
        u.plain.reset();
        u.tls.reset();
    }

    // ---- the watch over a request's time limit ----

    void watch(VirtualUser& u, Clock::time_point at) {
        u.timer.expires_at(at);
        u.timer.async_wait([this, &u, generation = u.generation](const beast::error_code& ec) {
            if (ec || generation != u.generation || !u.inRequest) return;
            if (u.cut == Cut::None) u.cut = Cut::TimedOut;
            u.cutNow();
            watch(u, Clock::now() + kRecutInterval);
        });
    }

    void beginRequest(VirtualUser& u) {
        ++u.generation;
        u.inRequest = true;
        u.cut = Cut::None;
    }

    void endRequest(VirtualUser& u) {
        ++u.generation;
        u.inRequest = false;
        u.timer.cancel();
    }

    // Runs on the user's thread: cuts its request, or wakes it from a sleep.
    void stopUser(VirtualUser& u) {
        if (!u.inRequest) {
            u.timer.cancel();
            return;
        }
        if (u.cut == Cut::None) u.cut = Cut::Stopped;
        u.cutNow();
        watch(u, Clock::now() + kRecutInterval);
    }

    // Sleeps until `at`; false when the run was stopped meanwhile.
    net::awaitable<bool> sleepUntil(VirtualUser& u, Clock::time_point at) {
        if (stopping.load(std::memory_order_relaxed)) co_return false;
        if (at > Clock::now()) {
            u.timer.expires_at(at);
            beast::error_code ec;
            co_await u.timer.async_wait(net::redirect_error(net::use_awaitable, ec));
        }
        co_return !stopping.load(std::memory_order_relaxed);
    }

    // ---- one request ----

    // The end of a request that a cut ended, or none when it was not cut.
    static bool endByCut(const VirtualUser& u, const PreparedRequest& request, RequestEnd& end) {
        if (u.cut == Cut::Stopped) {
            end.stopped = true;
            return true;
        }
        if (u.cut == Cut::TimedOut) {
            end.outcome = LoadOutcome::Timeout;
            end.errorText = timeLimitText(request.timeLimit);
            return true;
        }
        return false;
    }

    template <class Stream>
    void prepareStream(Stream& ws) {
        ws.read_message_max(plan.dial.maxMessageBytes);
        // Frames go out whole, as the server is used to getting them.
        ws.auto_fragment(false);
    }

    // Dials a signed connection for the user; false, with `end` filled in,
    // when there is none.
    net::awaitable<bool> dial(VirtualUser& u, const PreparedRequest& request, RequestEnd& end) {
        const auto begun = Clock::now();
        auto target = dialTargetOf(AssembleAuthUrl("GET", request.url, request.apiKey, request.apiSecret));
        Status dialed = okStatus();
        DialFailure failure;
        if (!target) {
            dialed = target.error();
        } else if (auto chosen = proxyFor(proxySettings, target->secure ? "wss" : "ws", target->hostname, target->port);
                   !chosen) {
            dialed = chosen.error();
        } else if (!target->secure) {
            u.plain = std::make_unique<PlainWebSocket>(u.worker.ioc);
            prepareStream(*u.plain);
            dialed = co_await dialSteps(*u.plain, u.resolver, *target, *chosen, &failure);
        } else if (ssl::context* context = tlsContext()) {
            u.tls = std::make_unique<TlsWebSocket>(u.worker.ioc, *context);
            prepareStream(*u.tls);
            dialed = co_await dialSteps(*u.tls, u.resolver, *target, *chosen, &failure);
        } else {
            dialed = Error(tlsProblem);
        }
        if (endByCut(u, request, end)) {
            closeConnection(u);
            co_return false;
        }
        if (!dialed) {
            closeConnection(u);
            end.outcome = failure.refusedStatus ? LoadOutcome::HandshakeRefused : LoadOutcome::ConnectionError;
            end.refusedStatus = failure.refusedStatus;
            end.errorText = Error(kConnectFailed, dialed.error()).text();
            co_return false;
        }
        connectionOpened(u);
        end.handshakeUs = microsBetween(begun, Clock::now());
        co_return true;
    }

    // Sends the frame on the open connection and reads until the request is
    // over; true when it ended properly and the connection may be kept.
    template <class Stream>
    net::awaitable<bool> exchange(VirtualUser& u, Stream& ws, const PreparedRequest& request, RequestEnd& end) {
        std::vector<ExpectationTracker> checks;
        if (!trackers.empty()) checks = trackers;
        const bool parse = needsParsedFrames(request);

        beast::error_code ec;
        ws.text(true);
        const auto sentAt = Clock::now();
        co_await ws.async_write(net::buffer(request.frame), net::redirect_error(net::use_awaitable, ec));
        bool matched = false;
        while (!ec) {
            do {
                co_await ws.async_read_some(u.buffer, kReadStep, net::redirect_error(net::use_awaitable, ec));
            } while (!ec && !ws.is_message_done());
            if (ec) break;
            const std::int64_t at = microsBetween(sentAt, Clock::now());
            auto data = u.buffer.cdata();
            std::string_view text(static_cast<const char*>(data.data()), data.size());
            ++end.frames;
            end.bytes += text.size();
            if (!end.firstReplyUs) end.firstReplyUs = at;
            end.lastReplyUs = at;
            // Frames are parsed only for what looks into them: a run that
            // checks times alone never pays for JSON.
            if (parse) {
                auto parsed = json::parse(text);
                ReceivedFrame frame{msOf(at), text, parsed ? &*parsed : nullptr};
                for (auto& check : checks) check.observe(frame);
                matched = request.end && request.end->satisfiedBy(frame);
            }
            u.buffer.consume(u.buffer.size());
            if (matched) break;
        }
        // A large message's buffer is not kept for the next one.
        u.buffer.shrink_to_fit();

        if (endByCut(u, request, end)) co_return false;
        bool proper = matched;
        if (!matched) {
            if (ec == websocket::error::closed) {
                const auto& reason = ws.reason();
                proper = !request.end && (reason.code == 1000 || reason.code == 1005);
                if (!proper) {
                    end.errorText =
                        peerCloseText(reason.code, std::string_view(reason.reason.data(), reason.reason.size()));
                }
            } else if (ec == websocket::error::message_too_big) {
                end.errorText = messageTooBigText(plan.dial.maxMessageBytes);
            } else {
                end.errorText = ec.message();
            }
        }
        if (!proper) {
            end.outcome = LoadOutcome::ClosedEarly;
            co_return false;
        }
        ExchangeFacts facts;
        if (end.firstReplyUs) facts.firstReplyMs = msOf(*end.firstReplyUs);
        if (end.lastReplyUs) facts.lastReplyMs = msOf(*end.lastReplyUs);
        facts.frames = end.frames;
        bool held = std::all_of(checks.begin(), checks.end(),
                                [&](const ExpectationTracker& check) { return check.finish(facts).passed; });
        end.outcome = held ? LoadOutcome::Passed : LoadOutcome::ExpectationFailed;
        co_return matched;
    }

    net::awaitable<void> request(VirtualUser& u) {
        RequestEnd end;
        auto prepared = prepareRequest(plan.item, resolver, plan.timeLimit);
        if (!prepared) {
            // The trial before the start resolved; only a reference that
            // resolves differently per request can fail here.
            end.outcome = LoadOutcome::ConnectionError;
            end.errorText = prepared.error().text();
            u.worker.window().record(end);
            co_return;
        }
        const auto begun = Clock::now();
        const auto deadline = begun + prepared->timeLimit;
        beginRequest(u);
        bool ready = u.hasConnection();
        // The dial has a limit of its own only when it is the shorter one.
        const auto dialDeadline = std::min(deadline, begun + plan.dial.timeout);
        if (!ready) {
            watch(u, dialDeadline);
            ready = co_await dial(u, *prepared, end);
        }
        bool keep = false;
        if (ready) {
            if (u.timer.expiry() != deadline) watch(u, deadline);
            keep =
                u.plain ? co_await exchange(u, *u.plain, *prepared, end) : co_await exchange(u, *u.tls, *prepared, end);
        }
        endRequest(u);
        if (!keep || !plan.reuseConnection) closeConnection(u);
        u.worker.window().record(end);
    }

    // ---- a virtual user's life ----

    bool mayStart(std::int64_t iteration) const {
        if (stopping.load(std::memory_order_relaxed)) return false;
        if (plan.duration) return Clock::now() < started + *plan.duration;
        return iteration < plan.iterations;
    }

    net::awaitable<void> live(VirtualUser& u) {
        const auto startAt = started + plan.rampUp * u.index / plan.connections;
        // A user whose turn comes after the run's duration never starts.
        if (plan.duration && startAt >= started + *plan.duration) co_return;
        if (co_await sleepUntil(u, startAt)) {
            for (std::int64_t i = 0; mayStart(i); ++i) {
                if (i > 0 && plan.pause.count() > 0) {
                    if (!co_await sleepUntil(u, Clock::now() + plan.pause) || !mayStart(i)) break;
                }
                co_await request(u);
            }
        }
        closeConnection(u);
    }

    void userDone() {
        if (remaining.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        std::lock_guard lock(doneMu);
        done = true;
        endedAt = Clock::now();
        doneChanged.notify_all();
    }

    // ---- counting ----

    // Flips every worker to its other window and returns once each has.
    void flipWindows() {
        bool running;
        {
            std::lock_guard lock(doneMu);
            running = threadsRunning;
        }
        if (!running) {
            for (auto& w : workers) w->current ^= 1;
            return;
        }
        std::latch flipped(static_cast<std::ptrdiff_t>(workers.size()));
        for (auto& w : workers) {
            net::post(w->ioc, [&flipped, worker = w.get()] {
                worker->current ^= 1;
                flipped.count_down();
            });
        }
        flipped.wait();
    }
};

LoadEngine::LoadEngine(LoadPlan plan) : impl_(std::make_unique<Impl>(std::move(plan))) {
    auto& p = impl_->plan;
    p.connections = std::max(1, p.connections);
    unsigned threads = p.threads ? p.threads : std::max(1u, std::thread::hardware_concurrency());
    threads = std::min<unsigned>(threads, static_cast<unsigned>(p.connections));
    for (unsigned t = 0; t < threads; ++t) impl_->workers.push_back(std::make_unique<Worker>());
    for (int i = 0; i < p.connections; ++i) {
        Worker& w = *impl_->workers[static_cast<std::size_t>(i) % threads];
        w.users.push_back(std::make_unique<VirtualUser>(w, w.ioc, i));
    }
}

LoadEngine::~LoadEngine() {
    stop();
    waitUntilDone(Clock::time_point::max());
    finish();
}

void LoadEngine::start() {
    auto& run = *impl_;
    raiseOpenFileLimit();
    {
        std::lock_guard lock(run.doneMu);
        if (run.begun) return;
        run.begun = true;
        run.threadsRunning = true;
    }
    run.started = Clock::now();
    run.lastSample = run.started;
    run.remaining = run.plan.connections;
    for (auto& w : run.workers) {
        w->guard.emplace(net::make_work_guard(w->ioc));
        for (auto& u : w->users) {
            net::co_spawn(w->ioc, run.live(*u), [&run](std::exception_ptr) { run.userDone(); });
        }
        w->thread = std::thread([worker = w.get()] {
            // A handler that throws must not end the process; the loop goes
            // on with the next one.
            for (;;) {
                try {
                    worker->ioc.run();
                    return;
                } catch (...) {}
            }
        });
    }
}

void LoadEngine::stop() {
    auto& run = *impl_;
    if (run.stopping.exchange(true)) return;
    std::lock_guard lock(run.doneMu);
    if (!run.threadsRunning || run.done) return;
    for (auto& w : run.workers) {
        net::post(w->ioc, [&run, worker = w.get()] {
            for (auto& u : worker->users) run.stopUser(*u);
        });
    }
}

bool LoadEngine::stopRequested() const { return impl_->stopping.load(); }

bool LoadEngine::waitUntilDone(std::chrono::steady_clock::time_point until) {
    auto& run = *impl_;
    std::unique_lock lock(run.doneMu);
    if (!run.threadsRunning) return true;
    if (until == Clock::time_point::max()) {
        run.doneChanged.wait(lock, [&] { return run.done; });
        return true;
    }
    return run.doneChanged.wait_until(lock, until, [&] { return run.done; });
}

void LoadEngine::finish() {
    auto& run = *impl_;
    // Not while a sample waits for the threads to flip their windows.
    std::lock_guard sampling(run.sampleMu);
    {
        std::lock_guard lock(run.doneMu);
        if (!run.threadsRunning || !run.done) return;
    }
    for (auto& w : run.workers) w->guard.reset();
    for (auto& w : run.workers) {
        if (w->thread.joinable()) w->thread.join();
    }
    std::lock_guard lock(run.doneMu);
    run.threadsRunning = false;
}

LoadProgress LoadEngine::sample() {
    auto& run = *impl_;
    std::lock_guard sampling(run.sampleMu);
    run.flipWindows();
    const auto now = Clock::now();
    std::uint64_t finished = 0;
    LoadProgress progress;
    {
        std::lock_guard lock(run.totalsMu);
        for (auto& w : run.workers) {
            LoadCounts& old = w->windows[w->current ^ 1];
            finished += old.requests();
            run.windowFirstReply.merge(old.firstReply());
            run.windowLastReply.merge(old.lastReply());
            run.totals.add(old);
            old.clear();
        }
        progress.requests = run.totals.requests();
        progress.errors = run.totals.errors();
    }
    std::chrono::duration<double> span = now - run.lastSample;
    run.lastSample = now;
    progress.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - run.started).count();
    progress.open = run.open.load(std::memory_order_relaxed);
    // Over a second at least: the last part of a second at the end of a run
    // counts what finished in it, not a rate blown up from a few
    // milliseconds.
    progress.rps = static_cast<double>(finished) / std::max(span.count(), 1.0);
    progress.firstReplyMs = replyPercentilesOf(run.windowFirstReply);
    progress.lastReplyMs = replyPercentilesOf(run.windowLastReply);
    run.windowFirstReply.reset();
    run.windowLastReply.reset();
    return progress;
}

LoadSummary LoadEngine::summary(std::string_view state) const {
    auto& run = *impl_;
    LoadSummary s;
    s.state = std::string(state);
    {
        std::lock_guard lock(run.doneMu);
        if (run.begun) {
            const auto end = run.done ? run.endedAt : Clock::now();
            s.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(end - run.started).count();
        }
    }
    s.peakOpen = run.peakOpen.load(std::memory_order_relaxed);
    std::lock_guard lock(run.totalsMu);
    run.totals.describeInto(s);
    s.rps = s.elapsedMs > 0 ? static_cast<double>(s.requests) * 1000.0 / static_cast<double>(s.elapsedMs) : 0;
    return s;
}

}  // namespace torvane
