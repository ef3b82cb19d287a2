/*
 * Reads JSON through Boost.JSON after rewriting lone surrogate escapes, and writes it through
 * Writer, which tracks open containers to place commas and indentation. Both number forms come
 * from one shortest-digits step: formatNumber serves JSON output, and textOfNumber serves textOf,
 * the text that rule conditions compare. canonical gives generic values sorted keys and double
 * numbers. appendQuoted is the one string escaper used for all Writer output. raw and
 * compactEncoded let text that is already encoded be spliced into a Writer without parsing it
 * again.
 */
#include "core/json.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/parser.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

#include "core/text.hpp"

namespace torvane::json {

namespace {

// Reads exactly four hex digits of either case starting at `at`: "00E9" gives 233. It fails if
// fewer than four bytes remain or if any of them is not hex.
bool readHex4(std::string_view s, std::size_t at, unsigned& out) {
    if (at + 4 > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        char c = s[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        out = out * 16 + digit;
    }
    return true;
}

// The text with every escape of a lone UTF-16 surrogate (a high half not
// followed by a low one, or a low half on its own) replaced by the escape of
// U+FFFD, or none when it has none. The replacement has the same length, so offsets
// into the text stay true. JSON.stringify writes such escapes for a broken
// character, and they should read as the replacement character rather than
// make the whole text unreadable.
std::optional<std::string> withLoneSurrogatesReplaced(std::string_view text) {
    std::optional<std::string> out;
    // Each pass looks for the next backslash from `i`, so every branch must move `i` past the
    // escape it handled.
    for (std::size_t i = text.find('\\'); i != std::string_view::npos && i + 1 < text.size(); i = text.find('\\', i)) {
        unsigned unit = 0;
        if (text[i + 1] != 'u' || !readHex4(text, i + 2, unit)) {
            i += 2;  // another escape, or a backslash that makes the text invalid anyway
            continue;
        }
        bool lone = false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned low = 0;
            bool paired = i + 12 <= text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
                          readHex4(text, i + 8, low) && low >= 0xDC00 && low <= 0xDFFF;
            if (paired) {
                i += 12;
                continue;
            }
            lone = true;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            lone = true;
        }
        if (lone) {
            // The copy is made only on the first lone surrogate, so a text without any costs no
            // allocation.
            if (!out) out.emplace(text);
            out->replace(i + 2, 4, "fffd");
        }
        i += 6;
    }
    return out;
}

}  // namespace

Result<Value> parse(std::string_view text, std::size_t* failedAt) {
    std::optional<std::string> repaired = withLoneSurrogatesReplaced(text);
    // `repaired` lives until the function returns, so `text` stays valid through the parse.
    if (repaired) text = *repaired;
    boost::json::parse_options opts;
    opts.allow_invalid_utf8 = true;
    // Deeply nested documents are legitimate (agent tool inputs, logged
    // requests); the library default of 32 levels is far too low.
    opts.max_depth = kMaxDepth;
    boost::json::parser parser(boost::json::storage_ptr(), opts);
    boost::system::error_code ec;
    // The repair keeps lengths, so `consumed` is also an offset into the caller's own text.
    std::size_t consumed = parser.write(text.data(), text.size(), ec);
    if (ec) {
        if (failedAt) *failedAt = consumed;
        return Error(ec.message());
    }
    return parser.release();
}

std::size_t lineAt(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 +
           static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// Each container uses up one level of `limit`, and a container met with nothing left is one too
// deep. For [[1]] with limit 1, the inner array is reached with 0 left, so the result is true.
// Scalars never count.
bool nestsDeeperThan(const Value& v, std::size_t limit) {
    if (v.is_array()) {
        if (limit == 0) return true;
        for (const auto& item : v.get_array()) {
            if (nestsDeeperThan(item, limit - 1)) return true;
        }
        return false;
    }
    if (v.is_object()) {
        if (limit == 0) return true;
        for (const auto& member : v.get_object()) {
            if (nestsDeeperThan(member.value(), limit - 1)) return true;
        }
        return false;
    }
    return false;
}

// Does not validate the text. `[{"a":"]"}]` gives 2, a closer with no opener never takes the depth
// below zero, and skipping the byte after a backslash keeps \" from ending a string.
std::size_t nestingDepth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{': deepest = std::max(deepest, ++depth); break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return deepest;
}

Value canonical(const Value& v) {
    switch (v.kind()) {
        // Integers become doubles, so a value above 2^53 is rounded to the nearest double.
        case boost::json::kind::int64: return static_cast<double>(v.get_int64());
        case boost::json::kind::uint64: return static_cast<double>(v.get_uint64());
        case boost::json::kind::array: {
            Array out;
            out.reserve(v.get_array().size());
            for (const auto& item : v.get_array()) out.push_back(canonical(item));
            return out;
        }
        case boost::json::kind::object: {
            // std::map keeps byte order and lets a later duplicate replace an
            // earlier one, as a generic decode does.
            std::map<std::string_view, const Value*> sorted;
            for (const auto& member : v.get_object()) {
                sorted[std::string_view(member.key().data(), member.key().size())] = &member.value();
            }
            Object out;
            out.reserve(sorted.size());
            for (const auto& [k, val] : sorted) {
                out.emplace(boost::json::string_view(k.data(), k.size()), canonical(*val));
            }
            return out;
        }
        // Strings, bools, null and doubles come back unchanged.
        default: return v;
    }
}

namespace {

// Shortest round-trip digits of |d| (no leading or trailing zeros) and the
// decimal exponent of the first digit.
struct Digits {
    std::string digits;
    int exponent = 0;
};

Digits shortestDigits(double d) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    Digits out;
    auto e = s.find('e');
    for (char c : s.substr(0, e)) {
        if (c != '.') out.digits.push_back(c);
    }
    int exp = 0;
    auto exps = s.substr(e + 1);
    bool neg = !exps.empty() && exps[0] == '-';
    if (!exps.empty() && (exps[0] == '-' || exps[0] == '+')) exps.remove_prefix(1);
    std::from_chars(exps.data(), exps.data() + exps.size(), exp);
    out.exponent = neg ? -exp : exp;
    while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
    return out;
}

// With exponent 1, "12345" gives "12.345". With exponent 3, "15" gives "1500". With exponent -3,
// "15" gives "0.0015", with -exponent-1 zeros after the point.
std::string fixedForm(const Digits& dg) {
    std::string out;
    const auto& D = dg.digits;
    int n = static_cast<int>(D.size());
    if (dg.exponent >= 0) {
        int intLen = dg.exponent + 1;
        if (n <= intLen) {
            out = D;
            out.append(static_cast<std::size_t>(intLen - n), '0');
        } else {
            out = D.substr(0, static_cast<std::size_t>(intLen));
            out.push_back('.');
            out.append(D.substr(static_cast<std::size_t>(intLen)));
        }
    } else {
        out = "0.";
        out.append(static_cast<std::size_t>(-dg.exponent - 1), '0');
        out.append(D);
    }
    return out;
}

// Digits "12345" with exponent 25 give "1.2345e+25". With twoDigitExponent, exponent 6 gives
// "e+06" and exponent 21 stays "e+21".
std::string exponentForm(const Digits& dg, bool twoDigitExponent) {
    std::string out(1, dg.digits[0]);
    if (dg.digits.size() > 1) {
        out.push_back('.');
        out.append(dg.digits, 1);
    }
    out.push_back('e');
    out.push_back(dg.exponent < 0 ? '-' : '+');
    int e = std::abs(dg.exponent);
    if (twoDigitExponent && e < 10) out.push_back('0');
    out.append(std::to_string(e));
    return out;
}

}  // namespace

std::string formatNumber(double d) {
    if (!std::isfinite(d)) return "null";  // JSON has no form for these
    // The test is needed because zero has no leading digit for shortestDigits to report, and
    // signbit tells -0 from 0.
    if (d == 0) return std::signbit(d) ? "-0" : "0";
    Digits dg = shortestDigits(d);
    double a = std::fabs(d);
    // 0.000001 gives "0.000001", 1e-7 gives "1e-7", and 1e21 gives "1e+21". The sign is added back
    // afterwards because the digits came from the absolute value.
    std::string body = (a < 1e-6 || a >= 1e21) ? exponentForm(dg, false) : fixedForm(dg);
    return std::signbit(d) ? "-" + body : body;
}

std::string textOfNumber(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    if (d == 0) return std::signbit(d) ? "-0" : "0";
    Digits dg = shortestDigits(d);
    // 0.0001 has exponent -4 and gives "0.0001", while 0.00001 gives "1e-05". 123456 gives
    // "123456", while 1000000 gives "1e+06".
    std::string body = (dg.exponent < -4 || dg.exponent >= 6) ? exponentForm(dg, true) : fixedForm(dg);
    return std::signbit(d) ? "-" + body : body;
}

std::string textOf(const Value& v) {
    switch (v.kind()) {
        case boost::json::kind::null: return "<nil>";
        case boost::json::kind::bool_: return v.get_bool() ? "true" : "false";
        case boost::json::kind::int64: return textOfNumber(static_cast<double>(v.get_int64()));
        case boost::json::kind::uint64: return textOfNumber(static_cast<double>(v.get_uint64()));
        case boost::json::kind::double_: return textOfNumber(v.get_double());
        case boost::json::kind::string: return std::string(v.get_string().data(), v.get_string().size());
        case boost::json::kind::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& item : v.get_array()) {
                if (!first) out.push_back(' ');
                first = false;
                out += textOf(item);
            }
            return out + "]";
        }
        case boost::json::kind::object: {
            // Through canonical, keys come out sorted with duplicates merged, and nested numbers
            // are already doubles.
            Value sorted = canonical(v);
            std::string out = "map[";
            bool first = true;
            for (const auto& m : sorted.get_object()) {
                if (!first) out.push_back(' ');
                first = false;
                out.append(m.key().data(), m.key().size());
                out.push_back(':');
                out += textOf(m.value());
            }
            return out + "]";
        }
    }
    return {};
}

