// Records describe their JSON fields once, and both directions are derived
// from that description:
//
//   struct PathOption { std::string label; std::string value; };
//   inline auto describe(PathOption*) {
//       return json::record<PathOption>("PathOption",
//           json::field("label", &PathOption::label),
//           json::field("value", &PathOption::value, json::omitEmpty));
//   }
//
// Encoding writes the fields in declared order and leaves out an omitEmpty
// field when it is empty, zero, false or absent. Decoding takes an object by
// its keys (exact match first, then ASCII case-insensitive), ignores unknown
// keys and leaves missing fields as they were. std::optional<T> is the
// "absent" form: an absent list or map is written as null, an empty one as
// [] or {}. Generic values (json::Value) are decoded with numbers as doubles
// and written with sorted keys.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace torvane::json {

inline constexpr bool omitEmpty = true;

template <class C, class T>
struct Field {
    std::string_view name;
    T C::*member;
    bool omitEmpty;
};

template <class C, class T>
constexpr Field<C, T> field(std::string_view name, T C::*member, bool omit = false) {
    return {name, member, omit};
}

template <class C, class... F>
struct RecordDescription {
    std::string_view name;
    std::tuple<F...> fields;
};

template <class C, class... F>
constexpr RecordDescription<C, F...> record(std::string_view name, F... fields) {
    return {name, std::tuple<F...>(fields...)};
}

// A record is any type with a describe(T*) function found by lookup.
template <class T>
concept Described = requires {
    describe(static_cast<T*>(nullptr));
};

template <class T, class Enable = void>
struct Codec;

// Where a decoding error happened, for its message: "Record.field" or empty
// for a top-level value.
struct DecodePlace {
    std::string_view record;
    std::string_view field;
};

std::string kindName(const Value& v);
Error typeError(const Value& v, std::string_view typeName, const DecodePlace& place);

// ---- scalars ----

template <>
struct Codec<std::string> {
    static constexpr std::string_view typeName() { return "string"; }
    static void encode(Writer& w, const std::string& s) { w.string(s); }
    static bool isEmpty(const std::string& s) { return s.empty(); }
    static Status decode(const Value& v, std::string& out, const DecodePlace& place) {
        if (v.is_null()) return {};
        if (!v.is_string()) return typeError(v, typeName(), place);
        out.assign(v.get_string().data(), v.get_string().size());
        return {};
    }
};

template <>
struct Codec<bool> {
    static constexpr std::string_view typeName() { return "bool"; }
    static void encode(Writer& w, bool b) { w.boolean(b); }
    static bool isEmpty(bool b) { return !b; }
    static Status decode(const Value& v, bool& out, const DecodePlace& place) {
        if (v.is_null()) return {};
        if (!v.is_bool()) return typeError(v, typeName(), place);
        out = v.get_bool();
        return {};
    }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static constexpr std::string_view typeName() { return std::is_signed_v<T> ? "int" : "uint"; }
    static void encode(Writer& w, T i) {
        if constexpr (std::is_signed_v<T>) {
            w.integer(static_cast<std::int64_t>(i));
        } else {
            w.unsignedInteger(static_cast<std::uint64_t>(i));
        }
    }
    static bool isEmpty(T i) { return i == 0; }
    static Status decode(const Value& v, T& out, const DecodePlace& place) {
        if (v.is_null()) return {};
        // A whole number only: 1.5 or 2.0 do not fit an integer field.
        if (v.is_int64()) {
            auto i = v.get_int64();
            if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                (i > 0 && static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
                return typeError(v, typeName(), place);
            }
            out = static_cast<T>(i);
            return {};
        }
        if (v.is_uint64()) {
            auto u = v.get_uint64();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return typeError(v, typeName(), place);
            out = static_cast<T>(u);
            return {};
        }
        return typeError(v, typeName(), place);
    }
};

template <>
struct Codec<double> {
    static constexpr std::string_view typeName() { return "number"; }
    static void encode(Writer& w, double d) { w.number(d); }
    static bool isEmpty(double d) { return d == 0; }
    static Status decode(const Value& v, double& out, const DecodePlace& place) {
        if (v.is_null()) return {};
        if (v.is_double())
            out = v.get_double();
        else if (v.is_int64())
            out = static_cast<double>(v.get_int64());
        else if (v.is_uint64())
            out = static_cast<double>(v.get_uint64());
        else
            return typeError(v, typeName(), place);
        return {};
    }
};

// Writes a value with object keys sorted by bytes (the last of duplicates
// kept), numbers as they are.
void writeSorted(Writer& w, const Value& v);

// Writes a parsed value as it reads once decoded without a target type, that
// is encode(canonical(v)), without building the copy: numbers through
// doubles, keys sorted. For large frames the copy would dominate.
void writeCanonical(Writer& w, const Value& v);

// A generic value: any JSON. Stored in its canonical shape.

template <>
struct Codec<Value> {
    static constexpr std::string_view typeName() { return "value"; }
    static void encode(Writer& w, const Value& v) { writeSorted(w, v); }
    static bool isEmpty(const Value& v) { return v.is_null(); }
    static Status decode(const Value& v, Value& out, const DecodePlace&) {
        out = canonical(v);
        return {};
    }
};

// A value that is already encoded, compact, and is written as it is: answers
// put together from stored documents need not decode and encode them again.
// Decoding takes any value and keeps its compact encoding.
struct Encoded {
    std::string text = "null";
};

