// Walks a decision graph from its start node with the form's values and
// reports the path taken, one trace step per decision and the result reached.
#pragma once

#include <memory>

#include "core/result.hpp"
#include "graph/model.hpp"

namespace torvane::graph {

class Evaluator {
public:
    virtual ~Evaluator() = default;
    // The input is only read; the response belongs to the caller.
    virtual Result<EvalResponse> Evaluate(const EvalInput& input) const = 0;
};

// The one evaluator the application needs: nothing in it knows a particular
// graph. It keeps no state between calls, so any number of evaluations may
// run on one instance at once.
class GenericEvaluator : public Evaluator {
public:
    explicit GenericEvaluator(std::shared_ptr<const GraphDefinition> definition) : definition_(std::move(definition)) {}

    Result<EvalResponse> Evaluate(const EvalInput& input) const override;

private:
    std::shared_ptr<const GraphDefinition> definition_;
};

// True when every condition of `when` holds for `input`: the field is present
// (a null value counts as present) and its text equals the expected value's
// text, or, for an expected list, the text of one of its elements.
bool matchRule(const Conditions& when, const EvalInput& input);

// A walk stops after this many transitions, so a cyclic graph still answers.
inline constexpr int kMaxEvaluationSteps = 100;

}  // namespace torvane::graph
