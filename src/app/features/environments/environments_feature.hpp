// Environments and variables: the global set and the named environments,
// the active choice, the resolution of {{references}} before a send, the
// import of other clients' environment files, and the sharing of one folder
// of saved requests with the environments it needs. The folder share works
// on the library's collections tree through the library's own service, so
// that an import and the page's edits of the tree never interleave.
#pragma once

#include <string>

#include "app/feature.hpp"
#include "core/result.hpp"
#include "services/environments/environment_service.hpp"
#include "services/library/collection_service.hpp"

namespace torvane {

class EnvironmentsFeature : public Feature {
public:
    EnvironmentsFeature(Manager& store, CollectionService& collections);

    void bind(bridge::MethodTable& table) override;

    EnvironmentService& service() { return environments_; }

    // The folder `folderId` with what it needs, as the text of a file.
    Result<std::string> ExportCollectionFolder(const std::string& folderId, bool includeSecrets);
    // Adds a shared folder under `parentFolderId` (at the top level when
    // empty) with its environments; returns the new folder's id.
    Result<std::string> ImportCollectionFolder(const std::string& text, const std::string& parentFolderId);

private:
    EnvironmentService environments_;
    CollectionService& collections_;
};

}  // namespace torvane
