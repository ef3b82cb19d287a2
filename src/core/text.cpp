/*
 * Byte-level helpers over UTF-8 text that need no library. Trimming looks at each end for an ASCII
 * space byte, then for a two- or three-byte Unicode space, and strips one character per step until
 * neither end has one.
 */
#include "core/text.hpp"

namespace torvane {

namespace {

// The UTF-8 forms of the non-ASCII white space characters: U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isUnicodeSpace(std::string_view c) {
    // Two-byte forms start with 0xC2; three-byte ones are checked against the three lone code
    // points first, then against the run sharing the prefix E2 80.
    if (c.size() == 2) return c == "\xC2\x85" || c == "\xC2\xA0";
    if (c.size() != 3) return false;
    if (c == "\xE1\x9A\x80" || c == "\xE2\x81\x9F" || c == "\xE3\x80\x80") return true;
    if (c[0] == '\xE2' && c[1] == '\x80') {
        const auto last = static_cast<unsigned char>(c[2]);
        return (last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF;
    }
    return false;
}

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The length of the white space character that `s` starts (or ends) with,
// or 0.
std::size_t leadingSpace(std::string_view s) {
    if (s.empty()) return 0;
    if (isAsciiSpace(s.front())) return 1;
    // Both lengths are tried because a space may be two or three bytes; a prefix that is not a
    // space of that length simply fails the comparison.
    for (std::size_t n : {2, 3}) {
        if (s.size() >= n && isUnicodeSpace(s.substr(0, n))) return n;
    }
    return 0;
}

std::size_t trailingSpace(std::string_view s) {
    if (s.empty()) return 0;
    if (isAsciiSpace(s.back())) return 1;
    for (std::size_t n : {2, 3}) {
        // The last two bytes of a three-byte character never match a two-byte form, because those
        // forms start with 0xC2, which cannot be a continuation byte.
        if (s.size() >= n && isUnicodeSpace(s.substr(s.size() - n))) return n;
    }
    return 0;
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view s) {
    while (std::size_t n = leadingSpace(s)) s.remove_prefix(n);
    while (std::size_t n = trailingSpace(s)) s.remove_suffix(n);
    return s;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only ASCII letters are folded; bytes at or above 0x80 are compared as they are, so
        // non-ASCII letters differing in case are unequal.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Reads s[i] without a check, so i must be below s.size(); cont() checks its own bounds for the
// following bytes.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t n = s.size() - i;
    auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) return n >= 2 && cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
        unsigned char c1 = b(i + 1);
        if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
        if (c == 0xED && c1 > 0x9F) return 0;  // surrogate halves
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
        unsigned char c1 = b(i + 1);
        // A lead of 0xF0 needs a second byte of at least 0x90 to avoid an overlong form, and 0xF4
        // at most 0x8F to stay within U+10FFFF.
        if (c == 0xF0 && c1 < 0x90) return 0;
        if (c == 0xF4 && c1 > 0x8F) return 0;
        return 4;
    }
    return 0;
}

std::string freeName(std::string_view name, const std::vector<std::string>& taken) {
    auto isTaken = [&](std::string_view candidate) {
        for (const auto& t : taken) {
            if (t == candidate) return true;
        }
        return false;
    };
    if (!isTaken(name)) return std::string(name);
    // Tries n = 2, 3, ... until a candidate is free; with "Plan" and "Plan (2)" taken, "Plan"
    // gives "Plan (3)".
    for (std::size_t n = 2;; ++n) {
        std::string candidate = std::string(name) + " (" + std::to_string(n) + ")";
        if (!isTaken(candidate)) return candidate;
    }
}

std::string durationText(std::chrono::milliseconds d) {
    const auto ms = d.count();
    // 30000 ms gives "30s", 1500 ms gives "1500ms", and zero gives "0s".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

}  // namespace torvane
