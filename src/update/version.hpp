// The build's version texts and the comparison of release versions. Release
// tags and manifests are written by people, so versions are compared
// leniently: a leading "v" is dropped and only the leading digits of the
// first three dotted pieces count ("1.2.3-beta" equals "1.2.3").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvane {

// "linux-amd64": the operating system and processor of this build, the key
// of this build's entry in a release manifest.
std::string platformKey();

// "TorvaneTool v2.2.12 (linux-amd64)".
std::string GetFullVersion();

// White space trimmed, one leading "v" removed, then one leading "V", then
// white space trimmed again: "vV1.2.0" gives "1.2.0", "Vv1.2.0" gives
// "v1.2.0".
std::string NormalizeVersion(std::string_view text);

// The digits at the start of `piece` as a number; 0 when there are none or
// when they do not fit a signed 64-bit integer.
std::int64_t parseSemVerPart(std::string_view piece);

// Major, minor and patch of the normalised text; missing pieces count 0 and
// pieces after the third are ignored.
std::array<std::int64_t, 3> splitSemVer(std::string_view text);

// 1 when `a` is newer than `b`, -1 when older, 0 when their major, minor and
// patch numbers are equal.
int CompareSemVer(std::string_view a, std::string_view b);

}  // namespace torvane
