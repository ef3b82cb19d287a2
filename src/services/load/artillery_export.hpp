// A load run as an Artillery scenario, for load larger than one machine
// gives: scenario.yml holds the request and the run's shape, processor.js
// (the same text for every export, carried in the program) makes each
// request as the program's own load run does. The two files run unchanged
// with `npx artillery run scenario.yml` and on Artillery's distributed
// runners, which need nothing but Node for the processor.
//
// Nothing secret goes into either file: variables that are not secret are
// resolved into the request at export time, secret variables stay
// references that the processor reads from TORVANE_VAR_<name>, a typed API
// secret is read from TORVANE_API_SECRET, and dynamic references ({{$uuid}}
// and the others) stay for the processor to draw per connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "models/request_model.hpp"
#include "models/run_checks.hpp"
#include "services/environments/resolver.hpp"
#include "services/load/load_records.hpp"

namespace torvane {

inline constexpr const char* kArtilleryScenarioFile = "scenario.yml";
inline constexpr const char* kArtilleryProcessorFile = "processor.js";
// Where the processor reads a typed API secret from.
inline constexpr const char* kArtilleryApiSecretEnv = "TORVANE_API_SECRET";
// The prefix of the environment variable that holds a secret variable.
inline constexpr const char* kArtillerySecretVariableEnvPrefix = "TORVANE_VAR_";

struct ArtilleryScenarioFiles {
    std::string scenarioYml;
    std::string processorJs;
};

// An environment variable the exported scenario needs, and what it holds.
struct ArtilleryEnvironmentVariable {
    std::string name;
    std::string description;
};

// The request as the processor reads it: {"url", "credentials": {"apiKey",
// "apiSecret"}, "config": {"headers", "parameters", "payload"}} with every
// text in the reference syntax the processor resolves (only secret and
// dynamic references left, every literal "{{" escaped), and the variables
// to set for it.
struct ArtilleryRequest {
    json::Value request;
    std::vector<ArtilleryEnvironmentVariable> environment;
};

// Fails with "未定义的变量: a, b" when the request refers to something the
// scope does not define, as a run of it would.
Result<ArtilleryRequest> exportArtilleryRequest(std::string_view url, const RequestConfig& config,
                                                const SystemConfig& credentials, const VariableScope& scope);

// Both files. Fails with the load run's texts for options out of range,
// with "结束条件无效: ..." for an end condition that cannot match, and with
// "未定义的变量: a, b" for references the scope does not define.
Result<ArtilleryScenarioFiles> exportArtilleryScenario(std::string_view url, const RequestConfig& config,
                                                       const SystemConfig& credentials, const LoadOptions& options,
                                                       const VariableScope& scope);

// The processor, as carried in the program.
std::string_view artilleryProcessorJs();

// A JSON value as YAML can carry it: JSON text (every JSON text is a YAML
// flow value), two-space indented from `indent`, with the characters YAML
// parsers refuse or read as line breaks (controls, DEL, C1 controls, U+2028,
// U+2029, U+FEFF, U+FFFE, U+FFFF) escaped, and a negative zero written so
// that it stays one.
std::string yamlJson(const json::Value& value, std::size_t indent = 0);

// A string as a YAML double-quoted scalar, escaped as yamlJson escapes.
std::string yamlQuoted(std::string_view text);

}  // namespace torvane
