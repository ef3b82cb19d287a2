// Real WebSocket servers on the loopback address for the service's tests:
// a Beast server that runs a script per connection (plain or TLS), a server
// that accepts and never answers, and the helpers around them. Every server
// stops when destroyed and on its own after two minutes at most.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/event_hub.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace wstest {

struct Received {
    bool ok = false;
    std::string data;
    bool text = false;
    bool closeFrame = false;  // reading ended with the peer's close frame
    std::string error;
};

class ServerSession {
public:
    virtual ~ServerSession() = default;
    virtual const std::string& target() const = 0;
    // Request header names in lower case.
    virtual const std::map<std::string, std::string>& headers() const = 0;
    virtual void sendText(std::string_view data) = 0;
    virtual void sendBinary(std::string_view data) = 0;
    virtual Received read() = 0;
    virtual void close(std::uint16_t code, std::string_view reason) = 0;
};

using SessionScript = std::function<void(ServerSession&)>;

struct TlsFiles {
    std::string certFile;
    std::string keyFile;
};

struct ServerOptions {
    std::string address = "127.0.0.1";
    std::optional<TlsFiles> tls;
    // Answer the opening request with this HTTP status instead of upgrading.
    int refuseWithStatus = 0;
};

class TestServer {
public:
    explicit TestServer(SessionScript script, ServerOptions options = {});
    ~TestServer();
    unsigned short port() const;
    // "ws://address:port" or "wss://...".
    std::string url(std::string_view path = "/v2.1/nevo/ws") const;
    // Opening requests seen so far, in order.
    std::vector<std::string> targets() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Accepts TCP connections and never says a word.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    unsigned short port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 with nothing listening (bound, then released).
unsigned short unusedPort();

// A self-signed certificate and its key in `dir`, valid for the given
// subjectAltName entries ("DNS:localhost", "IP:127.0.0.1").
TlsFiles makeSelfSignedCertificate(const std::string& dir, const std::vector<std::string>& altNames);

using testsupport::ScopedEnv;
using testsupport::TempDir;

// The machine's host name when it resolves to a loopback address other
// than through the name "localhost": a name that the proxy rules do not
// exempt but that still reaches a server here. Returns {name, address}.
std::optional<std::pair<std::string, std::string>> loopbackHostName();

struct Event {
    std::string name;
    std::string data;
};

// Records every event; waits are bounded so a missing event fails the test
// instead of hanging it. Events queued for a burst are held back until the
// producer flushes them (or another event goes out), as a shell may do, so
// a producer that forgets to flush loses its events here.
class RecordingSink : public torvane::bridge::EventSink {
public:
    void emitEvent(std::string_view name, std::string data) override;
    void queueEvent(std::string_view name, std::string data) override;
    void flushEvents() override;
    std::size_t flushes() const;
    // The first `count` events, waiting up to 30 seconds for them.
    std::vector<Event> waitFor(std::size_t count);
    std::vector<Event> events() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::vector<Event> held_;
    std::size_t flushes_ = 0;
};

// Collects console lines.
class RecordingConsole {
public:
    std::function<void(std::string_view)> writer();
    std::vector<std::string> lines() const;
    bool has(std::string_view line) const;
    std::string all() const;

private:
    std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace wstest
