/*
 * Runs loopback WebSocket servers and recorders for tests. TestServer listens on an OS-chosen port
 * and gives each accepted connection its own thread, which upgrades it over plain TCP or TLS,
 * records the request target and then runs the caller's script on it through the ServerSession
 * interface. SilentServer accepts connections and holds them without ever answering. Helpers find
 * a free port, make a self-signed certificate with the openssl command, and find a host name that
 * resolves to a 127.x address. RecordingSink and RecordingConsole collect events and lines under a
 * mutex, so the test thread can wait on them or inspect them.
 */
#include "websocket_test_server.hpp"

#include <arpa/inet.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace wstest {

namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// Each accept loop stops after this long even if its server is never destroyed.
constexpr auto kServerLifetime = std::chrono::minutes(2);

// Blocking reads and writes give up after a while, so a script waiting for a
// frame that never comes ends instead of holding the test.
void boundSocket(tcp::socket& socket) {
    // The 20 seconds applies to each blocking send or receive on the socket, not to a whole
    // session.
    timeval tv{20, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Stream is a Beast WebSocket stream over either a raw TCP socket or an SSL stream. Only the SSL
// variant compiles in the TLS handshake.
template <class Stream>
class Session final : public ServerSession {
public:
    explicit Session(std::unique_ptr<Stream> ws) : ws_(std::move(ws)) {}

    // Performs the upgrade step by step: TLS handshake if needed, reading the HTTP request,
    // reporting its target, then refusing or accepting. Returns true only when the WebSocket
    // handshake succeeded. A refuseWithStatus of zero means accept.
    bool open(int refuseWithStatus, const std::function<void(const std::string&)>& onRequest) {
        beast::error_code ec;
        // A compile-time branch is needed because a plain TCP next layer has no handshake member.
        if constexpr (!std::is_same_v<Stream, websocket::stream<tcp::socket>>) {
            ws_->next_layer().handshake(ssl::stream_base::server, ec);
            if (ec) return false;
        }
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        // The request is read here rather than inside accept, so the target and headers are
        // captured before the decision to refuse or accept.
        http::read(ws_->next_layer(), buffer, request, ec);
        if (ec) return false;
        target_ = std::string(request.target());
        for (const auto& field : request) {
            std::string name(field.name_string());
            // Header names are stored lowercased, so lookups in headers() must use lowercase keys.
            // A repeated header keeps only its last value.
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            headers_[name] = std::string(field.value());
        }
        // The callback runs before any response is written, so the client cannot see the handshake
        // result before the target is recorded.
        onRequest(target_);
        if (refuseWithStatus) {
            // The 11 is Beast's encoding of HTTP/1.1. The function returns false even when this
            // write succeeds, so the script never runs on a refused connection.
            http::response<http::string_body> response{static_cast<http::status>(refuseWithStatus), 11};
            response.body() = "signature mismatch";
            response.prepare_payload();
            http::write(ws_->next_layer(), response, ec);
            return false;
        }
        // Passing the already-read request lets accept answer the upgrade without reading from the
        // socket again.
        ws_->accept(request, ec);
        return !ec;
    }

    const std::string& target() const override { return target_; }
    const std::map<std::string, std::string>& headers() const override { return headers_; }

    // Errors land in ec and are dropped, so writing to a vanished client does not throw inside a
    // script.
    void sendText(std::string_view data) override {
        beast::error_code ec;
        ws_->text(true);
        ws_->write(net::buffer(data.data(), data.size()), ec);
    }
    void sendBinary(std::string_view data) override {
        beast::error_code ec;
        ws_->binary(true);
        ws_->write(net::buffer(data.data(), data.size()), ec);
    }
    // On failure, closeFrame is true only when the peer sent a close frame. Because of the
    // 20-second socket timeout, a silent peer also ends in an error rather than blocking forever.
    Received read() override {
        Received r;
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws_->read(buffer, ec);
        if (ec) {
            r.closeFrame = ec == websocket::error::closed;
            r.error = ec.message();
            return r;
        }
        r.ok = true;
        r.text = ws_->got_text();
        r.data = beast::buffers_to_string(buffer.data());
        return r;
    }
    // The code is cast straight to a close_code, so any 16-bit value reaches the wire unchanged.
    void close(std::uint16_t code, std::string_view reason) override {
        beast::error_code ec;
        ws_->close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), ec);
    }
    // Shutting down the lowest-layer socket from another thread makes a blocked read or write in
    // the session thread return.
    void shutdown() { ::shutdown(beast::get_lowest_layer(*ws_).native_handle(), SHUT_RDWR); }

private:
    std::unique_ptr<Stream> ws_;
    std::string target_;
    std::map<std::string, std::string> headers_;
};

