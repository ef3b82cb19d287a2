// Closing the application: the features stop in reverse order, each ending
// what it started (a WebSocket connection that keeps receiving, an agent
// child in the middle of a turn, an update check waiting for its answer),
// and only then is the shell let go. From then on nothing reaches the shell,
// so it can be destroyed.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app.hpp"
#include "core/child_process.hpp"
#include "storage/manager.hpp"
#include "support/fake_shell.hpp"
#include "support/loopback_socket.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "update/gitea_config.hpp"

using namespace torvane;
using testsupport::FakeShell;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using namespace std::chrono_literals;

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Whether the other end of `fd` has closed (or reset) the connection, asked
// without waiting: the kernel knows the moment the peer's close returns.
// Only for sockets whose peer has nothing unread left in them.
bool peerClosed(int fd) {
    char c;
    ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// A WebSocket server on loopback that sends its one client a frame every
// 20 ms for as long as the connection lasts (two minutes at most).
class TickingServer {
public:
    TickingServer() : acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] {
            beast::error_code ec;
            beast::websocket::stream<asio::ip::tcp::socket> ws(ioc_);
            acceptor_.accept(ws.next_layer(), ec);
            if (ec) return;
            ws.accept(ec);
            if (ec) return;
            fd_ = ws.next_layer().native_handle();
            ws.text(true);
            const auto until = std::chrono::steady_clock::now() + 2min;
            for (int n = 0; !stop_ && std::chrono::steady_clock::now() < until; ++n) {
                ws.write(asio::buffer(R"({"tick":)" + std::to_string(n) + "}"), ec);
                if (ec) break;
                std::this_thread::sleep_for(20ms);
            }
            ended_ = true;
            while (!stop_) std::this_thread::sleep_for(20ms);  // the socket stays for peerClosed()
        });
    }
    ~TickingServer() {
        stop_ = true;
        beast::error_code ignored;
        acceptor_.close(ignored);
        thread_.join();
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ws"; }
    bool connected() const { return fd_ >= 0; }
    bool clientGone() const { return fd_ >= 0 && peerClosed(fd_); }

private:
    asio::io_context ioc_;
    asio::ip::tcp::acceptor acceptor_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// A release server on loopback that takes the request and never answers.
class SilentReleaseServer {
public:
    SilentReleaseServer() : listener_(testsupport::listenOnLoopback(4)) {
        thread_ = std::thread([this] {
            pollfd waiting{listener_.fd, POLLIN, 0};
            if (::poll(&waiting, 1, 60000) <= 0) return;
            int fd = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            // The request is read whole, so that nothing unread hides the
            // client's close later.
            std::string request;
            char buf[4096];
            pollfd readable{fd, POLLIN, 0};
            while (request.find("\r\n\r\n") == std::string::npos && ::poll(&readable, 1, 10000) > 0) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            client_ = fd;
        });
    }
    ~SilentReleaseServer() {
        thread_.join();
        if (client_ >= 0) ::close(client_);
        ::close(listener_.fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port); }
    bool asked() const { return client_ >= 0; }
    bool clientGone() const { return client_ >= 0 && peerClosed(client_); }

private:
    testsupport::LoopbackListener listener_;
    std::atomic<int> client_{-1};
    std::thread thread_;
};

std::string quoted(const std::string& s) {
    std::string out;
    json::appendQuoted(out, s);
    return out;
}

}  // namespace

TEST(AppShutdown, EveryFeatureEndsItsWorkBeforeTheShellIsLetGo) {
    TempDir home;
    const std::string data = home / ".torvaneTool";
    const std::string source = TORVANE_SOURCE_DIR;
    const char* path = std::getenv("PATH");
    if (!fs::exists(source + "/agent/dist/bundle.cjs") || findExecutable("node", path ? path : "").empty()) {
        GTEST_SKIP() << "agent/dist/bundle.cjs or node missing";
    }
    // The bridge script with the stand-in SDK beside it, where the program
    // looks for a script placed by hand.
    fs::create_directories(data + "/agent/dist");
    fs::copy_file(source + "/agent/dist/bundle.cjs", data + "/agent/dist/bundle.cjs");
    const std::string sdk = data + "/agent/node_modules/@anthropic-ai/claude-agent-sdk";
    fs::create_directories(sdk);
    fs::copy(source + "/agent/test/fixtures/fake-sdk", sdk, fs::copy_options::recursive);

    TickingServer peer;
    SilentReleaseServer releases;
    ScopedEnv env({{"HOME", home.path()},
                   {"SHELL", "/bin/sh"},
                   {kReleaseUrlVariable, releases.url()},
                   {kReleaseOwnerVariable, "torvane"},
                   {kReleaseRepoVariable, "torvane-tools"},
                   {kReleaseTokenVariable, "token"}});
    FakeShell shell;
    App app(std::make_unique<Manager>(data));
    bridge::MethodTable table;
    ASSERT_TRUE(app.registerMethods(table).ok());
    auto call = [&](const char* name, const std::string& args = "[]") {
        auto r = table.call(name, json::parse(args)->as_array());
        EXPECT_TRUE(r.ok) << name << ": " << r.error;
        return r;
    };

    app.startup(&shell);
    // The update check waits for its answer.
    ASSERT_TRUE(eventually([&] { return releases.asked(); }));
    // A connection that keeps receiving.
    call("ConnectWebSocket", "[" + quoted(peer.url()) + R"(,"k","s"])");
    ASSERT_TRUE(eventually([&] { return shell.eventsNamed("ws:message").size() >= 3; }));
    // An agent turn under way.
    ASSERT_TRUE(eventually([&] { return shell.eventsNamed("agent:warmup.status").size() == 2; }));
    auto session = json::parse(call("CreateAgentSession", "[{}]").json);
    const std::string id(session->at("id").as_string());
    const std::string turn = R"({"tag":"long","steps":[
        {"yield":{"type":"system","subtype":"init","session_id":"sdk-abc"}},{"wait":"end"}]})";
    call("SendAgentMessage", "[" + quoted(id) + "," + quoted(turn) + "]");
    ASSERT_TRUE(eventually([&] { return !shell.eventsNamed("agent:session.resumed").empty(); }));
    ASSERT_EQ(call("GetAgentProcessStatus").json, R"("running")");

    app.shutdown();

    // Everything the features started has ended by the time it returns.
    EXPECT_TRUE(peer.clientGone()) << "the WebSocket connection is still open";
    EXPECT_EQ(call("GetAgentProcessStatus").json, R"("stopped")");
    EXPECT_TRUE(releases.clientGone()) << "the update check still waits for its answer";
    // The shell was let go after that: it is no longer the context, and
    // nothing reaches it, or the hub, any more.
    EXPECT_EQ(app.context(), nullptr);
    EXPECT_FALSE(app.events().attached());
    const auto seen = [&] {
        std::lock_guard lock(shell.mu);
        return shell.events.size();
    };
    const auto seenAtShutdown = seen();
    const auto droppedAtShutdown = app.events().dropped();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(seen(), seenAtShutdown);
    EXPECT_EQ(app.events().dropped(), droppedAtShutdown) << "a feature still emits after it was stopped";
    // A page call that comes late starts nothing.
    EXPECT_EQ(table.call("ConnectWebSocket", json::parse("[" + quoted(peer.url()) + R"(,"k","s"])")->as_array()).error,
              "application context is not ready");
    EXPECT_EQ(table.call("SendAgentMessage", json::parse("[" + quoted(id) + R"(,"hi"])")->as_array()).error,
              "启动 agent 进程失败: the application is shutting down");
}
