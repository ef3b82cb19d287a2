// The request the workbench starts from and the endpoints it offers when the
// user has saved none. Both are built anew on every call, so a caller may
// change what it gets without touching anyone else's copy.
#pragma once

#include <vector>

#include "models/library_records.hpp"
#include "models/request_model.hpp"

namespace torvane {

// The path every default endpoint serves the dialogue API under.
inline constexpr const char* kDefaultEndpointPath = "/v2.1/nevo/ws";

RequestConfig defaultRequestConfig();

// "Prod", "Gray" and "AutoTest", in that order, over the production, test and
// development hosts fixed by the build.
std::vector<PathOption> defaultPathOptions();

}  // namespace torvane
