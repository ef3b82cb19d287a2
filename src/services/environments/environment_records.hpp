// Environments: a global set of variables and any number of named sets, one
// of them active. Requests refer to variables as {{name}}. These records are
// what environments.json holds and what the page edits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"

namespace torvane {

inline constexpr const char* kGlobalEnvironmentId = "global";
inline constexpr const char* kGlobalEnvironmentName = "全局";

// The kinds a variable can have. A number, boolean or JSON variable that
// makes up a whole string value of the headers or parameters is inserted
// with its JSON type; a secret is text that is masked wherever it is shown
// and left out of exports unless asked for.
inline constexpr std::string_view kKindText = "text";
inline constexpr std::string_view kKindNumber = "number";
inline constexpr std::string_view kKindBoolean = "boolean";
inline constexpr std::string_view kKindJson = "json";
inline constexpr std::string_view kKindSecret = "secret";

struct Variable {
    std::string name;
    std::string value;
    bool enabled = true;
    std::string kind = std::string(kKindText);
};

inline auto describe(Variable*) {
    return json::record<Variable>("Variable", json::field("name", &Variable::name),
                                  json::field("value", &Variable::value), json::field("enabled", &Variable::enabled),
                                  json::field("kind", &Variable::kind));
}

struct Environment {
    std::string id;
    std::string name;
    std::vector<Variable> variables;
};

inline auto describe(Environment*) {
    return json::record<Environment>("Environment", json::field("id", &Environment::id),
                                     json::field("name", &Environment::name),
                                     json::field("variables", &Environment::variables));
}

// Every environment, the global set first, and the id of the active one
// ("" for none). It is both the document environments.json holds and the
// answer of ListEnvironments.
struct EnvironmentList {
    std::string active;
    std::vector<Environment> environments;
};

inline auto describe(EnvironmentList*) {
    return json::record<EnvironmentList>("EnvironmentList", json::field("active", &EnvironmentList::active),
                                         json::field("environments", &EnvironmentList::environments));
}

}  // namespace torvane
