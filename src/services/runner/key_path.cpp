/*
 * Parses the workbench's key path text into steps, reads the value a path names inside a JSON
 * value, and writes a path back as text. parseKeyPath builds names and positions with indexAt and
 * nameLength; readKeyPath walks those steps through lists and objects; keyPathText writes steps
 * back in the bracket-and-dot form.
 */
#include "services/runner/key_path.hpp"

#include <limits>

#include "core/text.hpp"

namespace torvane {

namespace {

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '-';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits as a position; one too large for any list reads as the largest
// position, which no list has.
std::size_t positionOf(std::string_view digits) {
    std::size_t n = 0;
    for (char c : digits) {
        std::size_t d = static_cast<std::size_t>(c - '0');
        // Checking before multiplying keeps n * 10 + d within size_t; on 64 bits twenty-one nines
        // saturate to the maximum, which is beyond the size of any list readKeyPath can meet.
        if (n > (std::numeric_limits<std::size_t>::max() - d) / 10) return std::numeric_limits<std::size_t>::max();
        n = n * 10 + d;
    }
    return n;
}

// "[N]" at the start of `rest`: its length, and the position.
std::optional<std::pair<std::size_t, std::size_t>> indexAt(std::string_view rest) {
    // At least three bytes are needed for "[", a digit and "]", so "[]" and "[x]" are not
    // positions; "[12]" gives length 4 and position 12.
    if (rest.size() < 3 || rest[0] != '[') return std::nullopt;
    std::size_t i = 1;
    while (i < rest.size() && isDigit(rest[i])) ++i;
    if (i == 1 || i >= rest.size() || rest[i] != ']') return std::nullopt;
    return std::make_pair(i + 1, positionOf(rest.substr(1, i - 1)));
}

std::size_t nameLength(std::string_view rest) {
    std::size_t i = 0;
    while (i < rest.size() && isNameChar(rest[i])) ++i;
    return i;
}

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!isDigit(c)) return false;
    }
    return true;
}

}  // namespace

std::optional<KeyPath> parseKeyPath(std::string_view text) {
    std::string_view rest = trimWhiteSpace(text);
    KeyPath path;
    if (auto index = indexAt(rest)) {
        path.emplace_back(index->second);
        rest.remove_prefix(index->first);
    } else {
        std::size_t n = nameLength(rest);
        // The first name may not start with a digit or "-", though a name after a dot may:
        // "items.0" parses while "0.items" does not.
        if (n == 0 || isDigit(rest[0]) || rest[0] == '-') return std::nullopt;
        path.emplace_back(std::string(rest.substr(0, n)));
        rest.remove_prefix(n);
    }
    while (!rest.empty()) {
        if (auto index = indexAt(rest)) {
            path.emplace_back(index->second);
            rest.remove_prefix(index->first);
            continue;
        }
        // After the first step only "[N]" or a dot and a name may follow, so "a..b" and "a b"
        // yield none.
        if (rest[0] != '.') return std::nullopt;
        std::size_t n = nameLength(rest.substr(1));
        if (n == 0) return std::nullopt;
        path.emplace_back(std::string(rest.substr(1, n)));
        rest.remove_prefix(1 + n);
    }
    return path;
}

const json::Value* readKeyPath(const json::Value& root, const KeyPath& path) {
    const json::Value* value = &root;
    for (const auto& step : path) {
        if (value->is_array()) {
            const auto& list = value->get_array();
            std::size_t position = 0;
            if (const auto* index = std::get_if<std::size_t>(&step)) {
                position = *index;
            } else if (const auto& name = std::get<std::string>(step); allDigits(name)) {
                position = positionOf(name);
            } else {
                return nullptr;
            }
            if (position >= list.size()) return nullptr;
            value = &list[position];
        } else if (value->is_object()) {
            // In an object a position step is looked up by its decimal text, so [0] finds the key
            // "0".
            std::string key = std::holds_alternative<std::size_t>(step) ? std::to_string(std::get<std::size_t>(step))
                                                                        : std::get<std::string>(step);
            const auto& object = value->get_object();
            // The last of duplicate keys counts, as it does once the reply
            // is decoded anywhere else.
            const json::Value* found = nullptr;
            for (const auto& member : object) {
                if (member.key() == key) found = &member.value();
            }
            if (!found) return nullptr;
            value = found;
        } else {
            return nullptr;
        }
    }
    return value;
}

std::string keyPathText(const KeyPath& path) {
    std::string text;
    for (const auto& step : path) {
        // Positions are written in brackets and names after a dot, except a name that starts the
        // text: the steps data, items, 0, name give data.items[0].name.
        if (const auto* index = std::get_if<std::size_t>(&step)) {
            text += "[" + std::to_string(*index) + "]";
        } else {
            if (!text.empty()) text += ".";
            text += std::get<std::string>(step);
        }
    }
    return text;
}

}  // namespace torvane
