// Hands the built-in PK flow configuration to the page.
#pragma once

#include "config/pk_config.hpp"

namespace torvane::graph::pk {

// Stateless: every call returns a fresh copy of the built-in flow.
class PKService {
public:
    config::PKConfig GetConfig() const { return config::GetDefaultPKConfig(); }
};

}  // namespace torvane::graph::pk
