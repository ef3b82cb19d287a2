#include "app/features/workbench/workbench_feature.hpp"

#include "auth/auth_url.hpp"
#include "models/defaults.hpp"
#include "services/replay/log_search_settings.hpp"

namespace torvane {

WorkbenchFeature::WorkbenchFeature(const ShellSlot& shell, bridge::EventHub& events)
    : shell_(shell), replayService_(logSearchSettingsFromEnvironment()), wsService_(events) {}

void WorkbenchFeature::bind(bridge::MethodTable& t) {
    t.add("GetDefaultRequestConfig", [] { return defaultRequestConfig(); });
    t.add("GetDefaultPathOptions", [] { return defaultPathOptions(); });
    t.add("ConnectWebSocket", [this](std::string url, std::string apiKey, std::string apiSecret) {
        return ConnectWebSocket(url, apiKey, apiSecret);
    });
    t.add("SendWebSocketMessage", [this](std::string connectionId, RequestConfig request) {
        return wsService_.SendMessage(connectionId, request);
    });
    t.add("DisconnectWebSocket", [this](std::string connectionId) { return wsService_.Disconnect(connectionId); });
    t.add("LoadReplayRequestBySID", [this](std::string sid) { return replayService_.LoadBySID(sid); });
    // What a connection made now would sign, step by step, for the user to
    // compare with what the service expects.
    t.add("InspectSignedUrl", [](std::string url, std::string apiKey, std::string apiSecret) {
        return InspectSignedUrlAt("GET", url, apiKey, apiSecret, std::chrono::system_clock::now());
    });
}

void WorkbenchFeature::stop() { wsService_.stop(); }

Result<std::string> WorkbenchFeature::ConnectWebSocket(const std::string& url, const std::string& apiKey,
                                                       const std::string& apiSecret) {
    // The connection's frames become events for the page, which the shell
    // carries: without one there is nobody to tell.
    if (auto shell = shell_.require(); !shell) return shell.error();
    return wsService_.Connect(url, apiKey, apiSecret);
}

}  // namespace torvane
