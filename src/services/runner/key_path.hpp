// Key paths into JSON replies, in the workbench's syntax: `header.code`,
// `payload.result.text`, `data.items[0].name` or `data.items.0.name`. The
// log's search reads the same paths (frontend keyPath.ts); an expectation
// names the value it checks with one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"

namespace torvane {

// A name steps into an object; a position (written [N]) into a list.
using KeyPathStep = std::variant<std::string, std::size_t>;
using KeyPath = std::vector<KeyPathStep>;

// The steps of `text` (white space around it ignored): a first name of
// letters, digits, "_", "$" and "-" that does not start with a digit, or a
// position; then any number of ".name" (digits allowed) and "[N]". None for
// anything else. Unlike the log's search, which wants two steps so that a
// single word stays a word search, one step is a path here ("code").
std::optional<KeyPath> parseKeyPath(std::string_view text);

// The value `path` names in `root`, or null when there is none. A position
// steps into a list, and so does a name of digits only, as people write
// `items.0` as often as `items[0]`; in an object every step is a key (a
// position by its digits).
const json::Value* readKeyPath(const json::Value& root, const KeyPath& path);

// The path written back in its usual form: `data.items[0].name`.
std::string keyPathText(const KeyPath& path);

}  // namespace torvane
