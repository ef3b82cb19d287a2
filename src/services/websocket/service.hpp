// The WebSocket connections of the request workbench: signs and dials an
// endpoint, keeps each open connection under an id, sends a request as one
// JSON text frame, and turns every frame that arrives into a "ws:message"
// event, ending with one "ws:error" event when reading stops. Each step is
// also told on the console (standard output), credentials masked.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/event_hub.hpp"
#include "core/result.hpp"
#include "models/request_model.hpp"
#include "services/websocket/transport.hpp"

namespace torvane {

struct WebSocketSettings {
    // Every connection's dial time limit, message size limit and write
    // stall limit. A message over the limit ends its connection with a
    // "ws:error" naming the limit; so does a write stalled past its limit.
    DialOptions dial;
    // Receives the console account one line at a time (without its line
    // feed); standard output when empty.
    std::function<void(std::string_view line)> console;

    // The defaults, with the message limit taken from TORVANE_WS_MAX_MESSAGE
    // (a number of bytes) when that is set to a positive whole number.
    static WebSocketSettings fromEnvironment();
};

inline constexpr const char* kMaxMessageVariable = "TORVANE_WS_MAX_MESSAGE";

class WebSocketService {
public:
    // Events of every connection go to `events`, which must outlive the
    // service. With WebSocketSettings::fromEnvironment() when none are given.
    explicit WebSocketService(bridge::EventHub& events);
    WebSocketService(bridge::EventHub& events, WebSocketSettings settings);
    // Stops the service.
    ~WebSocketService();
    WebSocketService(const WebSocketService&) = delete;
    WebSocketService& operator=(const WebSocketService&) = delete;

    // Signs `url` with the key and secret, dials it and returns the new
    // connection's id ("conn_" and the clock in nanoseconds). While the hub
    // is not ready for more of its events, the connection's reader waits and
    // TCP holds the peer back. A failed dial gives "连接失败: " and the cause.
    Result<std::string> Connect(const std::string& url, const std::string& apiKey, const std::string& apiSecret);

    // Writes the request as one text frame. "连接不存在" for an unknown id; a
    // write error is returned unchanged.
    Status SendMessage(const std::string& connectionId, const RequestConfig& request);

    // Takes the connection out of the table and closes its socket at once,
    // without a closing handshake; its listener then emits "ws:error".
    // "连接不存在" for an unknown id.
    Status Disconnect(const std::string& connectionId);

    // Ends every connection and every dial under way, and waits for their
    // readers: once it returns no event of the service is emitted any more,
    // and a later Connect fails. Closing this way tells the page nothing (no
    // "ws:error"): the page is going too.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

inline constexpr const char* kConnectionNotFound = "连接不存在";
inline constexpr const char* kConnectFailed = "连接失败";

}  // namespace torvane
