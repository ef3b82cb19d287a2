/*
 * Turns a logged request into a ReplayRequest. ParseReplayRequest decodes the JSON into
 * LoggedRequest through the describe records. mapLoggedRequest then moves session values into
 * headers, NLP parameters into parameters.nlp, and each service's data into the payload. The app
 * key and secret come from the free-form configuration text via firstQuotedMemberValue. The
 * textOf, integerOf and numberOf helpers convert any logged JSON value to the type each target
 * field needs, so a number logged as a string gives the same result as the number itself.
 */
#include "services/replay/mapping.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/json_record.hpp"
#include "core/text.hpp"

namespace torvane {

namespace {

// The part of a logged request that is read; other members are ignored.
struct LoggedItem {
    json::Value data;
    std::string serviceId;
};

// Binds JSON member names to fields for json::fromJson; the logged "service_id" member fills
// serviceId.
inline auto describe(LoggedItem*) {
    return json::record<LoggedItem>("LoggedItem", json::field("data", &LoggedItem::data),
                                    json::field("service_id", &LoggedItem::serviceId));
}

struct LoggedRequest {
    std::vector<LoggedItem> data;
    // param and sess may be absent; an absent one contributes nothing to the mapping.
    std::optional<JsonMap> param;
    std::optional<JsonMap> sess;
};

inline auto describe(LoggedRequest*) {
    return json::record<LoggedRequest>("LoggedRequest", json::field("data", &LoggedRequest::data),
                                       json::field("param", &LoggedRequest::param),
                                       json::field("sess", &LoggedRequest::sess));
}

// The white space of the usual regular-expression \s class.
bool isPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Adds the vertical tab to the pattern class, so skipping leading space takes all six C
// white-space characters.
bool isLeadingSpace(char c) { return isPatternSpace(c) || c == '\v'; }

std::string_view skipLeadingSpace(std::string_view s) {
    while (!s.empty() && isLeadingSpace(s.front())) s.remove_prefix(1);
    return s;
}

// NaN gives 0. As a double, 9223372036854775807.0 is exactly 2^63, so the first test catches every
// value too large for int64 before the cast.
std::int64_t clampToInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);  // truncates toward zero
}

// Example: "  -9223372036854775808" reads magnitude 2^63, one past the positive maximum, which
// only a minus sign allows, and returns the minimum. "+12abc" gives 12. "--5" gives 0, because
// from_chars then reads no digit.
std::int64_t readInteger(std::string_view s) {
    s = skipLeadingSpace(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Read as unsigned magnitude so that the minimum value still fits.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (end == s.data()) return 0;
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (ec == std::errc::result_out_of_range || magnitude > maxPositive + (negative ? 1 : 0)) {
        return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    if (negative)
        return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

double readNumber(std::string_view s) {
    s = skipLeadingSpace(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Decimal digits only: no "inf", "nan" or hexadecimal forms, which no
    // JSON number could carry on.
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s.front())) || s.front() == '.')) return 0;
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
    // A partial read stops at the first character that cannot continue the number. An out-of-range
    // value such as "1e999" sets ec and gives 0.
    if (end == s.data() || ec != std::errc()) return 0;
    return negative ? -d : d;
}

// Copies each listed key that `from` has (a null value too) into `to` as
// its text.
void copyAsText(const JsonMap& from, JsonMap& to, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        auto it = from.find(key);
        // A null value becomes "" rather than being skipped, so the key is still present.
        if (it != from.end()) to[key] = json::Value(textOfLoggedValue(it->second));
    }
}

void copyAsText(const json::Object& from, JsonMap& to, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (const json::Value* v = from.if_contains(key)) to[key] = json::Value(textOfLoggedValue(*v));
    }
}

struct MappedRequest {
    RequestConfig config;
    std::string appId;
};

MappedRequest mapLoggedRequest(const LoggedRequest& logged) {
    MappedRequest out;
    JsonMap headers;
    if (logged.sess) {
        const JsonMap& sess = *logged.sess;
        // app_id goes to the system configuration, not to the headers.
        if (auto it = sess.find("app_id"); it != sess.end()) out.appId = textOfLoggedValue(it->second);
        copyAsText(sess, headers, {"uid", "stmid"});
        if (auto it = sess.find("status"); it != sess.end()) {
            // status is the only session header stored as an integer.
            headers["status"] = json::Value(integerOfLoggedValue(it->second));
        }
        copyAsText(sess, headers,
                   {"scene", "ver_type", "sdk_ver", "os_sys", "language", "accent", "test", "sn", "chat_id"});
        // lat and lng are renamed with a "msc." prefix and stored as numbers.
        if (auto it = sess.find("lat"); it != sess.end())
            headers["msc.lat"] = json::Value(numberOfLoggedValue(it->second));
        if (auto it = sess.find("lng"); it != sess.end())
            headers["msc.lng"] = json::Value(numberOfLoggedValue(it->second));
    }

    JsonMap nlp;
    if (logged.param) {
        const JsonMap& param = *logged.param;
        // The nested values are read only when param.parameter and its nlp member are both
        // objects; otherwise only the top-level keys below count.
        if (auto it = param.find("parameter"); it != param.end() && it->second.is_object()) {
            if (const json::Value* inner = it->second.get_object().if_contains("nlp"); inner && inner->is_object()) {
                copyAsText(inner->get_object(), nlp,
                           {"sub_scene", "ability", "new_session", "new_session_clean", "env", "format", "richness"});
            }
        }
        // The top level wins over the nested object.
        copyAsText(param, nlp,
                   {"format", "sub_scene", "new_session", "ability", "new_session_clean", "env", "richness"});
    }
    json::Object nlpObject;
    for (auto& [k, v] : nlp) nlpObject[k] = std::move(v);

    std::map<std::string, PayloadItem> payload;
    for (const auto& item : logged.data) {
        std::string serviceId(trimWhiteSpace(item.serviceId));
        // A service id made only of white space drops the item.
        if (serviceId.empty()) continue;
        // A later item of the same service replaces an earlier one.
        payload[serviceId] = PayloadItem{.compress = "raw",
                                         .format = "plain",
                                         .text = textOfLoggedValue(item.data),
                                         .encoding = "utf8",
                                         .status = 3};
    }

    out.config.headers = std::move(headers);
    // parameters holds exactly one member, "nlp", which is an object even when empty.
    out.config.parameters = JsonMap{{"nlp", json::Value(std::move(nlpObject))}};
    out.config.payload = std::move(payload);
    return out;
}

}  // namespace