namespace {

const char kHex[] = "0123456789abcdef";

// ASCII that goes out as it is: everything but controls, quotes,
// backslashes and the characters that could close a script or a tag.
constexpr std::array<bool, 256> kPlainAscii = [] {
    std::array<bool, 256> plain{};
    // Only 0x20–0x7F can be plain. Control bytes and bytes from 0x80 up stay false, so the scan
    // stops on them.
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    return plain;
}();

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    std::size_t runStart = 0;
    // Copies the pending run of bytes that need no escaping in one append rather than byte by
    // byte.
    auto flush = [&](std::size_t end) {
        if (end > runStart) out.append(s.data() + runStart, end - runStart);
    };
    while (i < s.size()) {
        while (i < s.size() && kPlainAscii[static_cast<unsigned char>(s[i])]) ++i;
        if (i == s.size()) break;
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::size_t len = utf8SequenceLength(s, i);
            if (len == 0) {
                flush(i);
                out.append("\\ufffd");
                ++i;
                runStart = i;
                continue;
            }
            // U+2028 and U+2029 end lines in JavaScript source; escape them so
            // the output can be embedded in a script safely.
            if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
                flush(i);
                out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
                i += 3;
                runStart = i;
                continue;
            }
            // A well-formed sequence stays in the current run and is copied raw by the next flush.
            i += len;
            continue;
        }
        flush(i);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                out.append("\\u00");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
        ++i;
        runStart = i;
    }
    flush(s.size());
    out.push_back('"');
}

