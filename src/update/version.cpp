/*
 * Builds the program's version texts from the build settings and compares release versions. Each
 * version is normalised, split at dots into three numbers, and compared piece by piece.
 */
#include "update/version.hpp"

#include <limits>

#include "build_settings.hpp"
#include "core/text.hpp"

namespace torvane {

std::string platformKey() { return std::string(build::kOs) + "-" + build::kArch; }

std::string GetFullVersion() {
    return std::string(build::kAppName) + " v" + build::kVersion + " (" + platformKey() + ")";
}

std::string NormalizeVersion(std::string_view text) {
    std::string_view v = trimWhiteSpace(text);
    if (v.starts_with('v')) v.remove_prefix(1);
    if (v.starts_with('V')) v.remove_prefix(1);
    return std::string(trimWhiteSpace(v));
}

std::int64_t parseSemVerPart(std::string_view piece) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    std::size_t i = 0;
    // Only the leading digits count and reading stops at the first other character, so "3-beta"
    // gives 3 and "beta" gives 0. The check below keeps value * 10 + digit at or under the 64-bit
    // maximum.
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        const int digit = piece[i] - '0';
        // Too large for the type: the piece counts as 0, as an unreadable
        // one does, rather than wrapping round to some other number.
        if (value > (kMax - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

std::array<std::int64_t, 3> splitSemVer(std::string_view text) {
    const std::string normalized = NormalizeVersion(text);
    std::array<std::int64_t, 3> parts{0, 0, 0};
    std::string_view rest = normalized;
    // "1.2" fills major 1 and minor 2 and leaves patch 0. When no dot is left, substr(0, npos)
    // takes the whole rest and the loop stops; anything after a third dot is never read.
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const std::size_t dot = rest.find('.');
        parts[index] = parseSemVerPart(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return parts;
}

int CompareSemVer(std::string_view a, std::string_view b) {
    const auto left = splitSemVer(a);
    const auto right = splitSemVer(b);
    // The first piece that differs decides, so "1.10.0" is newer than "1.9.5" because 10 > 9.
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i] > right[i]) return 1;
        if (left[i] < right[i]) return -1;
    }
    return 0;
}

}  // namespace torvane
