// The one JSON reader and writer of the program. Files, bridge replies, events
// and WebSocket frames all go through Writer so that they share one set of
// rules: members in the order they are written (records in declared order,
// maps and generic values with sorted keys), \u003c \u003e \u0026 escapes,
// invalid UTF-8 replaced by U+FFFD, the shortest round-trip number forms and
// two-space indentation for files.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace torvane::json {

using Value = boost::json::value;
using Object = boost::json::object;
using Array = boost::json::array;

// The deepest nesting of arrays and objects that parse() accepts: [] is one
// level, [[]] two. Whatever is written to be read back (the store's
// documents) must stay within it.
inline constexpr std::size_t kMaxDepth = 10000;

// Parses one JSON text into a DOM whose objects keep their members in the
// order of the text. Invalid UTF-8 inside strings is accepted (and replaced
// when written again), and so is a lone UTF-16 surrogate escape, which reads
// as U+FFFD; trailing non-space text is an error. When `failedAt` is given,
// a failure stores there the byte offset where the text stopped making sense
// (its size when it ended too soon).
Result<Value> parse(std::string_view text, std::size_t* failedAt = nullptr);

// The line (counted from 1) that holds the byte at `offset`.
std::size_t lineAt(std::string_view text, std::size_t offset);

// Whether arrays and objects nest in `v` more than `limit` levels deep. Stops
// looking one level past the limit, so a deep value costs no more than a
// shallow one.
bool nestsDeeperThan(const Value& v, std::size_t limit);

// How deeply arrays and objects nest in an encoded JSON text, counted in one
// pass over the bytes without building the value (brackets inside strings do
// not count).
std::size_t nestingDepth(std::string_view text);

// The shape of a value decoded without a target type: every number becomes a
// double and every object has its keys sorted by bytes (the last of duplicate
// keys wins).
Value canonical(const Value& v);

// The JSON form of a double: shortest round-trip digits, plain notation from
// 1e-6 up to (not including) 1e21, otherwise exponent form without leading
// zeros in the exponent ("1e-7", "1e+21").
std::string formatNumber(double d);

// The default text form of a double: shortest digits, exponent form below
// 1e-4 and from 1e+06 up, with a signed two-digit exponent ("1e+06").
std::string textOfNumber(double d);

// The text of a value as rule conditions compare it: a string itself, true or
// false, a number by textOfNumber, null as "<nil>", a list as "[a b]" and an
// object as "map[k:v]".
std::string textOf(const Value& v);

// Appends the JSON string literal for `s` to `out`.
void appendQuoted(std::string& out, std::string_view s);

class Writer {
public:
    explicit Writer(bool indent = false) : indent_(indent) {}

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    void key(std::string_view k);

    void string(std::string_view s);
    void number(double d);
    void integer(std::int64_t i);
    void unsignedInteger(std::uint64_t u);
    void boolean(bool b);
    void null();

    // Writes a DOM value with its object members in their stored order.
    void value(const Value& v);

    // Writes a value that a Writer of the same kind already encoded: compact
    // text into a compact writer, text indented from depth 0 into an
    // indenting one, whose lines are then indented to where the value
    // stands. Stored documents are put together from their parts this way
    // without decoding them again.
    void raw(std::string_view encoded);

    const std::string& str() const { return out_; }
    std::string take() { return std::move(out_); }
    void reserve(std::size_t n) { out_.reserve(n); }

private:
    void beforeValue();
    void open(char c);
    void close(char c);
    void newline(std::size_t depth);

    std::string out_;
    bool indent_;
    bool afterKey_ = false;
    // One entry per open container: how many members it has so far.
    std::vector<std::size_t> counts_;
};

// The compact form of a text encoded with indentation: the layout spaces and
// line feeds between tokens go, strings stay exactly as they are.
std::string compactEncoded(std::string_view indented);

// Compact (or, for files, two-space indented) encoding of a DOM value in its
// stored member order. Call canonical() first for a generic value.
std::string encode(const Value& v, bool indent = false);

}  // namespace torvane::json
