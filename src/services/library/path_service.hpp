// The endpoint options (a label and an unsigned WebSocket URL each) in
// paths.json, in the user's order, with the build's three default endpoints
// standing in while nothing is stored.
#pragma once

#include <optional>
#include <vector>

#include "core/result.hpp"
#include "models/library_records.hpp"
#include "storage/manager.hpp"

namespace torvane {

inline constexpr const char* kPathsKey = "paths";

class PathService {
public:
    explicit PathService(Manager& store) : store_(store) {}

    // The stored options; the defaults (not written) when no file exists or
    // it holds null. A stored empty list stays empty.
    Result<std::vector<PathOption>> LoadOptions() const;

    // Stores the list as given, null included. A single store save replaces
    // the whole file, so no lock of its own is needed.
    Status SaveOptions(const std::optional<std::vector<PathOption>>& options);

    // "Prod", "Gray" and "AutoTest", a new list on every call.
    std::vector<PathOption> GetDefaultOptions() const;

private:
    Manager& store_;
};

}  // namespace torvane
