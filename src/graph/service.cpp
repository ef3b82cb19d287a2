#include "graph/service.hpp"

#include <memory>

#include "graph/pk/definition.hpp"

namespace torvane::graph {

Service NewService() {
    Registry registry;
    // One definition, shared read-only by the provider that hands it out and
    // the evaluator that walks it.
    auto definition = std::make_shared<const GraphDefinition>(pk::BuildDefinition());
    registry.Register(std::make_shared<staticProvider>(kPKGraphKey, definition),
                      std::make_shared<GenericEvaluator>(definition));
    return Service(std::move(registry));
}

Result<CaseRunReport> Service::RunDecisionGraphCases(const std::string& key,
                                                     const std::vector<GraphCase>& cases) const {
    auto entry = registry_.Find(key);
    if (!entry) return Error("graph not found: " + key);
    return runCases(*entry->definition, *entry->evaluator, cases);
}

}  // namespace torvane::graph