using PlainSession = Session<websocket::stream<tcp::socket>>;
using TlsSession = Session<websocket::stream<ssl::stream<tcp::socket>>>;

}  // namespace

// mu guards sessionThreads, shutdowns and targets, which the accept thread, the session threads
// and the test thread all touch.
struct TestServer::Impl {
    SessionScript script;
    ServerOptions options;
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::unique_ptr<ssl::context> tls;
    std::atomic<bool> stop{false};
    std::thread acceptThread;
    mutable std::mutex mu;
    std::vector<std::thread> sessionThreads;
    std::vector<std::function<void()>> shutdowns;
    std::vector<std::string> targets;

    // The acceptor is non-blocking, so the loop polls every 10 ms and sees stop promptly. Any
    // error other than would-block or try-again ends the loop.
    void acceptLoop() {
        auto until = std::chrono::steady_clock::now() + kServerLifetime;
        while (!stop && std::chrono::steady_clock::now() < until) {
            beast::error_code ec;
            tcp::socket socket(ioc);
            acceptor.accept(socket, ec);
            if (ec == net::error::would_block || ec == net::error::try_again) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (ec) break;
            // Sessions make blocking calls, so the socket is put back in blocking mode before its
            // timeouts are set.
            socket.non_blocking(false);
            boundSocket(socket);
            // The lock keeps the destructor from running shutdowns while a session is only half
            // registered.
            std::lock_guard lock(mu);
            if (tls) {
                auto session = std::make_shared<TlsSession>(
                    std::make_unique<websocket::stream<ssl::stream<tcp::socket>>>(std::move(socket), *tls));
                start(session);
            } else {
                auto session =
                    std::make_shared<PlainSession>(std::make_unique<websocket::stream<tcp::socket>>(std::move(socket)));
                start(session);
            }
        }
    }

    template <class S>
    void start(std::shared_ptr<S> session) {
        // The closure holds a shared_ptr copy, so the session stays alive for the destructor's
        // shutdown call even after its thread ends.
        shutdowns.push_back([session] { session->shutdown(); });
        sessionThreads.emplace_back([this, session] {
            // The target is on record before the client's handshake can complete.
            auto record = [this](const std::string& target) {
                std::lock_guard lock(mu);
                targets.push_back(target);
            };
            // The script runs only after a successful upgrade. Refused or failed handshakes just
            // end the thread.
            if (session->open(options.refuseWithStatus, record)) script(*session);
        });
    }
};

