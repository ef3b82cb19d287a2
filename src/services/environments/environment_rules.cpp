/*
 * Checks variables before they are stored and reads an environment file of the common API-client
 * form into an Environment. checkVariables walks the list in order and stops at the first fault,
 * checking the name, then the kind, then the value. parseEnvironmentFile is lenient field by
 * field: a field of the wrong JSON type is ignored. Only a malformed file or values list fails
 * outright. It then hands the whole variable list to checkVariables, so an import cannot store a
 * variable that a direct save would refuse.
 */
#include "services/environments/environment_rules.hpp"

#include <set>

#include "core/json.hpp"
#include "core/text.hpp"
#include "services/environments/reference_syntax.hpp"
#include "services/environments/resolver.hpp"

namespace torvane {

namespace {

// Used when the file has no string name or only white space; ImportEnvironment then makes it
// unique with freeName.
constexpr const char* kImportedEnvironmentName = "导入的环境";

// A kind outside these five fails checkVariables, while a "kind" field in a file carrying one is
// simply ignored.
bool isKnownKind(std::string_view kind) {
    return kind == kKindText || kind == kKindNumber || kind == kKindBoolean || kind == kKindJson || kind == kKindSecret;
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

}  // namespace

std::string environmentNameTakenMessage(std::string_view name) { return "环境名称 " + quoted(name) + " 已存在"; }

Status checkVariables(const std::vector<Variable>& variables) {
    std::set<std::string, std::less<>> seen;
    for (const auto& v : variables) {
        // Tested before the name rule so an empty name gets its own message.
        if (v.name.empty()) return Error("变量名不能为空");
        if (!isVariableName(v.name)) return Error("变量名无效: " + v.name);
        // The second use of a name is the one reported: for [a, b, a] the error names a at the
        // third entry. Names compare as exact strings, so "Host" and "host" are distinct.
        if (!seen.insert(v.name).second) return Error("变量名重复: " + v.name);
        if (!isKnownKind(v.kind)) return Error("变量 " + v.name + " 的类型无效: " + v.kind);
        // Text and secret values are free text; only the three typed kinds must read as their kind
        // through typedValueOf.
        if (v.kind == kKindNumber || v.kind == kKindBoolean || v.kind == kKindJson) {
            if (!typedValueOf(v)) {
                if (v.kind == kKindNumber) return Error("变量 " + v.name + " 的值不是数字");
                if (v.kind == kKindBoolean) return Error("变量 " + v.name + " 的值不是 true 或 false");
                return Error("变量 " + v.name + " 的值不是有效的 JSON");
            }
        }
    }
    return {};
}

Result<Environment> parseEnvironmentFile(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return Error("环境文件不是有效的 JSON", parsed.error());
    if (!parsed->is_object()) return Error("环境文件格式无效: 应为对象");
    const auto& file = parsed->get_object();
    const auto* values = file.if_contains("values");
    // An empty values array passes and yields an environment with no variables.
    if (!values || !values->is_array()) return Error("环境文件格式无效: 缺少 values 列表");

    Environment env;
    if (const auto* name = file.if_contains("name"); name && name->is_string()) {
        env.name = std::string(trimWhiteSpace(std::string_view(name->get_string().data(), name->get_string().size())));
    }
    if (env.name.empty()) env.name = kImportedEnvironmentName;

    for (const auto& item : values->get_array()) {
        if (!item.is_object()) return Error("环境文件格式无效: values 的每一项应为对象");
        const auto& entry = item.get_object();
        Variable v;
        // A missing or non-string key leaves the name empty, which checkVariables rejects, failing
        // the whole import.
        if (const auto* key = entry.if_contains("key"); key && key->is_string()) {
            v.name.assign(key->get_string().data(), key->get_string().size());
        }
        // A missing or null value stays ""; a non-string such as 8080 or {"a":1} is stored as its
        // JSON text.
        if (const auto* value = entry.if_contains("value"); value && !value->is_null()) {
            v.value = value->is_string() ? std::string(value->get_string().data(), value->get_string().size())
                                         : json::encode(*value);
        }
        if (const auto* enabled = entry.if_contains("enabled"); enabled && enabled->is_bool()) {
            v.enabled = enabled->get_bool();
        }
        const auto* type = entry.if_contains("type");
        // The type only decides secret or text; a known "kind" then overrides it. For example,
        // type "secret" with kind "number" gives a number.
        v.kind = type && type->is_string() && type->get_string() == "secret" ? kKindSecret : kKindText;
        if (const auto* kind = entry.if_contains("kind"); kind && kind->is_string()) {
            std::string_view k(kind->get_string().data(), kind->get_string().size());
            if (isKnownKind(k)) v.kind = k;
        }
        env.variables.push_back(std::move(v));
    }
    // One bad variable rejects the whole file, so nothing is imported partially.
    if (auto st = checkVariables(env.variables); !st) return st.error();
    return env;
}

}  // namespace torvane
