#include "app/features/library/library_feature.hpp"

namespace torvane {

LibraryFeature::LibraryFeature(Manager& store)
    : historyService_(store), collectionService_(store), configService_(store), pathService_(store) {}

void LibraryFeature::bind(bridge::MethodTable& t) {
    t.add("LoadHistoryRequests", [this] { return historyService_.LoadRequests(); });
    // The environment id came later; callers that do not send it record
    // none.
    t.add("SaveHistoryRequest",
          [this](std::string name, RequestConfig config, SystemConfig userConfig, std::string path, std::string scope,
                 bridge::Omittable<std::string> environment) {
              return historyService_.SaveRequest(name, config, userConfig, path, scope, environment.value);
          });
    t.add("DeleteHistoryRequest", [this](std::string id) { return historyService_.DeleteRequest(id); });
    t.add("SetHistoryRequestStarred",
          [this](std::string id, bool starred) { return historyService_.SetStarred(id, starred); });
    t.add("ImportHistoryStarred", [this](std::vector<std::string> ids) { return historyService_.ImportStarred(ids); });

    t.add("LoadCollections", [this] { return collectionService_.LoadCollections(); });
    t.add("SaveCollections",
          [this](std::optional<std::vector<CollectionNode>> tree) { return collectionService_.SaveCollections(tree); });
    t.add("CreateCollectionRequest", [this](std::string parentId, CollectionRequestPayload payload) {
        return collectionService_.QuickSaveRequest(parentId, payload);
    });

    t.add("LoadSystemConfigs", [this] { return configService_.LoadConfigs(); });
    t.add("SaveSystemConfig",
          [this](std::string name, SystemConfig config) { return configService_.SaveConfig(name, config); });
    t.add("DeleteSystemConfig", [this](std::string id) { return configService_.DeleteConfig(id); });
    t.add("LoadPathOptions", [this] { return pathService_.LoadOptions(); });
    t.add("SavePathOptions",
          [this](std::optional<std::vector<PathOption>> options) { return pathService_.SaveOptions(options); });
}

}  // namespace torvane
