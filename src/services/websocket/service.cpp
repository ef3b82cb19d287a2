/*
 * Runs the workbench's WebSocket connections. Connect signs and dials a URL, files the transport
 * in a table under a "conn_" id and starts its reader; the reader's frames become queued hub
 * events, and its end becomes one error event. SendMessage looks a connection up, builds one frame
 * and writes it under that connection's own lock. Disconnect and stop take connections out of the
 * table and close them. tableMu guards the table, liveReaders and Connect's check of the stopping
 * flag, so each new connection is either filed before stop() swaps the table out or refused, and
 * stop() can then wait on readersEnded until every reader it counted has ended.
 */
#include "services/websocket/service.hpp"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "auth/auth_url.hpp"
#include "bridge/event_names.hpp"
#include "core/clock.hpp"
#include "core/secret_redaction.hpp"
#include "services/websocket/console.hpp"
#include "services/websocket/frames.hpp"
#include "services/websocket/transport.hpp"

namespace torvane {

namespace {

// The number must fill the whole string. Null, empty, trailing characters, an out-of-range value
// and zero all give none: "1048576" gives 1048576, while "10k" and "0" give none.
std::optional<std::size_t> positiveNumber(const char* text) {
    if (!text || !*text) return std::nullopt;
    std::size_t value = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
    if (ec != std::errc() || *end != '\0' || value == 0) return std::nullopt;
    return value;
}

std::string nowTimestamp() {
    // The stamp has whole seconds, so the frames of a burst share one: it is
    // formatted once per second and reader, not once per frame.
    thread_local std::chrono::sys_seconds formattedFor{};
    thread_local std::string formatted;
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (formatted.empty() || now != formattedFor) {
        formatted = eventTimestamp(now);
        formattedFor = now;
    }
    // Returned by value, so a caller keeps its stamp even after a later second reformats the
    // cache.
    return formatted;
}

// One open connection: its transport and the lock that keeps its frames
// whole when two sends overlap.
struct OpenConnection {
    std::unique_ptr<WebSocketTransport> transport;
    // Serialises SendMessage's writeText calls, which the transport leaves to its callers; reading
    // never takes this lock.
    std::mutex writeMu;
};

}  // namespace

// State shared by the service and by its readers' handlers, which capture `this`; the destructor's
// stop() waits for liveReaders to reach zero, so no handler runs on a freed Impl.
struct WebSocketService::Impl {
    explicit Impl(bridge::EventHub& hub) : events(hub) {}

    bridge::EventHub& events;
    WebSocketSettings settings;
    std::mutex tableMu;
    // Held by shared_ptr, so a send that found a connection keeps it alive after Disconnect or
    // stop() has removed it.
    std::map<std::string, std::shared_ptr<OpenConnection>> connections;
    // Readers started and not yet ended; stop() waits for none.
    std::size_t liveReaders = 0;
    std::condition_variable readersEnded;
    // Set by stop(): dials under way end, and no connection emits any more.
    std::atomic<bool> stopping{false};

    void say(std::string_view text) const {
        // A URL or a frame resolved from the environments may carry a secret
        // variable's value.
        const std::string line = redactSecrets(text);
        // An empty std::function counts as unset.
        if (settings.console) {
            settings.console(line);
        } else {
            // One writer for every service in the process, so lines of
            // concurrent connections never interleave mid-line.
            ConsoleWriter::standardOutput().line(line);
        }
    }

    // The copy is taken under the lock, and the caller uses it after the lock is released.
    std::shared_ptr<OpenConnection> find(const std::string& id) {
        std::lock_guard lock(tableMu);
        auto it = connections.find(id);
        return it == connections.end() ? nullptr : it->second;
    }

