// Small text helpers. Trimming is for texts typed, pasted or logged by
// people (a sid from a chat, a file name from a dialog, an error page):
// besides ASCII white space it removes the Unicode spaces such texts carry,
// the ideographic space of Chinese input methods and the no-break space of
// web pages among them.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// `s` without the white space at both ends (ASCII and Unicode White_Space
// characters in UTF-8).
std::string_view trimWhiteSpace(std::string_view s);

// The length of the well-formed multi-byte UTF-8 sequence that starts at
// s[i], or 0 when the bytes there are not one (an ASCII byte included):
// overlong forms, surrogate halves and code points past U+10FFFF are not.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);

// Equal when ASCII letters are compared without case.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// `name` when no name in `taken` equals it, otherwise the first of
// "name (2)", "name (3)"... that is free, so that something added under a
// name already in use never replaces what has it.
std::string freeName(std::string_view name, const std::vector<std::string>& taken);

// "30s" for whole seconds, "1500ms" otherwise: how a limit reads in the
// error that names it.
std::string durationText(std::chrono::milliseconds d);

}  // namespace torvane
