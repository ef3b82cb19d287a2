// How a text refers to variables. {{name}} is a reference; spaces inside the
// braces are allowed ({{ name }}). A name is made of ASCII letters, digits,
// "_", "-", "." and any non-ASCII character, so Chinese names work; a leading
// "$" names a dynamic value ({{$uuid}}). \{{ stands for a literal {{. Braces
// around anything else ({{"a":1}}, {{}}) are plain text, so JSON inside a
// payload text is never taken for a reference.
//
// The page marks references with the same rules (frontend/src/lib/references.ts).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvane {

// One piece of a text: plain text, or a reference by its name (with the
// "$" of a dynamic name).
struct TemplatePiece {
    bool isReference = false;
    std::string text;

    bool operator==(const TemplatePiece&) const = default;
};

// Whether `text` could hold a reference or an escaped brace at all: texts
// without "{{" are used as they are.
inline bool mayHoldReferences(std::string_view text) { return text.find("{{") != std::string_view::npos; }

// The pieces of `text` in order; neighbouring plain pieces are joined, so a
// text without references is one plain piece (none when it is empty).
std::vector<TemplatePiece> parseTemplate(std::string_view text);

// Whether `name` may name a stored variable: the name rule above, without a
// leading "$", which is kept for dynamic values.
bool isVariableName(std::string_view name);

// Whether a reference name is a dynamic one ("$uuid").
inline bool isDynamicReference(std::string_view name) { return !name.empty() && name.front() == '$'; }

}  // namespace torvane
