/*
 * Splits a text into plain and reference pieces in one left-to-right scan. Each "{{" found is
 * tried as a reference up to the next "}}", and plain runs are joined as they are added.
 */
#include "services/environments/reference_syntax.hpp"

namespace torvane {

namespace {

// The check is per byte, so every byte of a multi-byte UTF-8 character is at least 0x80 and
// passes.
bool isNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c >= 0x80;
}

bool isNameBody(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (!isNameByte(c)) return false;
    }
    return true;
}

// A reference name: a name, or "$" and a name.
bool isReferenceName(std::string_view s) {
    // Only one "$" is removed. "$$a" fails because "$" is not a name byte, and "$" alone leaves an
    // empty name, which fails.
    if (!s.empty() && s.front() == '$') s.remove_prefix(1);
    return isNameBody(s);
}

// Only spaces and tabs are trimmed, so a newline inside the braces makes the braces plain text.
std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

void appendPlain(std::vector<TemplatePiece>& pieces, std::string_view text) {
    if (text.empty()) return;
    // Joining keeps plain runs in one piece, so an escaped brace merges with the text around it.
    if (!pieces.empty() && !pieces.back().isReference) {
        pieces.back().text.append(text);
    } else {
        pieces.push_back({false, std::string(text)});
    }
}

}  // namespace

bool isVariableName(std::string_view name) { return isNameBody(name); }

std::vector<TemplatePiece> parseTemplate(std::string_view text) {
    std::vector<TemplatePiece> pieces;
    std::size_t plainFrom = 0;
    std::size_t i = 0;
    auto flushPlain = [&](std::size_t upTo) { appendPlain(pieces, text.substr(plainFrom, upTo - plainFrom)); };
    while (i < text.size()) {
        // The backslash is dropped: "a\{{b" gives the single plain piece "a{{b".
        if (text[i] == '\\' && text.compare(i + 1, 2, "{{") == 0) {
            flushPlain(i);
            appendPlain(pieces, "{{");
            i += 3;
            plainFrom = i;
            continue;
        }
        if (text.compare(i, 2, "{{") == 0) {
            std::size_t close = text.find("}}", i + 2);
            // With no "}}" after this point, no later "{{" can close either, so the rest is
            // flushed as plain after the loop.
            if (close == std::string_view::npos) break;  // the rest is plain
            // The first "}}" ends the candidate, so "{{a}}}" gives reference "a" followed by a
            // plain "}".
            std::string_view name = trimSpaces(text.substr(i + 2, close - i - 2));
            if (isReferenceName(name)) {
                flushPlain(i);
                pieces.push_back({true, std::string(name)});
                i = close + 2;
                plainFrom = i;
                continue;
            }
            // Not a reference: this brace is text, and the next one may
            // still open one ({{{name}}}).
        }
        // Moving on by one byte lets "{{{name}}}" retry at the second brace. "{name" fails, and
        // then "{{name}}" matches, giving "{", the reference and "}".
        ++i;
    }
    flushPlain(text.size());
    return pieces;
}

}  // namespace torvane
