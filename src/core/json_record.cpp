/*
 * Holds the non-template parts of the record codec: the type-mismatch message that the Codec
 * decoders return, and the two sorted writers used for generic values. writeSorted backs
 * Codec<Value>::encode. writeCanonical gives the output of encode(canonical(v)) by sorting member
 * pointers rather than copying the value.
 */
#include "core/json_record.hpp"

#include <algorithm>

namespace torvane::json {

std::string kindName(const Value& v) {
    switch (v.kind()) {
        case boost::json::kind::null: return "null";
        case boost::json::kind::bool_: return "bool";
        case boost::json::kind::int64:
        case boost::json::kind::uint64:
        case boost::json::kind::double_: return "number";
        case boost::json::kind::string: return "string";
        case boost::json::kind::array: return "array";
        case boost::json::kind::object: return "object";
    }
    return "value";
}

// For 1.5 into the field count of a record named Task with type int, the message reads "json:
// cannot unmarshal number 1.5 into field Task.count of type int". With no record named, it ends
// "into value of type int".
Error typeError(const Value& v, std::string_view typeName, const DecodePlace& place) {
    std::string what = kindName(v);
    if (v.is_number()) what += " " + encode(v);
    std::string msg = "json: cannot unmarshal " + what + " into ";
    if (place.record.empty()) {
        msg += "value of type ";
    } else {
        msg += "field ";
        msg.append(place.record);
        msg += ".";
        msg.append(place.field);
        msg += " of type ";
    }
    msg.append(typeName);
    return Error(msg);
}

namespace {

// Objects with their keys sorted by bytes, the last of duplicate keys kept;
// with NumbersAsDoubles every number is written through a double, which is
// how a value decoded without a target type reads.
template <bool NumbersAsDoubles>
void writeSortedImpl(Writer& w, const Value& v) {
    switch (v.kind()) {
        case boost::json::kind::int64:
            // An int64 of 5 goes out through number(5.0) and still reads "5"; integers beyond 2^53
            // are rounded on the way.
            if constexpr (NumbersAsDoubles)
                w.number(static_cast<double>(v.get_int64()));
            else
                w.value(v);
            return;
        case boost::json::kind::uint64:
            if constexpr (NumbersAsDoubles)
                w.number(static_cast<double>(v.get_uint64()));
            else
                w.value(v);
            return;
        case boost::json::kind::array:
            w.beginArray();
            for (const auto& item : v.get_array()) writeSortedImpl<NumbersAsDoubles>(w, item);
            w.endArray();
            return;
        case boost::json::kind::object: break;
        // Strings, bools, null and doubles are written as they are.
        default: w.value(v); return;
    }
    const auto& obj = v.get_object();
    std::vector<const boost::json::key_value_pair*> members;
    members.reserve(obj.size());
    for (const auto& m : obj) members.push_back(&m);
    auto keyOf = [](const boost::json::key_value_pair* m) {
        return std::string_view(m->key().data(), m->key().size());
    };
    // Stable, so that of duplicate keys the last one is the one kept below.
    std::stable_sort(members.begin(), members.end(), [&](auto* a, auto* b) { return keyOf(a) < keyOf(b); });
    w.beginObject();
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Every duplicate except the last is skipped: {"b":1,"a":2,"b":3} is written as
        // {"a":2,"b":3}.
        if (i + 1 < members.size() && keyOf(members[i]) == keyOf(members[i + 1])) continue;
        w.key(keyOf(members[i]));
        writeSortedImpl<NumbersAsDoubles>(w, members[i]->value());
    }
    w.endObject();
}

}  // namespace

void writeSorted(Writer& w, const Value& v) { writeSortedImpl<false>(w, v); }

void writeCanonical(Writer& w, const Value& v) { writeSortedImpl<true>(w, v); }

}  // namespace torvane::json
