// Copies the PK module's definition into the graph model the page and the
// evaluator work on.
#pragma once

#include <vector>

#include "graph/model.hpp"
#include "graph/pk/definition.hpp"

namespace torvane::graph {

GraphDefinition convertPKDefinition(const pk::Definition& definition);

// Items without options get no options list; visibility is copied into a
// record of its own.
std::vector<FormSection> convertFormSchema(const std::vector<pk::FormSection>& sections);

}  // namespace torvane::graph
