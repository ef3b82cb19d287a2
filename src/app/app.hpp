// The application object: owns one service per concern for the life of the
// process, runs the start-up and shut-down hooks the shell calls, and exposes
// the methods the page calls by name (see registerMethods).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell.hpp"
#include "bridge/method_table.hpp"
#include "core/result.hpp"
#include "graph/pk/pk_service.hpp"
#include "graph/service.hpp"
#include "models/library_records.hpp"
#include "models/request_model.hpp"
#include "services/collection_service.hpp"
#include "services/config_service.hpp"
#include "services/history_service.hpp"
#include "services/log_search_settings.hpp"
#include "services/path_service.hpp"
#include "services/replay_service.hpp"
#include "services/websocket_service.hpp"
#include "storage/manager.hpp"
#include "update/update_info.hpp"

namespace torvane {

class App {
public:
    // Builds every service in dependency order over the store.
    explicit App(std::unique_ptr<Manager> store = std::make_unique<Manager>());
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Called by the shell on a thread of its own once the window exists:
    // publishes the shell as the context, sizes, centres and shows the
    // window, then starts the background tasks without waiting for them.
    void startup(Shell* shell);
    // Called by the shell after the window closed.
    void shutdown();

    // The shell context, or null before startup.
    Shell* context() const { return ctx_.load(std::memory_order_acquire); }

    // Fills `table` with every bound method.
    void registerMethods(bridge::MethodTable& table);

    // ---- methods of the application itself ----
    std::string GetAppVersion() const;
    std::string GetAppFullVersion() const;
    std::string Greet(const std::string& name) const;
    Status OpenDataDirectory();
    Result<std::string> SelectDirectory();
    std::map<std::string, std::string> GetAgentWarmupStatus() const;
    std::optional<UpdateInfo> GetPendingUpdateInfo();

    // ---- request workbench ----
    RequestConfig GetDefaultRequestConfig() const;
    std::vector<PathOption> GetDefaultPathOptions() const;
    Result<std::string> ConnectWebSocket(const std::string& url, const std::string& apiKey,
                                         const std::string& apiSecret);
    Status SendWebSocketMessage(const std::string& connectionId, const RequestConfig& request);
    Status DisconnectWebSocket(const std::string& connectionId);

    // ---- decision graphs ----
    std::optional<std::vector<graph::GraphMeta>> ListDecisionGraphs() const;
    Result<graph::GraphDefinition> GetDecisionGraphDefinition(const std::string& key) const;
    Result<graph::EvalResponse> EvaluateDecisionGraph(const std::string& key, const graph::EvalInput& input) const;
    config::PKConfig GetPKConfig() const;
    Result<std::string> SaveDecisionGraphSvg(const std::string& defaultName, const std::string& svgBase64);

    // Stores an update found by a check so the page can fetch it once.
    void setPendingUpdate(UpdateInfo info);
    void setWarmupState(std::string status, std::string error);

    Manager& store() { return *store_; }

private:
    void registerAppMethods(bridge::MethodTable& table);
    void registerWorkbenchMethods(bridge::MethodTable& table);
    void registerGraphMethods(bridge::MethodTable& table);
    void registerLibraryMethods(bridge::MethodTable& table);

    void preWarmAgent();
    void checkUpdateOnStart();
    Status requireContext() const;

    std::atomic<Shell*> ctx_{nullptr};
    std::unique_ptr<Manager> store_;
    // Declared after store_: they keep a reference to the store.
    HistoryService historyService_{*store_};
    CollectionService collectionService_{*store_};
    ConfigService configService_{*store_};
    PathService pathService_{*store_};
    ReplayService replayService_{logSearchSettingsFromEnvironment()};
    WebSocketService wsService_;
    graph::pk::PKService pkService_;
    graph::Service graphService_ = graph::NewService();

    std::string warmupStatus_ = "idle";
    std::string warmupErr_;
    mutable std::shared_mutex warmupMu_;

    std::optional<UpdateInfo> pendingUpdateInfo_;
    std::shared_mutex pendingUpdateMu_;

    std::vector<std::thread> background_;
};

inline constexpr const char* kContextNotReady = "application context is not ready";

}  // namespace torvane