template <>
struct Codec<Encoded> {
    static constexpr std::string_view typeName() { return "value"; }
    static void encode(Writer& w, const Encoded& e) { w.raw(e.text); }
    static bool isEmpty(const Encoded& e) { return e.text.empty() || e.text == "null"; }
    static Status decode(const Value& v, Encoded& out, const DecodePlace&) {
        out.text = json::encode(v);
        return {};
    }
};

// ---- containers ----

template <class T>
struct Codec<std::vector<T>> {
    static constexpr std::string_view typeName() { return "list"; }
    static void encode(Writer& w, const std::vector<T>& list) {
        w.beginArray();
        for (const auto& item : list) Codec<T>::encode(w, item);
        w.endArray();
    }
    static bool isEmpty(const std::vector<T>& list) { return list.empty(); }
    static Status decode(const Value& v, std::vector<T>& out, const DecodePlace& place) {
        if (v.is_null()) {
            out.clear();
            return {};
        }
        if (!v.is_array()) return typeError(v, typeName(), place);
        const auto& arr = v.get_array();
        out.clear();
        out.resize(arr.size());
        for (std::size_t i = 0; i < arr.size(); ++i) {
            if (auto st = Codec<T>::decode(arr[i], out[i], place); !st) return st;
        }
        return {};
    }
};

template <class T>
struct Codec<std::map<std::string, T>> {
    static constexpr std::string_view typeName() { return "map"; }
    static void encode(Writer& w, const std::map<std::string, T>& map) {
        w.beginObject();
        for (const auto& [k, val] : map) {  // std::map iterates in byte order
            w.key(k);
            Codec<T>::encode(w, val);
        }
        w.endObject();
    }
    static bool isEmpty(const std::map<std::string, T>& map) { return map.empty(); }
    static Status decode(const Value& v, std::map<std::string, T>& out, const DecodePlace& place) {
        if (v.is_null()) {
            out.clear();
            return {};
        }
        if (!v.is_object()) return typeError(v, typeName(), place);
        for (const auto& m : v.get_object()) {
            T item{};
            if (auto st = Codec<T>::decode(m.value(), item, place); !st) return st;
            out[std::string(m.key().data(), m.key().size())] = std::move(item);
        }
        return {};
    }
};

// Absent (null) versus present. Present-but-empty lists and maps still count
// as empty for omitEmpty.
template <class T>
struct Codec<std::optional<T>> {
    static constexpr std::string_view typeName() { return Codec<T>::typeName(); }
    static void encode(Writer& w, const std::optional<T>& o) {
        if (o)
            Codec<T>::encode(w, *o);
        else
            w.null();
    }
    static bool isEmpty(const std::optional<T>& o) {
        if (!o) return true;
        if constexpr (requires { o->empty(); } && !std::is_same_v<T, std::string>) return o->empty();
        return false;
    }
    static Status decode(const Value& v, std::optional<T>& out, const DecodePlace& place) {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        if (!out) out.emplace();
        return Codec<T>::decode(v, *out, place);
    }
};

// ---- records ----

template <Described T>
struct Codec<T> {
    static constexpr std::string_view typeName() { return describe(static_cast<T*>(nullptr)).name; }

    static void encode(Writer& w, const T& rec) {
        const auto desc = describe(static_cast<T*>(nullptr));
        w.beginObject();
        std::apply(
            [&](const auto&... f) {
                (
                    [&] {
                        const auto& val = rec.*(f.member);
                        using V = std::remove_cvref_t<decltype(val)>;
                        if (f.omitEmpty && Codec<V>::isEmpty(val)) return;
                        w.key(f.name);
                        Codec<V>::encode(w, val);
                    }(),
                    ...);
            },
            desc.fields);
        w.endObject();
    }

    static bool isEmpty(const T&) { return false; }  // a record is never "empty"

    static Status decode(const Value& v, T& out, const DecodePlace& place) {
        if (v.is_null()) return {};
        if (!v.is_object()) return typeError(v, typeName(), place);
        const auto desc = describe(static_cast<T*>(nullptr));
        for (const auto& m : v.get_object()) {
            std::string_view key(m.key().data(), m.key().size());
            Status st;
            bool matched = false;
            auto tryField = [&](const auto& f, bool fold) {
                if (matched) return;
                if (fold ? !equalsIgnoringAsciiCase(f.name, key) : f.name != key) return;
                matched = true;
                using V = std::remove_cvref_t<decltype(out.*(f.member))>;
                st = Codec<V>::decode(m.value(), out.*(f.member), DecodePlace{desc.name, f.name});
            };
            std::apply([&](const auto&... f) { (tryField(f, false), ...); }, desc.fields);
            std::apply([&](const auto&... f) { (tryField(f, true), ...); }, desc.fields);
            if (!st) return st;
        }
        return {};
    }
};

// ---- entry points ----

template <class T>
void write(Writer& w, const T& v) {
    Codec<T>::encode(w, v);
}

// Compact JSON for the bridge and frames; indent=true for files.
template <class T>
std::string toJson(const T& v, bool indent = false) {
    Writer w(indent);
    Codec<T>::encode(w, v);
    return w.take();
}

template <class T>
Status fromValue(const Value& v, T& out) {
    return Codec<T>::decode(v, out, DecodePlace{});
}

template <class T>
Status fromJson(std::string_view text, T& out) {
    auto parsed = parse(text);
    if (!parsed) return parsed.error();
    return fromValue(*parsed, out);
}

}  // namespace torvane::json
