#include "shell/page_bridge.hpp"

#include "bridge_runtime_js.hpp"

namespace torvane::pagebridge {

namespace {

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
}

}  // namespace

std::string runtimeScript(std::string_view shellKind, const std::vector<std::string>& methodNames) {
    std::string script = kBridgeRuntimeJs;
    json::Writer names;
    names.beginArray();
    for (const auto& n : methodNames) names.string(n);
    names.endArray();
    std::string kind;
    json::appendQuoted(kind, shellKind);
    replaceAll(script, "__TORVANE_SHELL__", kind);
    replaceAll(script, "__TORVANE_METHODS__", names.str());
    return script;
}

std::string injectScript(std::string_view indexHtml, std::string_view scriptSrc) {
    std::string tag = "<script src=\"";
    tag.append(scriptSrc);
    tag.append("\"></script>");
    std::string html(indexHtml);
    auto head = html.find("<head");
    if (head != std::string::npos) {
        auto close = html.find('>', head);
        if (close != std::string::npos) {
            html.insert(close + 1, tag);
            return html;
        }
    }
    return tag + html;
}

Result<Call> parseCall(std::string_view text, json::Value& id) {
    id = nullptr;
    auto parsed = json::parse(text);
    if (!parsed) return Error("invalid bridge message: " + parsed.error().text());
    if (!parsed->is_object()) return Error("invalid bridge message: not an object");
    auto& obj = parsed->get_object();
    if (auto* v = obj.if_contains("id")) id = *v;
    Call call;
    call.id = id;
    auto* method = obj.if_contains("method");
    if (!method || !method->is_string()) return Error("invalid bridge message: method must be a string");
    call.method.assign(method->get_string().data(), method->get_string().size());
    if (auto* args = obj.if_contains("args"); args && !args->is_null()) {
        if (!args->is_array()) return Error("invalid bridge message: args must be an array");
        call.args = std::move(args->get_array());
    }
    return call;
}

std::string replyFrame(const json::Value& id, const bridge::CallResult& result) {
    std::string out = "{\"id\":";
    out += json::encode(id);
    if (result.ok) {
        out += ",\"result\":";
        out += result.json;
    } else {
        out += ",\"error\":";
        json::appendQuoted(out, result.error);
    }
    out += "}";
    return out;
}

std::string eventFrame(std::string_view name, std::string_view data) {
    std::string out = "{\"event\":";
    json::appendQuoted(out, name);
    out += ",\"data\":";
    out.append(data.empty() ? std::string_view("null") : data);
    out += "}";
    return out;
}

}  // namespace torvane::pagebridge
