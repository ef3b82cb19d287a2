// Maps a graph key to the graph's definition and its evaluator. Filled once
// while the service is made and only read afterwards, so concurrent calls
// need no lock.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "graph/evaluator.hpp"
#include "graph/model.hpp"

namespace torvane::graph {

class DefinitionProvider {
public:
    virtual ~DefinitionProvider() = default;
    virtual const GraphDefinition& Definition() const = 0;
    virtual std::string GraphKey() const = 0;
};

// Hands out a ready definition under a fixed key, unchanged.
class staticProvider : public DefinitionProvider {
public:
    staticProvider(std::string key, std::shared_ptr<const GraphDefinition> definition)
        : key_(std::move(key)), definition_(std::move(definition)) {}

    const GraphDefinition& Definition() const override { return *definition_; }
    std::string GraphKey() const override { return key_; }

private:
    std::string key_;
    std::shared_ptr<const GraphDefinition> definition_;
};

class Registry {
public:
    // Files the pair under the provider's key, replacing an earlier pair.
    void Register(std::shared_ptr<const DefinitionProvider> provider, std::shared_ptr<const Evaluator> evaluator);

    // One entry per graph, in no promised order; none at all is null.
    std::optional<std::vector<GraphMeta>> ListGraphs() const;
    Result<GraphDefinition> GetDefinition(const std::string& key) const;
    Result<EvalResponse> Evaluate(const std::string& key, const EvalInput& input) const;

    // The definition and evaluator filed under `key`, for callers that walk
    // one graph many times; none when the key names no graph. Both live as
    // long as the registry.
    struct Entry {
        const GraphDefinition* definition;
        const Evaluator* evaluator;
    };
    std::optional<Entry> Find(const std::string& key) const;

private:
    std::map<std::string, std::shared_ptr<const DefinitionProvider>> providers_;
    std::map<std::string, std::shared_ptr<const Evaluator>> evaluators_;
};

}  // namespace torvane::graph
