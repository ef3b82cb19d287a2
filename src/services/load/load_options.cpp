/*
 * Checks a load run's options one rule at a time and returns the error for the first rule that
 * fails, or ok when every rule passes.
 */
#include "services/load/load_options.hpp"

#include "services/runner/expectations.hpp"

namespace torvane {

Status validateLoadOptions(const LoadOptions& o) {
    if (o.connections < 1 || o.connections > kMostLoadConnections) return Error(kLoadConnectionsOutOfRange);
    // Setting both is refused before either value is checked, so a duration of 0 with 5 iterations
    // reports this error, not the duration one.
    if (o.durationSeconds && o.iterations) return Error(kLoadDurationAndIterations);
    // Written so that NaN fails too.
    if (o.durationSeconds && !(*o.durationSeconds > 0)) return Error(kLoadDurationNotPositive);
    if (o.iterations && *o.iterations < 1) return Error(kLoadIterationsBelowOne);
    if (o.rampUpSeconds && !(*o.rampUpSeconds >= 0)) return Error(kLoadRampUpNegative);
    if (o.pauseMs && !(*o.pauseMs >= 0)) return Error(kLoadPauseNegative);
    if (o.end) {
        FrameCondition end = FrameCondition::of(o.end->path, o.end->op, o.end->value);
        if (!end.problem().empty()) return Error("结束条件无效: " + end.problem());
    }
    return okStatus();
}

}  // namespace torvane
