#include "services/load/artillery_export.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "artillery_processor_js.hpp"
#include "core/json_record.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "services/environments/reference_syntax.hpp"
#include "services/load/load_options.hpp"
#include "services/runner/expectations.hpp"
#include "services/runner/run_records.hpp"

namespace torvane {

namespace {

// Not one of the program's dynamic names: the processor alone knows it, as
// the way to write a backslash that ends a text right before a reference.
// "\{{" is the syntax's escape of a literal "{{", so a backslash written
// there as itself would turn the reference into text.
constexpr std::string_view kBackslashReference = "{{$backslash}}";

// Whether YAML parsers refuse a character or may read it as a line break.
bool yamlNeedsEscape(std::uint32_t cp) {
    return cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 || cp == 0xfeff ||
           cp == 0xfffe || cp == 0xffff;
}

std::uint32_t codePointAt(std::string_view s, std::size_t i, std::size_t len) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
    if (len == 2) return ((byte(0) & 0x1f) << 6) | (byte(1) & 0x3f);
    if (len == 3) return ((byte(0) & 0x0f) << 12) | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
    return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3f) << 12) | ((byte(2) & 0x3f) << 6) | (byte(3) & 0x3f);
}

void appendEscape(std::string& out, std::uint32_t cp) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
    out += buf;
}

void appendYamlQuoted(std::string& out, std::string_view s) {
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (yamlNeedsEscape(c)) {
                        appendEscape(out, c);
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
            }
            ++i;
            continue;
        }
        const std::size_t len = utf8SequenceLength(s, i);
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        const std::uint32_t cp = codePointAt(s, i, len);
        if (yamlNeedsEscape(cp)) {
            appendEscape(out, cp);
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    out.push_back('"');
}

