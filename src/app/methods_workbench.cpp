// The request workbench: the default request and endpoints, and the live
// WebSocket connections whose frames come back as events.
#include "app/app.hpp"
#include "models/defaults.hpp"

namespace torvane {

RequestConfig App::GetDefaultRequestConfig() const { return defaultRequestConfig(); }

std::vector<PathOption> App::GetDefaultPathOptions() const { return defaultPathOptions(); }

Result<std::string> App::ConnectWebSocket(const std::string& url, const std::string& apiKey,
                                          const std::string& apiSecret) {
    // The connection's frames become events, so they need the shell.
    if (auto st = requireContext(); !st) return st.error();
    return wsService_.Connect(url, apiKey, apiSecret, context());
}

Status App::SendWebSocketMessage(const std::string& connectionId, const RequestConfig& request) {
    return wsService_.SendMessage(connectionId, request);
}

Status App::DisconnectWebSocket(const std::string& connectionId) { return wsService_.Disconnect(connectionId); }

void App::registerWorkbenchMethods(bridge::MethodTable& t) {
    t.add("GetDefaultRequestConfig", [this] { return GetDefaultRequestConfig(); });
    t.add("GetDefaultPathOptions", [this] { return GetDefaultPathOptions(); });
    t.add("ConnectWebSocket", [this](std::string url, std::string apiKey, std::string apiSecret) {
        return ConnectWebSocket(url, apiKey, apiSecret);
    });
    t.add("SendWebSocketMessage", [this](std::string connectionId, RequestConfig request) {
        return SendWebSocketMessage(connectionId, request);
    });
    t.add("DisconnectWebSocket", [this](std::string connectionId) { return DisconnectWebSocket(connectionId); });
}

}  // namespace torvane
