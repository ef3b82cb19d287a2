// The rules an environment keeps, apart from any file: what a stored
// variable may look like and how an environment file of other API clients
// reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "services/environments/environment_records.hpp"

namespace torvane {

inline constexpr const char* kEnvironmentNotFound = "环境不存在";
inline constexpr const char* kGlobalEnvironmentFixed = "全局变量不能删除";
inline constexpr const char* kEnvironmentNameRequired = "环境名称不能为空";

// "环境名称 'NAME' 已存在".
std::string environmentNameTakenMessage(std::string_view name);

// Checks variables before they are stored: every name follows the name rule
// of references and is used once, every kind is one of the five, and the
// value of a number, boolean or JSON variable reads as its kind. The first
// fault found is the error.
Status checkVariables(const std::vector<Variable>& variables);

// An environment file in the common form of API clients: {"name": ...,
// "values": [{"key", "value", "enabled", "type"}]}, where the type "secret"
// makes a secret and every other type text. A "kind" beside them (one of the
// five, as this program writes its own files) wins over the type. A value
// that is not a string is taken as its JSON text; a missing "enabled" means
// enabled. The result has no id yet and its variables are checked.
Result<Environment> parseEnvironmentFile(std::string_view text);

}  // namespace torvane
