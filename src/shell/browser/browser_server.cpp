#include "shell/browser/browser_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "bridge/backlog.hpp"
#include "shell/browser/bridge_session.hpp"
#include "shell/browser/connection_acceptor.hpp"
#include "shell/browser/page_connection.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_files.hpp"

namespace torvane::browser {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The threads that run the server's connections.
constexpr int kServerThreads = 2;

}  // namespace

struct BrowserServer::Impl final : BridgeSessionHost {
    const bridge::MethodTable& table;
    // The producers wait here while some page's queue is full. Declared
    // before the io_context: sessions it still holds go with it, and their
    // outboxes are metered at this gate.
    bridge::DrainGate drain;
    PageSite site;
    asio::io_context ioc{kServerThreads};
    ConnectionAcceptor acceptor{ioc};
    std::vector<std::thread> threads;

    // The pages' bridge sessions, each of which takes every event, and the
    // calls they have running. The server goes only once both are none.
    std::mutex sessionsMu;
    std::condition_variable quiet;
    std::set<std::shared_ptr<BridgeSession>> sessions;
    bool stopping = false;
    std::atomic<std::size_t> calls{0};

    Impl(const bridge::MethodTable& t, std::string token) : table(t) { site.token = std::move(token); }

    // ---- BridgeSessionHost ----
    const bridge::MethodTable& methods() const override { return table; }
    bridge::DrainGate& drainGate() override { return drain; }
    void sessionOpened(const std::shared_ptr<BridgeSession>& session) override {
        std::lock_guard lock(sessionsMu);
        sessions.insert(session);
        // A page that came in while the server stops is let go at once.
        if (stopping) session->close();
    }
    void sessionClosed(const std::shared_ptr<BridgeSession>& session) override {
        std::lock_guard lock(sessionsMu);
        sessions.erase(session);
        quiet.notify_all();
    }
    void callStarted() override { calls.fetch_add(1, std::memory_order_relaxed); }
    void callEnded() override {
        if (calls.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        std::lock_guard lock(sessionsMu);
        quiet.notify_all();
    }

    template <class Send>
    void toEverySession(std::string frame, Send send) {
        std::lock_guard lock(sessionsMu);
        std::size_t left = sessions.size();
        for (const auto& s : sessions) send(*s, --left == 0 ? std::move(frame) : frame);
    }
};

BrowserServer::BrowserServer(const bridge::MethodTable& table, std::string token)
    : impl_(std::make_unique<Impl>(table, std::move(token))) {
    const page::PageFile* index = page::find("/");
    impl_->site.indexHtml = pagebridge::injectScript(
        index ? index->data : std::string_view("<!doctype html><html><head></head><body></body></html>"),
        kBridgeScriptPath);
    impl_->site.runtimeJs = pagebridge::runtimeScript("browser", table.names());
    impl_->site.openBridge = [this](tcp::socket&& socket, PageSite::Request request) {
        std::make_shared<BridgeSession>(std::move(socket), *impl_)->start(std::move(request));
    };
}

BrowserServer::~BrowserServer() { stop(); }

Result<unsigned short> BrowserServer::start(unsigned short port) {
    auto bound = impl_->acceptor.listen(port);
    if (!bound) return bound.error();
    impl_->site.port = *bound;
    impl_->acceptor.start(
        [this](tcp::socket socket) { std::make_shared<PageConnection>(std::move(socket), impl_->site)->start(); });
    for (int i = 0; i < kServerThreads; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
    return *bound;
}

void BrowserServer::stop() {
    if (!impl_ || impl_->threads.empty()) return;
    Impl& s = *impl_;
    asio::post(s.ioc, [&s] { s.acceptor.close(); });
    {
        std::unique_lock lock(s.sessionsMu);
        s.stopping = true;
        for (const auto& session : s.sessions) session->close();
        // Once every page's session has closed and every call has been
        // answered, nothing outside the io_context holds a session: what is
        // left (browsers' page connections, handlers under way) goes with it.
        s.quiet.wait(lock, [&] { return s.sessions.empty() && s.calls.load(std::memory_order_acquire) == 0; });
    }
    s.ioc.stop();
    for (auto& t : s.threads) {
        if (t.joinable()) t.join();
    }
    s.threads.clear();
}

std::string BrowserServer::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->site.port) + "/?token=" + impl_->site.token;
}

const std::string& BrowserServer::token() const { return impl_->site.token; }

void BrowserServer::emitEvent(std::string_view name, std::string data) {
    impl_->toEverySession(pagebridge::eventFrame(name, data),
                          [](BridgeSession& s, std::string frame) { s.sendEvent(std::move(frame)); });
}

void BrowserServer::queueEvent(std::string_view name, std::string data) {
    impl_->toEverySession(pagebridge::eventFrame(name, data),
                          [](BridgeSession& s, std::string frame) { s.holdEvent(std::move(frame)); });
}

void BrowserServer::flushEvents() {
    std::lock_guard lock(impl_->sessionsMu);
    for (const auto& s : impl_->sessions) s->flush();
}

bool BrowserServer::readyForMore(std::function<void()> resume) { return impl_->drain.readyForMore(std::move(resume)); }

Result<std::vector<ScreenInfo>> BrowserServer::screens() {
    // No window: the page's browser decides its own size.
    return std::vector<ScreenInfo>{};
}

Result<std::string> BrowserServer::chooseDirectory(const std::string&) {
    return Error("no native folder dialog in browser mode");
}

Result<std::string> BrowserServer::chooseSaveFile(const SaveFileOptions&) {
    return Error("no native save dialog in browser mode");
}

}  // namespace torvane::browser
