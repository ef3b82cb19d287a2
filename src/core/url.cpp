/*
 * Parses a URL text in a fixed order: refuse control bytes, cut off the fragment, split the
 * scheme, cut off the query, then either keep the rest as opaque or split an authority off a
 * leading "//", and finally resolve the path's escapes. Each part goes through unescape(), whose
 * Mode decides how strict it is, and the first failing part returns its Error. The hostname() and
 * port() accessors split the stored host again on each call.
 */
#include "core/url.hpp"

namespace torvane {

namespace {

// Only Host changes unescape's behaviour; the other modes accept any byte and any well-formed
// escape.
enum class Mode { Path, Host, UserPassword, Fragment };

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Called only after isHex has accepted c, so a byte that is neither a digit nor a lower-case hex
// letter here is A to F.
int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Whether an ASCII byte is not allowed as itself in a host name.
bool forbiddenInHost(unsigned char c) {
    if (isAlnum(c)) return false;
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case ':':
        case '[':
        case ']':
        case '<':
        case '>':
        case '"':
        case '-':
        case '_':
        case '.':
        case '~': return false;
        default: return true;
    }
}

Result<std::string> unescape(std::string_view s, Mode mode) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            // Two hex digits must follow "%": "%4" at the end or "%zz" is refused, and the error
            // quotes up to three bytes from the "%".
            if (i + 2 >= s.size() || !isHex(static_cast<unsigned char>(s[i + 1])) ||
                !isHex(static_cast<unsigned char>(s[i + 2]))) {
                return Error("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
            }
            int value =
                hexValue(static_cast<unsigned char>(s[i + 1])) * 16 + hexValue(static_cast<unsigned char>(s[i + 2]));
            // A host may only escape non-ASCII bytes (and "%25" of a zone).
            if (mode == Mode::Host && value < 0x80 && s.substr(i, 3) != "%25") {
                return Error("invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"");
            }
            // The decoded byte is stored as is, so in a path "%2F" becomes a literal '/'.
            out.push_back(static_cast<char>(value));
            i += 3;
            continue;
        }
        // Bytes at or above 0x80 pass unchecked; only ASCII bytes are held to the allowed set, so
        // "a b" fails on the space.
        if (mode == Mode::Host && c < 0x80 && forbiddenInHost(c)) {
            return Error("invalid character \"" + std::string(1, static_cast<char>(c)) + "\" in host name");
        }
        out.push_back(static_cast<char>(c));
        ++i;
    }
    return out;
}

// ":" followed by digits only, or nothing.
bool validOptionalPort(std::string_view port) {
    if (port.empty()) return true;
    if (port[0] != ':') return false;
    for (char c : port.substr(1)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

Result<std::string> parseHost(std::string_view host) {
    // A bracketed literal may be followed only by an optional port after its last "]"; the text
    // inside the brackets is left to unescape().
    if (!host.empty() && host[0] == '[') {
        auto close = host.rfind(']');
        if (close == std::string_view::npos) return Error("missing ']' in host");
        auto colonPort = host.substr(close + 1);
        if (!validOptionalPort(colonPort)) {
            return Error("invalid port \"" + std::string(colonPort) + "\" after host");
        }
    } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
        auto colonPort = host.substr(colon);
        if (!validOptionalPort(colonPort)) {
            return Error("invalid port \"" + std::string(colonPort) + "\" after host");
        }
    }
    return unescape(host, Mode::Host);
}

bool validUserInfo(std::string_view s) {
    // '%' and '@' are allowed here; whether escapes are well formed is checked afterwards by
    // unescape().
    for (unsigned char c : s) {
        if (isAlnum(c)) continue;
        switch (c) {
            case '-':
            case '.':
            case '_':
            case ':':
            case '~':
            case '!':
            case '$':
            case '&':
            case '\'':
            case '(':
            case ')':
            case '*':
            case '+':
            case ',':
            case ';':
            case '=':
            case '%':
            case '@': continue;
            default: return false;
        }
    }
    return true;
}

// Splits off the scheme; a text whose first character cannot start one has
// none, and a text opening with ":" is refused.
Result<std::pair<std::string, std::string_view>> splitScheme(std::string_view raw) {
    // Letters may appear anywhere in a scheme, digits, '+', '-' and '.' only after the first byte;
    // any other byte before a ':' means there is no scheme, so "a_b:c" keeps the whole text.
    for (std::size_t i = 0; i < raw.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) return std::pair<std::string, std::string_view>{"", raw};
            continue;
        }
        if (c == ':') {
            if (i == 0) return Error("missing protocol scheme");
            return std::pair<std::string, std::string_view>{std::string(raw.substr(0, i)), raw.substr(i + 1)};
        }
        return std::pair<std::string, std::string_view>{"", raw};
    }
    // A text of scheme characters with no ':' at all, such as "localhost", has no scheme.
    return std::pair<std::string, std::string_view>{"", raw};
}

}  // namespace