void Writer::newline(std::size_t depth) {
    out_.push_back('\n');
    // Two spaces per open container.
    out_.append(depth * 2, ' ');
}

// A value right after its key takes neither a comma nor a newline. At top level nothing is added.
// Otherwise the post-increment counts this member, and a comma goes before every member but the
// first. Keys call this too, so each key–value pair counts once.
void Writer::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (counts_.empty()) return;
    if (counts_.back()++ > 0) out_.push_back(',');
    if (indent_) newline(counts_.size());
}

void Writer::open(char c) {
    beforeValue();
    out_.push_back(c);
    counts_.push_back(0);
}

void Writer::close(char c) {
    // Needs a matching open. A container with no members closes on the same line as "{}" or "[]";
    // otherwise the bracket goes on its own line at the parent's depth.
    std::size_t n = counts_.back();
    counts_.pop_back();
    if (indent_ && n > 0) newline(counts_.size());
    out_.push_back(c);
}

void Writer::key(std::string_view k) {
    beforeValue();
    appendQuoted(out_, k);
    out_.append(indent_ ? ": " : ":");
    afterKey_ = true;
}

void Writer::string(std::string_view s) {
    beforeValue();
    appendQuoted(out_, s);
}

void Writer::number(double d) {
    beforeValue();
    out_.append(formatNumber(d));
}