// A text for a comment line: what could end the line or trouble a parser
// becomes "?".
std::string commentText(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80 ? 1 : utf8SequenceLength(s, i);
        if (len == 0 || yamlNeedsEscape(len == 1 ? c : codePointAt(s, i, len))) {
            out.push_back('?');
            i += len == 0 ? 1 : len;
            continue;
        }
        out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

void writeYamlJson(std::string& out, const json::Value& v, std::size_t indent) {
    auto newline = [&](std::size_t column) {
        out.push_back('\n');
        out.append(column, ' ');
    };
    switch (v.kind()) {
        case boost::json::kind::null: out += "null"; return;
        case boost::json::kind::bool_: out += v.get_bool() ? "true" : "false"; return;
        case boost::json::kind::int64: out += std::to_string(v.get_int64()); return;
        case boost::json::kind::uint64: out += std::to_string(v.get_uint64()); return;
        case boost::json::kind::double_: {
            const double d = v.get_double();
            // YAML reads "-0" as the integer 0; "-0.0" is the float.
            out += d == 0 && std::signbit(d) ? "-0.0" : json::formatNumber(d);
            return;
        }
        case boost::json::kind::string:
            appendYamlQuoted(out, std::string_view(v.get_string().data(), v.get_string().size()));
            return;
        case boost::json::kind::array: {
            const auto& items = v.get_array();
            if (items.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            for (std::size_t i = 0; i < items.size(); ++i) {
                newline(indent + 2);
                writeYamlJson(out, items[i], indent + 2);
                if (i + 1 < items.size()) out.push_back(',');
            }
            newline(indent);
            out.push_back(']');
            return;
        }
        case boost::json::kind::object: {
            const auto& members = v.get_object();
            if (members.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            std::size_t i = 0;
            for (const auto& m : members) {
                newline(indent + 2);
                appendYamlQuoted(out, std::string_view(m.key().data(), m.key().size()));
                out += ": ";
                writeYamlJson(out, m.value(), indent + 2);
                if (++i < members.size()) out.push_back(',');
            }
            newline(indent);
            out.push_back('}');
            return;
        }
    }
}

// Every "{{" of a literal text escaped as "\{{", so the processor reads it
// as text.
std::string escapeBraces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "{{") == 0) {
            out += "\\{{";
            i += 2;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// Writes a text in the processor's reference syntax from literal pieces and
// references. Literal pieces are joined before they are escaped, so two of
// them cannot make a "{{" between them unseen.
class TemplateWriter {
public:
    void literal(std::string_view text) { literal_.append(text); }

    void reference(std::string_view name) {
        flush(true);
        out_.append("{{").append(name).append("}}");
    }

    std::string take() {
        flush(false);
        return std::move(out_);
    }

private:
    void flush(bool beforeReference) {
        std::string_view text = literal_;
        std::size_t backslashes = 0;
        bool brace = false;
        if (beforeReference) {
            // A literal ending in "\" or "\{" would turn the reference's
            // opening braces into an escape.
            if (text.size() >= 2 && text.back() == '{' && text[text.size() - 2] == '\\') {
                brace = true;
                text.remove_suffix(1);
            }
            while (!text.empty() && text.back() == '\\') {
                ++backslashes;
                text.remove_suffix(1);
            }
        }
        out_ += escapeBraces(text);
        for (std::size_t i = 0; i < backslashes; ++i) out_ += kBackslashReference;
        if (brace) out_.push_back('{');
        literal_.clear();
    }

    std::string out_;
    std::string literal_;
};

void noteOnce(std::vector<std::string>& names, std::string_view name) {
    for (const auto& n : names) {
        if (n == name) return;
    }
    names.emplace_back(name);
}

// The export of one request: which secret variables it refers to, in the
// order first met.
struct RequestExport {
    const VariableScope& scope;
    std::vector<std::string> secrets;

    // A text with the variables that are not secret replaced by their
    // values; secret and dynamic references kept.
    std::string text(std::string_view text) {
        if (!mayHoldReferences(text)) return std::string(text);
        TemplateWriter w;
        for (const auto& piece : parseTemplate(text)) {
            if (!piece.isReference) {
                w.literal(piece.text);
                continue;
            }
            const Variable* v = isDynamicReference(piece.text) ? nullptr : scope.find(piece.text);
            if (v && v->kind != kKindSecret) {
                w.literal(v->value);
                continue;
            }
            if (v) noteOnce(secrets, v->name);
            w.reference(piece.text);
        }
        return w.take();
    }

    // A value whose strings are all literal text.
    static json::Value literal(const json::Value& v) {
        if (v.is_string()) {
            std::string_view s(v.get_string().data(), v.get_string().size());
            return mayHoldReferences(s) ? json::Value(escapeBraces(s)) : v;
        }
        if (v.is_array()) {
            json::Array out;
            for (const auto& item : v.get_array()) out.push_back(literal(item));
            return out;
        }
        if (v.is_object()) {
            json::Object out;
            for (const auto& m : v.get_object()) out[m.key()] = literal(m.value());
            return out;
        }
        return v;
    }

    // A header or parameter value, resolved as the resolver resolves it: a
    // string made of one reference to a number, boolean or JSON variable
    // becomes that value.
    json::Value value(const json::Value& v) {
        if (v.is_string()) {
            std::string_view s(v.get_string().data(), v.get_string().size());
            if (!mayHoldReferences(s)) return v;
            auto pieces = parseTemplate(s);
            if (pieces.size() == 1 && pieces.front().isReference && !isDynamicReference(pieces.front().text)) {
                if (const Variable* var = scope.find(pieces.front().text)) {
                    if (auto typed = typedValueOf(*var)) return literal(*typed);
                }
            }
            return json::Value(text(s));
        }
        if (v.is_array()) {
            json::Array out;
            for (const auto& item : v.get_array()) out.push_back(value(item));
            return out;
        }
        if (v.is_object()) {
            json::Object out;
            for (const auto& m : v.get_object()) out[m.key()] = value(m.value());
            return out;
        }
        return v;
    }

    json::Value map(const std::optional<JsonMap>& in) {
        if (!in) return nullptr;
        json::Object out;
        for (const auto& [key, v] : *in) out[key] = value(v);
        return out;
    }
};

// The http(s) origin of the ws(s) URL, which Artillery asks for; the
// processor does not use it.
std::string targetOf(std::string_view url) {
    auto parts = parseUrl(url);
    if (parts && (parts->scheme == "ws" || parts->scheme == "wss") && !parts->host.empty()) {
        return (parts->scheme == "wss" ? "https://" : "http://") + parts->host;
    }
    return "http://localhost";
}

// Artillery reads a whole number of seconds as it is and a fraction only
// with a unit.
std::string phaseDuration(double seconds) {
    if (seconds == std::floor(seconds) && seconds < 1e15) return std::to_string(static_cast<std::int64_t>(seconds));
    return yamlQuoted(std::to_string(std::llround(seconds * 1000)) + "ms");
}

json::Value recordValue(const std::string& encoded) {
    auto parsed = json::parse(encoded);
    return parsed ? std::move(*parsed) : json::Value(nullptr);
}

constexpr const char* kMetricsComment =
    "# 结果是 Artillery 的自定义指标: torvane.outcome.<结果>（passed、expectationFailed、handshakeRefused、\n"
    "# timeout、closedEarly、connectionError）、torvane.refused.<HTTP 状态>，以及毫秒计的\n"
    "# torvane.handshake_ms、torvane.first_reply_ms、torvane.last_reply_ms。\n";

}  // namespace

std::string yamlQuoted(std::string_view text) {
    std::string out;
    appendYamlQuoted(out, text);
    return out;
}

std::string yamlJson(const json::Value& value, std::size_t indent) {
    std::string out;
    writeYamlJson(out, value, indent);
    return out;
}

std::string_view artilleryProcessorJs() { return kArtilleryProcessorJs; }

Result<ArtilleryRequest> exportArtilleryRequest(std::string_view url, const RequestConfig& config,
                                                const SystemConfig& credentials, const VariableScope& scope) {
    // One trial resolution, so an export fails where a run would.
    {
        Resolver resolver(scope);
        DynamicValues trial;
        ResolvedRequest resolved = resolver.request(url, config, credentials, trial);
        if (!resolved.missing.empty()) return Error(undefinedVariablesMessage(resolved.missing));
    }

    RequestExport ex{scope, {}};
    json::Object request;
    request["url"] = ex.text(url);

    json::Object creds;
    creds["apiKey"] = ex.text(credentials.apiKey);
    // The API secret goes into the file only as a reference to a secret
    // variable; anything else, typed or resolved, is read from the
    // environment, so the file never holds it.
    bool secretFromEnvironment = false;
    const auto secretPieces = parseTemplate(credentials.apiSecret);
    const Variable* secretVariable = nullptr;
    if (secretPieces.size() == 1 && secretPieces.front().isReference &&
        !isDynamicReference(secretPieces.front().text)) {
        secretVariable = scope.find(secretPieces.front().text);
    }
    if (credentials.apiSecret.empty()) {
        creds["apiSecret"] = "";
    } else if (secretVariable && secretVariable->kind == kKindSecret) {
        creds["apiSecret"] = ex.text(credentials.apiSecret);
    } else {
        secretFromEnvironment = true;
        creds["apiSecret"] = json::Object{{"env", kArtilleryApiSecretEnv}};
    }
    request["credentials"] = std::move(creds);

    json::Object cfg;
    cfg["headers"] = ex.map(config.headers);
    cfg["parameters"] = ex.map(config.parameters);
    if (config.payload) {
        json::Object payload;
        for (const auto& [service, item] : *config.payload) {
            json::Object entry;
            entry["compress"] = item.compress;
            entry["format"] = item.format;
            entry["text"] = ex.text(item.text);
            entry["encoding"] = item.encoding;
            entry["status"] = item.status;
            payload[service] = std::move(entry);
        }
        cfg["payload"] = std::move(payload);
    } else {
        cfg["payload"] = nullptr;
    }
    request["config"] = std::move(cfg);

    ArtilleryRequest out;
    out.request = std::move(request);
    if (secretFromEnvironment) {
        out.environment.push_back({kArtilleryApiSecretEnv, "API Secret，连接 URL 用它签名"});
    }
    for (const auto& name : ex.secrets) {
        out.environment.push_back({kArtillerySecretVariableEnvPrefix + name, "密文变量 " + name + " 的值"});
    }
    return out;
}

Result<ArtilleryScenarioFiles> exportArtilleryScenario(std::string_view url, const RequestConfig& config,
                                                       const SystemConfig& credentials, const LoadOptions& options,
                                                       const VariableScope& scope) {
    if (auto st = validateLoadOptions(options); !st) return st.error();
    auto exported = exportArtilleryRequest(url, config, credentials, scope);
    if (!exported) return exported.error();

    json::Object block;
    block["name"] = options.name;
    for (const auto& m : exported->request.get_object()) block[m.key()] = m.value();
    block["end"] = options.end ? recordValue(json::toJson(*options.end)) : json::Value(nullptr);
    block["expect"] = recordValue(json::toJson(options.expect));
    block["timeoutMs"] = options.timeoutMs && *options.timeoutMs >= 1 ? static_cast<std::int64_t>(*options.timeoutMs)
                                                                      : kDefaultRequestTimeoutMs;
    block["reuseConnection"] = options.reuseConnection;
    block["durationSeconds"] = options.durationSeconds ? json::Value(*options.durationSeconds) : json::Value(nullptr);
    const std::string target =
        targetOf(std::string_view(block["url"].get_string().data(), block["url"].get_string().size()));

    std::string yml = "# TorvaneTool 压测场景（Artillery）";
    if (!options.name.empty()) yml += ": " + commentText(options.name);
    yml += "\n#\n";
    if (exported->environment.empty()) {
        yml += "# 不需要设置环境变量。\n";
    } else {
        yml += "# 运行前设置这些环境变量（密钥不写进这两个文件）:\n";
        std::size_t width = 0;
        for (const auto& var : exported->environment) width = std::max(width, commentText(var.name).size());
        for (const auto& var : exported->environment) {
            const std::string name = commentText(var.name);
            yml += "#   " + name + std::string(width - name.size() + 2, ' ') + commentText(var.description) + "\n";
        }
    }
    yml +=
        "#\n"
        "# 运行（processor.js 放在本文件旁边）:\n"
        "#   npx artillery run scenario.yml\n"
        "# Artillery 的分布式运行器用同样的两个文件，例如:\n"
        "#   npx artillery run-fargate scenario.yml\n"
        "#   npx artillery run-lambda scenario.yml\n"
        "#\n";
    yml += kMetricsComment;
    // The request, read by the processor from the scenario, which points
    // here. The flow mapping opens on the anchor's line: js-yaml, which
    // Artillery reads scenarios with, loses an anchored flow mapping that
    // starts on the next line.
    yml += "torvane: &torvane " + yamlJson(block, 2) + "\n";
    yml += "config:\n";
    yml += "  target: " + yamlQuoted(target) + "\n";
    yml += "  processor: \"./processor.js\"\n";
    // One virtual user per connection, arriving evenly over the ramp-up.
    yml += "  phases:\n";
    yml += "    - duration: " + phaseDuration(std::max(options.rampUpSeconds.value_or(0), 1.0)) + "\n";
    yml += "      arrivalCount: " + std::to_string(options.connections) + "\n";
    yml += "scenarios:\n";
    yml += "  - name: " + yamlQuoted(options.name.empty() ? std::string("TorvaneTool") : options.name) + "\n";
    yml += "    torvane: *torvane\n";
    yml += "    flow:\n";
    yml += "      - loop:\n";
    yml += "          - function: \"torvaneRequest\"\n";
    if (options.pauseMs.value_or(0) > 0)
        yml += "          - think: " + yamlQuoted(json::formatNumber(*options.pauseMs) + "ms") + "\n";
    if (options.durationSeconds) {
        yml += "        whileTrue: \"torvaneWithinDuration\"\n";
    } else {
        yml += "        count: " + std::to_string(options.iterations.value_or(1)) + "\n";
    }
    yml += "      - function: \"torvaneClose\"\n";

    return ArtilleryScenarioFiles{std::move(yml), std::string(kArtilleryProcessorJs)};
}

}  // namespace torvane
