// Whether a load run's options can run, with the texts the page shows: the
// load service checks them before a run and the Artillery export before it
// writes a scenario, so both refuse the same options in the same words. Pure.
#pragma once

#include "core/result.hpp"
#include "services/load/load_records.hpp"

namespace torvane {

inline constexpr const char* kLoadConnectionsOutOfRange = "连接数须在 1 到 5000 之间";
inline constexpr const char* kLoadDurationAndIterations = "持续时间和迭代次数只能选一个";
inline constexpr const char* kLoadDurationNotPositive = "持续时间须大于 0";
inline constexpr const char* kLoadIterationsBelowOne = "迭代次数须至少为 1";
inline constexpr const char* kLoadRampUpNegative = "爬坡时间不能为负";
inline constexpr const char* kLoadPauseNegative = "间隔不能为负";

// The first fault of the options, if any, an end condition that cannot
// match anything among them ("结束条件无效: ...").
Status validateLoadOptions(const LoadOptions& options);

}  // namespace torvane
