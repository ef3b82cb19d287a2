/*
 * Signs the URL with the key and secret on every call, then hands it, the options and the cancel
 * flag to dialWebSocket; the caller owns the transport it returns.
 */
#include "services/websocket/signed_dial.hpp"

#include "auth/auth_url.hpp"

namespace torvane {

Result<std::unique_ptr<WebSocketTransport>> dialSignedWebSocket(std::string_view url, std::string_view apiKey,
                                                                std::string_view apiSecret,
                                                                const DialOptions& options,
                                                                const std::atomic<bool>* cancelled) {
    return dialWebSocket(AssembleAuthUrl("GET", url, apiKey, apiSecret), options, cancelled);
}

}  // namespace torvane
