// The request library: history, the collections tree, credential sets and
// endpoint options, each kept in the document store. Every method hands its
// arguments to one service and returns its answer unchanged.
#pragma once

#include <thread>

#include "app/feature.hpp"
#include "services/library/collection_service.hpp"
#include "services/library/config_service.hpp"
#include "services/library/history_service.hpp"
#include "services/library/path_service.hpp"

namespace torvane {

class LibraryFeature : public Feature {
public:
    explicit LibraryFeature(Manager& store);
    ~LibraryFeature() override;

    void bind(bridge::MethodTable& table) override;
    // Reads the history files in the background, at background priority: a
    // year of history takes seconds to read, which the first page of the
    // history panel and the first save would otherwise wait for.
    void startAfterPageLoad() override;
    void stop() override;

    // The tree's one service, for features that add to the tree too.
    CollectionService& collections() { return collectionService_; }

private:
    HistoryService historyService_;
    CollectionService collectionService_;
    ConfigService configService_;
    PathService pathService_;
    std::thread historyRead_;
};

}  // namespace torvane
