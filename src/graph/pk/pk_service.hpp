// Hands the built-in PK flow configuration to the page.
#pragma once

#include "graph/pk/pk_config.hpp"

namespace torvane::graph::pk {

// Stateless: every call returns a fresh copy of the built-in flow.
class PKService {
public:
    PKConfig GetConfig() const { return GetDefaultPKConfig(); }
};

}  // namespace torvane::graph::pk
