/*
 * Loads and saves the endpoint options under the paths key, with built-in defaults when nothing is
 * stored.
 */
#include "services/library/path_service.hpp"

#include "models/defaults.hpp"

namespace torvane {

Result<std::vector<PathOption>> PathService::LoadOptions() const {
    std::optional<std::vector<PathOption>> options;
    if (auto st = store_.LoadJSON(kPathsKey, options); !st) return st.error();
    // Only an unset optional falls back; an empty vector is returned as stored.
    if (!options) return GetDefaultOptions();
    return *std::move(options);
}

Status PathService::SaveOptions(const std::optional<std::vector<PathOption>>& options) {
    return store_.SaveJSON(kPathsKey, options);
}

std::vector<PathOption> PathService::GetDefaultOptions() const { return defaultPathOptions(); }

}  // namespace torvane
