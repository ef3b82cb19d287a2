#include "shell/page_bridge.hpp"

#include "bridge_runtime_js.hpp"

namespace torvane::pagebridge {

namespace {

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view text, std::size_t i) {
    while (i < text.size() && isSpace(text[i])) ++i;
    return i;
}

// Where the string literal starting at text[i] ends (one past its closing
// quote), or npos when it does not.
std::size_t endOfString(std::string_view text, std::size_t i) {
    for (std::size_t j = i + 1; j < text.size(); ++j) {
        if (text[j] == '\\') {
            ++j;
        } else if (text[j] == '"') {
            return j + 1;
        }
    }
    return std::string_view::npos;
}

// Where the value starting at text[i] ends, judged by its brackets and
// quotes only, or npos when it does not.
std::size_t endOfValue(std::string_view text, std::size_t i) {
    if (i >= text.size()) return std::string_view::npos;
    if (text[i] == '"') return endOfString(text, i);
    if (text[i] == '{' || text[i] == '[') {
        std::size_t depth = 0;
        for (std::size_t j = i; j < text.size(); ++j) {
            char c = text[j];
            if (c == '"') {
                j = endOfString(text, j);
                if (j == std::string_view::npos) return j;
                --j;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return j + 1;
            }
        }
        return std::string_view::npos;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] != ',' && text[j] != '}' && text[j] != ']' && !isSpace(text[j])) ++j;
    return j == i ? std::string_view::npos : j;
}

// The id of a call whose text does not parse as a whole: the last "id"
// member at the top level of the object the text begins with, as far as the
// text can be followed, when that member's value parses on its own. A frame
// broken further on (a truncated argument, a stray character) still names
// the call it was, so its error reply reaches the promise waiting for it.
json::Value idOfBrokenCall(std::string_view text) {
    json::Value found = nullptr;
    std::size_t i = skipSpace(text, 0);
    if (i >= text.size() || text[i] != '{') return found;
    ++i;
    for (;;) {
        i = skipSpace(text, i);
        if (i >= text.size() || text[i] == '}') break;
        if (text[i] == ',') {
            ++i;
            continue;
        }
        if (text[i] != '"') break;
        std::size_t keyEnd = endOfString(text, i);
        if (keyEnd == std::string_view::npos) break;
        std::string_view key = text.substr(i, keyEnd - i);
        i = skipSpace(text, keyEnd);
        if (i >= text.size() || text[i] != ':') break;
        i = skipSpace(text, i + 1);
        std::size_t valueEnd = endOfValue(text, i);
        if (valueEnd == std::string_view::npos) break;
        bool isId = key == "\"id\"";
        if (!isId && key.find('\\') != std::string_view::npos) {
            auto decoded = json::parse(key);
            isId = decoded && decoded->is_string() && decoded->get_string() == "id";
        }
        if (isId) {
            if (auto value = json::parse(text.substr(i, valueEnd - i))) found = std::move(*value);
        }
        i = valueEnd;
    }
    return found;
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
    if (!parsed) {
        id = idOfBrokenCall(text);
        return Error("invalid bridge message: " + parsed.error().text());
    }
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
        if (!result.details.empty()) {
            out += ",\"details\":";
            out += result.details;
        }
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
