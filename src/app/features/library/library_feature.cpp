/*
 * Binds the page's library methods to the history, collection, credential-set and path-option
 * services, all built on the same store. One background thread exists: startAfterPageLoad starts a
 * read of the history, and stop, which the destructor also runs, waits for it. The whole-list
 * history changes answer with the full list after the change, while the paged ones return only the
 * service's own answer.
 */
#include "app/features/library/library_feature.hpp"

#include "core/background_priority.hpp"

namespace torvane {

LibraryFeature::LibraryFeature(Manager& store)
    : historyService_(store), collectionService_(store), configService_(store), pathService_(store) {}

// Joining here keeps the history thread from outliving the services it reads.
LibraryFeature::~LibraryFeature() { stop(); }

void LibraryFeature::startAfterPageLoad() {
    historyRead_ = std::thread([this] {
        enterBackgroundPriority();
        // A file that cannot be read is reported to whoever asks next.
        (void)historyService_.GetPage("", 0, 0, "");
    });
}

void LibraryFeature::stop() {
    // joinable() is false when the thread never started or has been joined already, so stop can
    // run twice, once directly and once from the destructor.
    if (historyRead_.joinable()) historyRead_.join();
}

void LibraryFeature::bind(bridge::MethodTable& t) {
    // The whole list, for pages that do not ask for it page by page; the
    // three changes below it answer the whole list too, as they always did.
    t.add("LoadHistoryRequests", [this] { return historyService_.LoadRequestsJson(); });
    // The environment id came later; callers that do not send it record
    // none.
    t.add("SaveHistoryRequest",
          [this](std::string name, RequestConfig config, SystemConfig userConfig, std::string path, std::string scope,
                 bridge::Omittable<std::string> environment) {
              // An omitted environment arrives as the Omittable's default value and is passed on
              // as it is.
              return historyService_.SaveRequest(name, config, userConfig, path, scope, environment.value);
          });
    t.add("DeleteHistoryRequest", [this](std::string id) -> Result<json::Encoded> {
        // The list is reloaded only after a successful change. A failure returns its error without
        // a list, and the same holds for the two changes below.
        if (auto removed = historyService_.DeleteEntry(id); !removed) return removed.error();
        return historyService_.LoadRequestsJson();
    });
    t.add("SetHistoryRequestStarred", [this](std::string id, bool starred) -> Result<json::Encoded> {
        if (auto changed = historyService_.SetEntryStarred(id, starred); !changed) return changed.error();
        return historyService_.LoadRequestsJson();
    });
    t.add("ImportHistoryStarred", [this](std::vector<std::string> ids) -> Result<json::Encoded> {
        if (auto st = historyService_.StarEntries(ids); !st) return st.error();
        return historyService_.LoadRequestsJson();
    });
    // Offset and limit arrive as 64-bit integers and reach GetPage unchanged.
    t.add("GetHistoryPage", [this](std::string scope, std::int64_t offset, std::int64_t limit, std::string query) {
        return historyService_.GetPage(scope, offset, limit, query);
    });
    t.add("DeleteHistoryEntry", [this](std::string id) { return historyService_.DeleteEntry(id); });
    t.add("SetHistoryEntryStarred",
          [this](std::string id, bool starred) { return historyService_.SetEntryStarred(id, starred); });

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
