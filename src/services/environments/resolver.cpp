/*
 * Resolves references against a VariableScope built once from the global set and the active
 * environment. Resolver parses each text. It looks up stored names in the scope and dynamic names
 * in a DynamicValues, which draws each value once and then keeps it. Every lookup notes its name
 * once, in order, under used or missing in a ReferenceUsage, and request hands these lists back
 * with the resolved copy.
 */
#include "services/environments/resolver.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "services/environments/reference_syntax.hpp"

namespace torvane {

namespace {

constexpr std::string_view kUuid = "$uuid";
constexpr std::string_view kTimestamp = "$timestamp";
constexpr std::string_view kTimestampMs = "$timestampMs";
constexpr std::string_view kIsoDate = "$isoDate";
constexpr std::string_view kRandomInt = "$randomInt";

std::int64_t millisOf(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// "2026-12-13T22:40:05.123Z".
std::string isoDateOf(std::chrono::system_clock::time_point t) {
    std::int64_t ms = millisOf(t);
    std::int64_t secs = ms / 1000;
    int frac = static_cast<int>(ms % 1000);
    // For an instant before the epoch the remainder is negative. For example, ms = -1 gives secs
    // -1 and frac 999, which reads 1969-12-31T23:59:59.999Z.
    if (frac < 0) {
        frac += 1000;
        secs -= 1;
    }
    std::time_t whole = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&whole, &tm);
    // Room for any year the clock can give, so the text is never cut.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
    return buf;
}

void noteOnce(std::vector<std::string>& names, std::string_view name) {
    // A linear search keeps the first-met order that the lists promise.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

}  // namespace

std::string undefinedVariablesMessage(const std::vector<std::string>& names) {
    std::string text = "未定义的变量: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += names[i];
    }
    return text;
}

const std::vector<std::string>& dynamicValueNames() {
    static const std::vector<std::string> names = {std::string(kUuid), std::string(kTimestamp),
                                                   std::string(kTimestampMs), std::string(kIsoDate),
                                                   std::string(kRandomInt)};
    return names;
}

DynamicSource DynamicSource::system() {
    DynamicSource s;
    s.now = [] { return std::chrono::system_clock::now(); };
    s.uuid = [] { return crypto::uuidV4(); };
    s.randomInt = [] {
        const std::string bytes = crypto::randomBytes(4);
        std::uint32_t n = 0;
        // The four bytes are read big-endian into an unsigned number, and the remainder by 1001
        // gives 0 to 1000. For example, the bytes 00 00 03 EA are 1002, which gives 1.
        for (unsigned char b : bytes) n = (n << 8) | b;
        return static_cast<std::int64_t>(n % 1001);
    };
    return s;
}

DynamicValues::DynamicValues() : DynamicValues(DynamicSource::system()) {}

DynamicValues::DynamicValues(DynamicSource source) : source_(std::move(source)) {}

std::optional<std::string> DynamicValues::get(std::string_view name) {
    // A name already drawn returns its kept value. Each time name reads the clock on its own, so
    // "$timestamp" and "$timestampMs" in one send come from two calls to now.
    if (auto it = drawn_.find(name); it != drawn_.end()) return it->second;
    std::string value;
    if (name == kUuid) {
        value = source_.uuid();
    } else if (name == kTimestamp) {
        value = std::to_string(millisOf(source_.now()) / 1000);
    } else if (name == kTimestampMs) {
        value = std::to_string(millisOf(source_.now()));
    } else if (name == kIsoDate) {
        value = isoDateOf(source_.now());
    } else if (name == kRandomInt) {
        value = std::to_string(source_.randomInt());
    } else {
        // An unknown dynamic name is not kept. The resolver counts it as missing.
        return std::nullopt;
    }
    drawn_.emplace(std::string(name), value);
    return value;
}

std::optional<json::Value> typedValueOf(const Variable& variable) {
    if (variable.kind == kKindBoolean) {
        // The words must be lowercase. "True" gives none, and the variable is then inserted as
        // text.
        std::string_view v = trimWhiteSpace(variable.value);
        if (v == "true") return json::Value(true);
        if (v == "false") return json::Value(false);
        return std::nullopt;
    }
    if (variable.kind != kKindNumber && variable.kind != kKindJson) return std::nullopt;
    auto parsed = json::parse(variable.value);
    if (!parsed) return std::nullopt;
    // A number variable must parse as a JSON number. "42" passes and "\"42\"" does not, while a
    // JSON variable accepts either.
    if (variable.kind == kKindNumber && !parsed->is_number()) return std::nullopt;
    // The shape every generic value of a request has once decoded.
    return json::canonical(*parsed);
}

VariableScope VariableScope::of(const Environment* global, const Environment* active) {
    VariableScope scope;
    // The active environment wins: its variables go in first, and a name is
    // taken once. A disabled variable of the active environment hides
    // nothing of the global set.
    for (const Environment* env : {active, global}) {
        // With both environments null, the scope is empty.
        if (!env) continue;
        for (const auto& v : env->variables) {
            if (v.enabled) scope.variables_.emplace(v.name, v);
        }
    }
    return scope;
}

const Variable* VariableScope::find(std::string_view name) const {
    // The std::less<> comparator lets a string_view look up the map without building a string.
    auto it = variables_.find(name);
    return it == variables_.end() ? nullptr : &it->second;
}

std::string Resolver::text(std::string_view text, DynamicValues& dynamic, ReferenceUsage& usage) const {
    if (!mayHoldReferences(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (const auto& piece : parseTemplate(text)) {
        if (!piece.isReference) {
            out += piece.text;
            continue;
        }
        std::optional<std::string> found;
        // Dynamic names go only to the dynamic values, since a stored variable name cannot start
        // with "$".
        if (isDynamicReference(piece.text)) {
            found = dynamic.get(piece.text);
        } else if (const Variable* v = scope_.find(piece.text)) {
            found = v->value;
        }
        if (found) {
            noteOnce(usage.used, piece.text);
            out += *found;
        } else {
            noteOnce(usage.missing, piece.text);
            // The name is written back trimmed, so "{{ a }}" comes out as "{{a}}".
            out += "{{" + piece.text + "}}";
        }
    }
    return out;
}

json::Value Resolver::value(const json::Value& value, DynamicValues& dynamic, ReferenceUsage& usage) const {
    if (value.is_string()) {
        std::string_view s(value.get_string().data(), value.get_string().size());
        if (!mayHoldReferences(s)) return value;
        auto pieces = parseTemplate(s);
        // Only a string that is exactly one stored reference is typed. With n a number variable
        // "42", "{{n}}" gives 42, while "id {{n}}" or " {{n}}" gives a string.
        if (pieces.size() == 1 && pieces.front().isReference && !isDynamicReference(pieces.front().text)) {
            if (const Variable* v = scope_.find(pieces.front().text)) {
                if (auto typed = typedValueOf(*v)) {
                    noteOnce(usage.used, v->name);
                    return std::move(*typed);
                }
            }
        }
        // A value that did not read as its kind, or a missing name, falls through to text
        // resolution, which also notes the name.
        return json::Value(text(s, dynamic, usage));
    }
    if (value.is_array()) {
        json::Array out;
        out.reserve(value.get_array().size());
        for (const auto& item : value.get_array()) out.push_back(this->value(item, dynamic, usage));
        return out;
    }
    if (value.is_object()) {
        json::Object out;
        out.reserve(value.get_object().size());
        for (const auto& member : value.get_object()) out[member.key()] = this->value(member.value(), dynamic, usage);
        return out;
    }
    // Numbers, booleans and null hold no text and are returned as they are.
    return value;
}

ResolvedRequest Resolver::request(std::string_view url, const RequestConfig& config, const SystemConfig& credentials,
                                  DynamicValues& dynamic) const {
    ReferenceUsage usage;
    ResolvedRequest r;
    r.url = text(url, dynamic, usage);
    r.credentials.appID = text(credentials.appID, dynamic, usage);
    r.credentials.apiKey = text(credentials.apiKey, dynamic, usage);
    r.credentials.apiSecret = text(credentials.apiSecret, dynamic, usage);
    auto resolveMap = [&](const std::optional<JsonMap>& in, std::optional<JsonMap>& out) {
        // An absent map stays absent, and a present empty map stays present and empty.
        if (!in) return;
        out.emplace();
        for (const auto& [key, v] : *in) (*out)[key] = value(v, dynamic, usage);
    };
    resolveMap(config.headers, r.config.headers);
    resolveMap(config.parameters, r.config.parameters);
    if (config.payload) {
        // The payload is copied, and only item.text is replaced, so the other fields of each item
        // are kept.
        r.config.payload = config.payload;
        for (auto& [_, item] : *r.config.payload) item.text = text(item.text, dynamic, usage);
    }
    // Usage is gathered per call, so used and missing describe this request alone, even when one
    // DynamicValues serves several calls.
    r.used = std::move(usage.used);
    r.missing = std::move(usage.missing);
    return r;
}

}  // namespace torvane
