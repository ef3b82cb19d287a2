// The request workbench: the default request and endpoints, the live
// WebSocket connections whose frames come back as events, and replay of a
// logged request by session id.
#pragma once

#include "app/feature.hpp"
#include "app/shell_slot.hpp"
#include "bridge/event_hub.hpp"
#include "services/replay/service.hpp"
#include "services/websocket/service.hpp"

namespace torvane {

class WorkbenchFeature : public Feature {
public:
    WorkbenchFeature(const ShellSlot& shell, bridge::EventHub& events);

    void bind(bridge::MethodTable& table) override;
    // Ends every connection and dial; their frames stop becoming events.
    void stop() override;

    Result<std::string> ConnectWebSocket(const std::string& url, const std::string& apiKey,
                                         const std::string& apiSecret);

private:
    const ShellSlot& shell_;
    ReplayService replayService_;
    WebSocketService wsService_;
};

}  // namespace torvane