// Integers go through double before formatting, so 1000000 prints as "1e+06", just like the same
// value logged as a double. Lists and objects are encoded in canonical form.
std::string textOfLoggedValue(const json::Value& v) {
    switch (v.kind()) {
        case boost::json::kind::null: return "";
        case boost::json::kind::string: return std::string(v.get_string().data(), v.get_string().size());
        case boost::json::kind::bool_: return v.get_bool() ? "true" : "false";
        case boost::json::kind::int64: return json::textOfNumber(static_cast<double>(v.get_int64()));
        case boost::json::kind::uint64: return json::textOfNumber(static_cast<double>(v.get_uint64()));
        case boost::json::kind::double_: return json::textOfNumber(v.get_double());
        default: return json::encode(json::canonical(v));
    }
}

// uint64 values pass through double, so those above the int64 maximum clamp to it. Bool, null,
// lists and objects give 0.
std::int64_t integerOfLoggedValue(const json::Value& v) {
    switch (v.kind()) {
        case boost::json::kind::string:
            return readInteger(std::string_view(v.get_string().data(), v.get_string().size()));
        case boost::json::kind::int64: return v.get_int64();
        case boost::json::kind::uint64: return clampToInt64(static_cast<double>(v.get_uint64()));
        case boost::json::kind::double_: return clampToInt64(v.get_double());
        default: return 0;
    }
}

double numberOfLoggedValue(const json::Value& v) {
    switch (v.kind()) {
        case boost::json::kind::string:
            return readNumber(std::string_view(v.get_string().data(), v.get_string().size()));
        case boost::json::kind::int64: return static_cast<double>(v.get_int64());
        case boost::json::kind::uint64: return static_cast<double>(v.get_uint64());
        case boost::json::kind::double_: return v.get_double();
        default: return 0;
    }
}

// Matched by hand rather than with std::regex, whose matcher recurses once
// per character and could exhaust the stack on a long logged text. The
// pattern has no real alternatives (each optional backslash must be
// followed by a quotation mark, the capture takes all it can), so testing
// the candidate positions in order finds the same first match.
std::string firstQuotedMemberValue(std::string_view text, std::string_view member) {
    // The needle lacks its closing quote so that an optional backslash can follow it. Example: in
    // {\"api_key\":\"abc\"} the search finds "api_key after the first backslash, skips the second
    // backslash, and captures abc up to the next backslash.
    const std::string needle = "\"" + std::string(member);
    const std::size_t n = text.size();
    for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + 1)) {
        std::size_t i = pos + needle.size();
        if (i < n && text[i] == '\\') ++i;
        // A longer name such as "api_keys" fails here, and the search moves on to the next
        // occurrence.
        if (i >= n || text[i] != '"') continue;
        ++i;
        while (i < n && isPatternSpace(text[i])) ++i;
        if (i >= n || text[i] != ':') continue;
        ++i;
        while (i < n && isPatternSpace(text[i])) ++i;
        if (i < n && text[i] == '\\') ++i;
        if (i >= n || text[i] != '"') continue;
        ++i;
        std::size_t start = i;
        while (i < n && text[i] != '"' && text[i] != '\\') ++i;
        // An empty capture, as for "api_key":"", does not count; the next occurrence is tried.
        if (i > start) return std::string(text.substr(start, i - start));
    }
    return "";
}

Result<ReplayRequest> ParseReplayRequest(std::string_view sid, std::string_view requestText,
                                         std::string_view configText) {
    LoggedRequest logged;
    // A decode failure keeps the decoder's message as the cause.
    if (auto st = json::fromJson(requestText, logged); !st) return Error("解析 Msg.request 失败", st.error());
    MappedRequest mapped = mapLoggedRequest(logged);
    ReplayRequest out;
    out.sid = std::string(sid);
    out.title = "复现: " + out.sid;
    out.config = std::move(mapped.config);
    out.systemConfig.appID = std::move(mapped.appId);
    out.systemConfig.apiKey = firstQuotedMemberValue(configText, "api_key");
    out.systemConfig.apiSecret = firstQuotedMemberValue(configText, "api_secret");
    return out;
}

}  // namespace torvane
