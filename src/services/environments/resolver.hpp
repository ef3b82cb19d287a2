// The one resolver of {{references}}: it turns a request as the user wrote
// it (URL, credentials, headers, parameters, payload texts) into the request
// that is sent, with the values of the variables in force and fresh dynamic
// values. The send, the signing tab and anything else that sends requests
// (a folder runner, a load engine) resolve through it.
//
// A caller that sends many requests builds one Resolver over the scope in
// force and hands each send (or each connection) a DynamicValues of its own:
//
//   Resolver resolver(*environments.activeScope());
//   for (...) {
//       DynamicValues fresh;  // new {{$uuid}}, {{$timestamp}}... per send
//       ResolvedRequest r = resolver.request(url, config, credentials, fresh);
//       if (!r.missing.empty()) return Error(undefinedVariablesMessage(r.missing));
//       ...send r.url, r.credentials, r.config...
//   }
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "models/request_model.hpp"
#include "services/environments/environment_records.hpp"

namespace torvane {

// "未定义的变量: a, b": why a request with unresolved references is not sent.
std::string undefinedVariablesMessage(const std::vector<std::string>& names);

// The dynamic reference names, with their "$": "$uuid", "$timestamp"
// (seconds), "$timestampMs", "$isoDate" (UTC with milliseconds) and
// "$randomInt" (0 to 1000). All of them are text.
const std::vector<std::string>& dynamicValueNames();

// Where dynamic values come from. Sends use the clock and a cryptographic
// random source; tests fix them.
struct DynamicSource {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<std::string()> uuid;
    std::function<std::int64_t()> randomInt;  // 0 to 1000

    static DynamicSource system();
};

// The dynamic values of one send or one connection. Each is drawn the first
// time it is asked for and then kept, so {{$uuid}} used in a header and in a
// parameter of one frame is one id; the next send, with a new DynamicValues,
// gets new ones. Not shared between threads.
class DynamicValues {
public:
    DynamicValues();
    explicit DynamicValues(DynamicSource source);

    // The value of a dynamic reference name ("$uuid"), or none when the name
    // is not one.
    std::optional<std::string> get(std::string_view name);

private:
    DynamicSource source_;
    std::map<std::string, std::string, std::less<>> drawn_;
};

// The JSON value a number, boolean or JSON variable stands for when it makes
// up a whole string value; none for text and secret variables and for a
// value that does not read as its kind (such a value is inserted as text).
std::optional<json::Value> typedValueOf(const Variable& variable);

// The variables in force: the global set overlaid by the active environment,
// disabled variables left out (a disabled variable counts as not defined,
// also when the global set defines the name). Immutable once built, so one
// scope serves any number of sends on any threads.
class VariableScope {
public:
    VariableScope() = default;
    // Either environment may be null.
    static VariableScope of(const Environment* global, const Environment* active);

    // The variable of this name in force, or null.
    const Variable* find(std::string_view name) const;

private:
    std::map<std::string, Variable, std::less<>> variables_;
};

// What one resolution referred to: each name once, in the order first met,
// dynamic names with their "$".
struct ReferenceUsage {
    std::vector<std::string> used;
    std::vector<std::string> missing;
};

// A request with its references replaced, and the names it used and could
// not find. A missing reference stays in place as it was written; such a
// request must not be sent.
struct ResolvedRequest {
    std::string url;
    RequestConfig config;
    SystemConfig credentials;
    std::vector<std::string> used;
    std::vector<std::string> missing;
};

inline auto describe(ResolvedRequest*) {
    return json::record<ResolvedRequest>(
        "ResolvedRequest", json::field("url", &ResolvedRequest::url), json::field("config", &ResolvedRequest::config),
        json::field("credentials", &ResolvedRequest::credentials), json::field("used", &ResolvedRequest::used),
        json::field("missing", &ResolvedRequest::missing));
}

// Replaces references by values. It reads only its scope and the dynamic
// values it is handed and writes nothing anywhere, so no value it inserts
// can reach a log from here. Values are inserted as they are: a value that
// itself holds {{...}} is not resolved again.
class Resolver {
public:
    explicit Resolver(VariableScope scope) : scope_(std::move(scope)) {}

    // A text with every reference replaced by its value as text.
    std::string text(std::string_view text, DynamicValues& dynamic, ReferenceUsage& usage) const;

    // A header or parameter value: every string in it, at any depth, resolved
    // as text, except that a string made of exactly one reference to a
    // number, boolean or JSON variable becomes that variable's JSON value.
    // Object keys stay as they are.
    json::Value value(const json::Value& value, DynamicValues& dynamic, ReferenceUsage& usage) const;

    // The URL, the three credentials, every header and parameter value and
    // every payload text, in that order.
    ResolvedRequest request(std::string_view url, const RequestConfig& config, const SystemConfig& credentials,
                            DynamicValues& dynamic) const;

    const VariableScope& scope() const { return scope_; }

private:
    VariableScope scope_;
};

}  // namespace torvane
