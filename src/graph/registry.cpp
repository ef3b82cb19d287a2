/*
 * Keeps two maps keyed by the provider's graph key, one of definition providers and one of
 * evaluators, which Register fills together. ListGraphs and GetDefinition read only the providers,
 * Evaluate reads only the evaluators, and Find needs the key in both maps. GetDefinition returns a
 * copy of the definition, while Find lends pointers.
 */
#include "graph/registry.hpp"

namespace torvane::graph {

void Registry::Register(std::shared_ptr<const DefinitionProvider> provider,
                        std::shared_ptr<const Evaluator> evaluator) {
    std::string key = provider->GraphKey();
    providers_[key] = std::move(provider);
    evaluators_[key] = std::move(evaluator);
}

std::optional<std::vector<GraphMeta>> Registry::ListGraphs() const {
    if (providers_.empty()) return std::nullopt;
    std::vector<GraphMeta> metas;
    metas.reserve(providers_.size());
    // A std::map is walked, so the metas follow sorted key order.
    for (const auto& [key, provider] : providers_) metas.push_back(provider->Definition().meta);
    return metas;
}

Result<GraphDefinition> Registry::GetDefinition(const std::string& key) const {
    auto it = providers_.find(key);
    if (it == providers_.end()) return Error("graph not found: " + key);
    return it->second->Definition();
}

Result<EvalResponse> Registry::Evaluate(const std::string& key, const EvalInput& input) const {
    auto it = evaluators_.find(key);
    if (it == evaluators_.end()) return Error("evaluator not found: " + key);
    return it->second->Evaluate(input);
}

std::optional<Registry::Entry> Registry::Find(const std::string& key) const {
    auto provider = providers_.find(key);
    auto evaluator = evaluators_.find(key);
    if (provider == providers_.end() || evaluator == evaluators_.end()) return std::nullopt;
    // The address of the provider's definition is kept, so the pointer is valid only while the
    // provider in providers_ lives.
    return Entry{&provider->second->Definition(), evaluator->second.get()};
}

}  // namespace torvane::graph