void Writer::integer(std::int64_t i) {
    beforeValue();
    // 24 bytes hold the longest 64-bit value, including the minus sign of the most negative one.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, r.ptr);
}

void Writer::unsignedInteger(std::uint64_t u) {
    beforeValue();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, u);
    out_.append(buf, r.ptr);
}

void Writer::boolean(bool b) {
    beforeValue();
    out_.append(b ? "true" : "false");
}

void Writer::null() {
    beforeValue();
    out_.append("null");
}

void Writer::raw(std::string_view encoded) {
    beforeValue();
    // A compact writer or a top-level value takes the text unchanged.
    if (!indent_ || counts_.empty()) {
        out_.append(encoded);
        return;
    }
    // Encoded strings hold no raw line feed, so each one ends a line.
    const std::size_t depth = counts_.size();
    // After each line feed the current depth's indent is added. At depth 1, "{\n  \"a\": 1\n}"
    // becomes "{\n    \"a\": 1\n  }", lining the copy up under its key.
    for (std::size_t pos = 0;;) {
        const auto nl = encoded.find('\n', pos);
        if (nl == std::string_view::npos) {
            out_.append(encoded.substr(pos));
            return;
        }
        out_.append(encoded.substr(pos, nl + 1 - pos));
        out_.append(depth * 2, ' ');
        pos = nl + 1;
    }
}

std::string compactEncoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            // Copy the whole string at once, up to its closing quote.
            std::size_t end = i + 1;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            // The end is clamped so an unterminated string is copied up to the end of the text.
            end = std::min(end + 1, text.size());
            out.append(text.substr(i, end - i));
            i = end;
        } else {
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out.push_back(c);
            ++i;
        }
    }
    return out;
}

// Writes members in stored order with no sorting, and numbers keep their stored kind.
void Writer::value(const Value& v) {
    switch (v.kind()) {
        case boost::json::kind::null: null(); break;
        case boost::json::kind::bool_: boolean(v.get_bool()); break;
        case boost::json::kind::int64: integer(v.get_int64()); break;
        case boost::json::kind::uint64: unsignedInteger(v.get_uint64()); break;
        case boost::json::kind::double_: number(v.get_double()); break;
        case boost::json::kind::string: string(std::string_view(v.get_string().data(), v.get_string().size())); break;
        case boost::json::kind::array:
            beginArray();
            for (const auto& item : v.get_array()) value(item);
            endArray();
            break;
        case boost::json::kind::object:
            beginObject();
            for (const auto& m : v.get_object()) {
                key(std::string_view(m.key().data(), m.key().size()));
                value(m.value());
            }
            endObject();
            break;
    }
}

std::string encode(const Value& v, bool indent) {
    Writer w(indent);
    w.value(v);
    return w.take();
}

}  // namespace torvane::json
