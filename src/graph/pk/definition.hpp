// The PK flow as a graph definition, built from the configuration form. It
// is built straight into the graph model's records, which the evaluator and
// the page use as they are.
#pragma once

#include <string>
#include <vector>

#include "graph/model.hpp"
#include "graph/pk/pk_config.hpp"

namespace torvane::graph::pk {

using Definition = GraphDefinition;

// The PK flow from a fresh copy of the built-in configuration.
Definition BuildDefinition();

// The same, from a given configuration; BuildDefinition's worker, open to
// tests that build small configurations.
Definition BuildDefinition(const PKConfig& config);

// The node type a configuration node becomes.
std::string nodeTypeFor(const PKNode& node);

// One plain edge per link, named after its ends and its position.
std::vector<GraphEdge> transformEdges(const std::vector<PKLink>& links);

// The form, copied; an item without options gets no options list at all.
std::vector<FormSection> transformFormSchema(const std::vector<PKConfigSection>& sections);

// Gives an edge the caption of the first labelled rule that leads along it
// and marks it as a condition edge.
void applyEdgeLabelsFromRules(Definition& definition);

}  // namespace torvane::graph::pk