// Port 0 lets the OS pick a port, and port() reads it back. The accept thread starts last, after
// the TLS context and acceptor are ready.
TestServer::TestServer(SessionScript script, ServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    impl_->options = std::move(options);
    if (impl_->options.tls) {
        impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
        impl_->tls->use_certificate_chain_file(impl_->options.tls->certFile);
        impl_->tls->use_private_key_file(impl_->options.tls->keyFile, ssl::context::pem);
    }
    tcp::endpoint endpoint(net::ip::make_address(impl_->options.address), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->acceptor.non_blocking(true);
    impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

// The accept thread is joined first so that no new sessions appear. Sockets are then shut down
// under the lock to unblock session threads. The joins happen outside the lock, because a
// session's record callback takes mu and would otherwise deadlock.
TestServer::~TestServer() {
    impl_->stop = true;
    impl_->acceptThread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(impl_->mu);
        for (auto& shutdown : impl_->shutdowns) shutdown();
        threads.swap(impl_->sessionThreads);
    }
    for (auto& t : threads) t.join();
}

unsigned short TestServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string TestServer::url(std::string_view path) const {
    return std::string(impl_->options.tls ? "wss://" : "ws://") + impl_->options.address + ":" +
           std::to_string(port()) + std::string(path);
}

std::vector<std::string> TestServer::targets() const {
    std::lock_guard lock(impl_->mu);
    return impl_->targets;
}

// Accepted sockets are kept in held, so clients connect but never get a handshake reply. They
// close when Impl is destroyed.
struct SilentServer::Impl {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::atomic<bool> stop{false};
    std::thread thread;
    std::vector<tcp::socket> held;
};

SilentServer::SilentServer() : impl_(std::make_unique<Impl>()) {
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->acceptor.non_blocking(true);
    impl_->thread = std::thread([this] {
        auto until = std::chrono::steady_clock::now() + kServerLifetime;
        while (!impl_->stop && std::chrono::steady_clock::now() < until) {
            beast::error_code ec;
            tcp::socket socket(impl_->ioc);
            impl_->acceptor.accept(socket, ec);
            // held is touched only by this thread until the destructor joins it.
            if (!ec) impl_->held.push_back(std::move(socket));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

SilentServer::~SilentServer() {
    impl_->stop = true;
    impl_->thread.join();
}

unsigned short SilentServer::port() const { return impl_->acceptor.local_endpoint().port(); }

// The acceptor binds port 0 and is closed on return, so the reported port is free at that moment.
unsigned short unusedPort() {
    net::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

TlsFiles makeSelfSignedCertificate(const std::string& dir, const std::vector<std::string>& altNames) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    TlsFiles files{dir + "/cert.pem", dir + "/key.pem"};
    std::string san;
    for (const auto& name : altNames) san += (san.empty() ? "" : ",") + name;
    std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=torvane-test -addext 'subjectAltName=" +
        san + "'" + " -keyout '" + files.keyFile + "' -out '" + files.certFile + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return files;
}

std::optional<std::pair<std::string, std::string>> loopbackHostName() {
    char name[256] = {};
    // Passing one byte less than the buffer, which starts zeroed, keeps a terminating NUL even if
    // the name is truncated.
    if (gethostname(name, sizeof name - 1) != 0 || std::string_view(name) == "localhost") return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) return std::nullopt;
    std::optional<std::pair<std::string, std::string>> result;
    for (addrinfo* a = found; a && !result; a = a->ai_next) {
        auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
        // sin_addr is in network byte order, so its first byte is the first octet of the address.
        unsigned char first = reinterpret_cast<unsigned char*>(&in->sin_addr)[0];
        char text[INET_ADDRSTRLEN];
        if (first == 127 && inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) result = {{name, text}};
    }
    freeaddrinfo(found);
    return result;
}

// Held events are moved out first, so events queued earlier come before the emitted one.
void RecordingSink::emitEvent(std::string_view name, std::string data) {
    std::lock_guard lock(mu_);
    for (auto& e : held_) events_.push_back(std::move(e));
    held_.clear();
    events_.push_back({std::string(name), std::move(data)});
    cv_.notify_all();
}

// Nothing is notified here. Waiters see queued events only after flushEvents or the next
// emitEvent.
void RecordingSink::queueEvent(std::string_view name, std::string data) {
    std::lock_guard lock(mu_);
    held_.push_back({std::string(name), std::move(data)});
}

// flushes_ counts every call, including calls made when nothing is held.
void RecordingSink::flushEvents() {
    std::lock_guard lock(mu_);
    ++flushes_;
    for (auto& e : held_) events_.push_back(std::move(e));
    held_.clear();
    cv_.notify_all();
}

std::size_t RecordingSink::flushes() const {
    std::lock_guard lock(mu_);
    return flushes_;
}

// Returns when count events exist or after 30 seconds, whichever comes first, so callers must
// check the size of the result.
std::vector<Event> RecordingSink::waitFor(std::size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return events_.size() >= count; });
    return events_;
}

std::vector<Event> RecordingSink::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

// The lambda captures mu_ and lines_ by value and dereferences them, so it appends to the same
// list that lines() reads.
std::function<void(std::string_view)> RecordingConsole::writer() {
    return [mu = mu_, lines = lines_](std::string_view line) {
        std::lock_guard lock(*mu);
        lines->emplace_back(line);
    };
}

std::vector<std::string> RecordingConsole::lines() const {
    std::lock_guard lock(*mu_);
    return *lines_;
}

// Matches whole lines exactly against a snapshot taken under the lock.
bool RecordingConsole::has(std::string_view line) const {
    for (const auto& l : lines()) {
        if (l == line) return true;
    }
    return false;
}

// Each line is followed by a newline. The result is empty when there are no lines.
std::string RecordingConsole::all() const {
    std::string out;
    for (const auto& l : lines()) out += l + "\n";
    return out;
}

}  // namespace wstest