    void listen(const std::string& id, OpenConnection& connection) {
        say("👂 [WebSocket] 开始监听消息: " + id);
        connection.transport->startReading(
            [this, id](std::string_view frame) {
                // Frames arriving once stop() has begun are dropped without an event.
                if (stopping.load()) return;
                MessageEvent event = messageEvent(id, frame, nowTimestamp());
                if (event.isJson) {
                    say("📨 [WebSocket] 收到 JSON 消息 (" + id + ")");
                } else {
                    say("📨 [WebSocket] 收到文本消息 (" + id + "): " + std::string(frame));
                }
                // Frames are queued on the hub; the idle handler below flushes them at the end of
                // each burst, while the end of reading is emitted at once.
                events.queueEvent(events::kWsMessage, std::move(event.json));
            },
            [this, id](const Error& error) {
                // After stop() the end is silent, as stop() promises: no "ws:error".
                if (!stopping.load()) {
                    say("❌ [WebSocket] 读取消息失败 (" + id + "): " + error.text());
                    events.emitEvent(events::kWsError, errorEvent(id, error.text(), nowTimestamp()));
                    say("🔚 [WebSocket] 监听结束: " + id);
                }
                // The reader's last call into the service.
                std::lock_guard lock(tableMu);
                // Decremented under the same lock that stop() waits with, so its wake-up cannot be
                // missed.
                if (--liveReaders == 0) readersEnded.notify_all();
            },
            [this](std::function<void()> resume) { return events.readyForMore(std::move(resume)); },
            [this] { events.flushEvents(); });
    }
};

WebSocketSettings WebSocketSettings::fromEnvironment() {
    WebSocketSettings settings;
    // An unset, empty, non-numeric or zero variable keeps the default limit; "1048576" sets 1 MiB.
    if (auto limit = positiveNumber(std::getenv(kMaxMessageVariable))) settings.dial.maxMessageBytes = *limit;
    return settings;
}

WebSocketService::WebSocketService(bridge::EventHub& events)
    : WebSocketService(events, WebSocketSettings::fromEnvironment()) {}

WebSocketService::WebSocketService(bridge::EventHub& events, WebSocketSettings settings)
    : impl_(std::make_unique<Impl>(events)) {
    impl_->settings = std::move(settings);
}

// stop() waits for every reader, so none calls into the Impl after it is freed.
WebSocketService::~WebSocketService() { stop(); }

void WebSocketService::stop() {
    Impl& s = *impl_;
    std::map<std::string, std::shared_ptr<OpenConnection>> open;
    {
        std::lock_guard lock(s.tableMu);
        // Set under tableMu, so Connect's filing check sees either the old table or this flag,
        // never a table that is about to be swapped away.
        s.stopping = true;
        // Leaves the table empty: later SendMessage and Disconnect calls report the id as unknown.
        open.swap(s.connections);
    }
    // A send under way may still hold a connection: each is closed here,
    // whoever lets go of it last.
    for (const auto& [id, connection] : open) (void)connection->transport->closeNow();
    open.clear();
    std::unique_lock lock(s.tableMu);
    // closeNow makes each pending read fail, so every counted reader reaches its end handler. A
    // second stop() finds the table empty and the count already at zero, and returns at once.
    s.readersEnded.wait(lock, [&] { return s.liveReaders == 0; });
}

Result<std::string> WebSocketService::Connect(const std::string& url, const std::string& apiKey,
                                              const std::string& apiSecret) {
    Impl& s = *impl_;
    s.say("");
    s.say("🔌 [WebSocket] Connect 调用");
    s.say("  ├─ URL: " + maskUrlPassword(url));
    s.say("  ├─ ApiKey: " + maskApiKey(apiKey));
    s.say("  └─ ApiSecret: " + maskApiSecret(apiSecret));

    // Signed anew on every call.
    const std::string signedUrl = AssembleAuthUrl("GET", url, apiKey, apiSecret);
    s.say("📍 [WebSocket] 生成的认证URL: " + maskUrlPassword(maskSignedUrl(signedUrl, url)));

    // Passing the stopping flag lets stop() end a dial that is still under way.
    auto transport = dialWebSocket(signedUrl, s.settings.dial, &s.stopping);
    if (!transport) {
        s.say("❌ [WebSocket] 连接失败: " + transport.error().text());
        return Error(kConnectFailed, transport.error());
    }

    auto connection = std::make_shared<OpenConnection>();
    connection->transport = std::move(*transport);
    const std::string id = "conn_" + clockId();
    bool filed = false;
    {
        std::lock_guard lock(s.tableMu);
        // The same lock stop() sets the flag under: a connection filed here is closed by stop(),
        // and one refused here never starts a reader.
        if (!s.stopping) {
            s.connections[id] = connection;
            // Counted before listen() starts the reader, so its end handler cannot decrement
            // first.
            ++s.liveReaders;
            filed = true;
        }
    }
    if (!filed) {
        // Dialed just as the service stopped: the connection ends unused.
        s.say("❌ [WebSocket] 连接失败: dial cancelled");
        return Error(kConnectFailed, Error("dial cancelled"));
    }
    // Called outside the lock; the reader's end handler takes tableMu itself.
    s.listen(id, *connection);

    s.say("✅ [WebSocket] 连接成功, connectionID: " + id);
    s.say("");
    return id;
}

Status WebSocketService::SendMessage(const std::string& connectionId, const RequestConfig& request) {
    Impl& s = *impl_;
    s.say("");
    s.say("📤 [WebSocket] SendMessage 调用");
    s.say("  └─ ConnectionID: " + connectionId);

    auto connection = s.find(connectionId);
    if (!connection) {
        s.say("❌ [WebSocket] 连接不存在: " + connectionId);
        return Error(kConnectionNotFound);
    }

    if (request.headers) s.say("📋 [WebSocket] Headers: " + std::to_string(request.headers->size()) + " 个");
    if (request.payload) {
        s.say("📦 [WebSocket] Payload: " + std::to_string(request.payload->size()) + " 个服务");
        for (const auto& [service, item] : *request.payload) {
            if (item.text.empty()) continue;
            // Base64 length without encoding twice: four characters per three bytes, padded.
            std::size_t encodedLength = 4 * ((item.text.size() + 2) / 3);
            s.say("  ├─ " + service + ": " + std::to_string(encodedLength) + " 字符 (Base64编码后)");
        }
    }
    std::string frame = buildRequestFrame(request);

    s.say("🚀 [WebSocket] 发送消息到服务器...");
    Status written;
    {
        // One write per connection at a time. A write that stalls ends the connection, and the
        // writers waiting behind it then fail at once.
        std::lock_guard lock(connection->writeMu);
        written = connection->transport->writeText(std::move(frame));
    }
    if (!written) {
        s.say("❌ [WebSocket] 发送失败: " + written.error().text());
        s.say("");
        return written;
    }
    s.say("✅ [WebSocket] 发送成功");
    s.say("");
    return okStatus();
}

Status WebSocketService::Disconnect(const std::string& connectionId) {
    std::shared_ptr<OpenConnection> connection;
    {
        std::lock_guard lock(impl_->tableMu);
        auto it = impl_->connections.find(connectionId);
        if (it == impl_->connections.end()) return Error(kConnectionNotFound);
        // Moved out under the lock, so a second Disconnect of the same id reports it unknown.
        connection = std::move(it->second);
        impl_->connections.erase(it);
    }
    // Closed outside the lock. The reader then fails, and because stopping is still false it emits
    // "ws:error".
    return connection->transport->closeNow();
}

}  // namespace torvane
