// Load runs ("压测") from the page: one request sent by many connections at
// once under the active environment or the one the run names. Each second of
// a run reaches the page as "load:progress" and its end as "load:finished";
// the last runs are kept in loadruns.json and can be read back.
#pragma once

#include <map>
#include <string>

#include "app/feature.hpp"
#include "bridge/event_hub.hpp"
#include "services/environments/environment_service.hpp"
#include "services/load/load_service.hpp"

namespace torvane {

class LoadFeature : public Feature {
public:
    LoadFeature(bridge::EventHub& events, Manager& store, EnvironmentService& environments, DialOptions dial = {});

    void bind(bridge::MethodTable& table) override;
    // Stops every run under way and waits for its connections to end.
    void stop() override;

    Result<std::string> StartLoadRun(const std::string& url, const RequestConfig& config,
                                     const SystemConfig& credentials, const LoadOptions& options);
    Result<std::map<std::string, std::string>> ExportArtilleryScenario(const std::string& url,
                                                                       const RequestConfig& config,
                                                                       const SystemConfig& credentials,
                                                                       const LoadOptions& options);

    LoadService& service() { return load_; }

private:
    bridge::EventHub& events_;
    EnvironmentService& environments_;
    LoadService load_;
};

}  // namespace torvane
