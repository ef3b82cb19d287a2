// One signed connection: the endpoint URL signed with the key and secret
// (a fresh date and signature for every dial), then dialed. The workbench's
// connections, a folder run and a load run all dial this way; whoever dials
// owns the transport and reads it as it likes.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "services/websocket/transport.hpp"

namespace torvane {

Result<std::unique_ptr<WebSocketTransport>> dialSignedWebSocket(std::string_view url, std::string_view apiKey,
                                                                std::string_view apiSecret,
                                                                const DialOptions& options,
                                                                const std::atomic<bool>* cancelled = nullptr);

}  // namespace torvane