std::string UrlParts::hostname() const {
    std::string_view h = host;
    // For "[::1]:8080" this gives "::1"; with no "]" everything after the "[" is returned.
    if (!h.empty() && h[0] == '[') {
        auto close = h.find(']');
        return std::string(close == std::string_view::npos ? h.substr(1) : h.substr(1, close - 1));
    }
    // The colon is dropped only when digits alone follow it; otherwise the host is returned whole.
    if (auto colon = h.rfind(':'); colon != std::string_view::npos && validOptionalPort(h.substr(colon))) {
        h = h.substr(0, colon);
    }
    return std::string(h);
}

std::string UrlParts::port() const {
    std::string_view h = host;
    auto colon = h.rfind(':');
    if (colon == std::string_view::npos) return {};
    // A colon inside the brackets, as in "[::1]", belongs to the address, so there is no port.
    if (!h.empty() && h[0] == '[' && h.rfind(']') > colon) return {};
    if (!validOptionalPort(h.substr(colon))) return {};
    return std::string(h.substr(colon + 1));
}

Result<UrlParts> parseUrl(std::string_view text) {
    for (unsigned char c : text) {
        // Checked on the raw text first, so a control byte anywhere, even in the fragment, refuses
        // the whole URL.
        if (c < 0x20 || c == 0x7f) return Error("net/url: invalid control character in URL");
    }
    UrlParts url;
    std::string_view raw = text;
    // The first '#' ends everything else, so a '?' or '/' after it belongs to the fragment.
    if (auto hash = raw.find('#'); hash != std::string_view::npos) {
        auto fragment = unescape(raw.substr(hash + 1), Mode::Fragment);
        if (!fragment) return fragment.error();
        url.fragment = std::move(*fragment);
        raw = raw.substr(0, hash);
    }
    if (raw == "*") {
        url.path = url.rawPath = "*";
        return url;
    }
    auto scheme = splitScheme(raw);
    if (!scheme) return scheme.error();
    url.scheme = std::move(scheme->first);
    for (auto& c : url.scheme) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string_view rest = scheme->second;

    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        // forceQuery tells "p?" apart from "p", which both leave rawQuery empty.
        if (question + 1 == rest.size()) url.forceQuery = true;
        url.rawQuery = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }

    // With a scheme and no leading '/', as in "mailto:x", the rest after the query split becomes
    // opaque and no host or path is parsed.
    if (rest.empty() || rest[0] != '/') {
        if (!url.scheme.empty()) {
            url.opaque = std::string(rest);
            return url;
        }
        // "cache_object:foo/bar" would otherwise be read as a path.
        if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
            return Error("first path segment in URL cannot contain colon");
        }
    }

    // An authority follows "//" when there is a scheme, or without one unless the text starts
    // "///": "//h/p" gets host "h", while "///p" stays a path.
    if ((!url.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
        std::string_view authority = rest.substr(2);
        rest = {};
        if (auto slash = authority.find('/'); slash != std::string_view::npos) {
            rest = authority.substr(slash);
            authority = authority.substr(0, slash);
        }
        // The last '@' separates user info from host, so an earlier '@', allowed by validUserInfo,
        // stays in the user info.
        auto at = authority.rfind('@');
        auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
        if (!host) return host.error();
        url.host = std::move(*host);
        if (at != std::string_view::npos) {
            auto userInfo = authority.substr(0, at);
            if (!validUserInfo(userInfo)) return Error("net/url: invalid userinfo");
            // Name and password are only checked for valid escapes here; UrlParts keeps neither,
            // only hasUserInfo.
            auto colon = userInfo.find(':');
            std::string_view name = userInfo.substr(0, colon);
            std::string_view password =
                colon == std::string_view::npos ? std::string_view{} : userInfo.substr(colon + 1);
            for (auto part : {name, password}) {
                if (auto decoded = unescape(part, Mode::UserPassword); !decoded) return decoded.error();
            }
            url.hasUserInfo = true;
        }
    }

    // rest is the path after the authority, or the whole remainder when there was none, and may be
    // empty.
    auto path = unescape(rest, Mode::Path);
    if (!path) return path.error();
    url.rawPath = std::string(rest);
    url.path = std::move(*path);
    return url;
}

std::string formEncode(std::string_view value) {
    static const char kHexUpper[] = "0123456789ABCDEF";
    std::string out;
    // Reserves for the worst case, in which every byte becomes three.
    out.reserve(value.size() * 3);
    for (unsigned char c : value) {
        if (isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            // The high and low nibble each pick an upper-case hex digit, so "&" gives "%26" while
            // "a b" gives "a+b".
            out.push_back(kHexUpper[c >> 4]);
            out.push_back(kHexUpper[c & 0xF]);
        }
    }
    return out;
}

}  // namespace torvane
