// Which requests a run sends, in which order, and each one ready to send:
// the folder (or single request) found in the collections tree by id or by
// its path of names, flattened depth first; each request resolved under the
// run's variables, its frame built and its end condition compiled. Pure.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "models/library_records.hpp"
#include "services/environments/resolver.hpp"
#include "services/runner/expectations.hpp"
#include "services/runner/run_records.hpp"

namespace torvane {

inline constexpr const char* kRunTargetNotFound = "文件夹或请求不存在";
inline constexpr const char* kRunTargetEmpty = "文件夹中没有请求";

// One saved request of a run.
struct RunItem {
    std::string id;
    std::string name;
    std::string group;  // the folders between the run's folder and it, "a/b"
    CollectionRecord request;
};

struct RunTarget {
    std::string id;
    std::string name;
    std::vector<RunItem> items;
};

// The node `idOrPath` names: a node with that id, else the node reached
// from the roots by names separated by "/" ("Personal/冒烟"). A folder gives
// every request below it, depth first in order; a request gives itself.
Result<RunTarget> planRun(const std::vector<CollectionNode>& tree, std::string_view idOrPath);

// A folder (as read from a shared folder file) with every request below it.
RunTarget planFolder(const CollectionNode& folder);

// One request as it is sent, and how it ends.
struct PreparedRequest {
    std::string url;
    std::string apiKey;
    std::string apiSecret;
    std::string frame;
    std::optional<FrameCondition> end;
    std::chrono::milliseconds timeLimit{kDefaultRequestTimeoutMs};
    std::vector<Expectation> expectations;
};

// Resolves the request's references with fresh dynamic values and builds
// its frame. Its own time limit wins over `runTimeLimit`. A reference that
// is not defined fails with "未定义的变量: a, b"; an end condition that
// cannot match anything fails with its fault.
Result<PreparedRequest> prepareRequest(const RunItem& item, const Resolver& resolver,
                                       std::chrono::milliseconds runTimeLimit);

}  // namespace torvane
