// The bound methods: a table of descriptors, each with its name, its number
// of parameters and a handler that decodes the positional JSON arguments into
// the parameter types, runs the method and encodes what it returns.
//
//   table.add("Greet", [&](std::string name) { return app.Greet(name); });
//
// A handler may return a value, a Result<T>, a Status (error only) or
// nothing. Decoding failures never run the method.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_record.hpp"
#include "core/result.hpp"

namespace torvane::bridge {

// What a call answers: the result as JSON ("null" for methods that return
// only an error or nothing), or the error's text with, optionally, details
// for the page (an encoded JSON object; empty when there are none).
struct CallResult {
    bool ok = true;
    std::string json = "null";
    std::string error;
    std::string details;

    static CallResult success(std::string json) { return {true, std::move(json), {}, {}}; }
    static CallResult failure(std::string text, std::string details = {}) {
        return {false, "null", std::move(text), std::move(details)};
    }
    static CallResult failure(const Error& error) { return failure(error.text(), error.details()); }
};

// How deeply arrays and objects may nest in one argument. Requests, records
// and graphs stay far below it; anything deeper would only be stored to be
// unreadable later, or cost stack in every step that walks it.
inline constexpr std::size_t kMaxArgumentDepth = 64;

// A trailing parameter that callers may leave out, for a method that gained
// it after the page and other callers were written: an absent argument leaves
// `value` as it was made (empty), just as null does.
template <class T>
struct Omittable {
    T value{};
};

struct MethodDescriptor {
    std::string name;
    std::size_t arity = 0;
    std::function<CallResult(const json::Array& args)> invoke;
};

namespace detail {

template <class T>
struct CallableTraits : CallableTraits<decltype(&T::operator())> {};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...) const> {
    using Return = R;
    using Args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct CallableTraits<R (C::*)(A...)> {
    using Return = R;
    using Args = std::tuple<std::decay_t<A>...>;
};

template <class T>
struct IsOmittable : std::false_type {};
template <class T>
struct IsOmittable<Omittable<T>> : std::true_type {};

// How many of the last parameters of Args may be left out.
template <class Args, std::size_t N = std::tuple_size_v<Args>>
constexpr std::size_t omittableTail() {
    if constexpr (N == 0) {
        return 0;
    } else if constexpr (IsOmittable<std::tuple_element_t<N - 1, Args>>::value) {
        return 1 + omittableTail<Args, N - 1>();
    } else {
        return 0;
    }
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class R>
CallResult encodeReturn(R&& r) {
    using T = std::decay_t<R>;
    if constexpr (std::is_same_v<T, Status>) {
        return r.ok() ? CallResult::success("null") : CallResult::failure(r.error());
    } else if constexpr (IsResult<T>::value) {
        if (!r.ok()) return CallResult::failure(r.error());
        return CallResult::success(json::toJson(r.value()));
    } else {
        return CallResult::success(json::toJson(r));
    }
}

std::string argumentCountError(std::size_t got, std::string_view name, std::size_t want);
// The failure of an argument nested deeper than kMaxArgumentDepth, or none.
std::optional<CallResult> refuseDeepArguments(const json::Array& args);

}  // namespace detail

class MethodTable {
public:
    template <class Fn>
    void add(std::string name, Fn fn) {
        using Traits = detail::CallableTraits<Fn>;
        using Args = typename Traits::Args;
        constexpr std::size_t arity = std::tuple_size_v<Args>;
        constexpr std::size_t required = arity - detail::omittableTail<Args>();
        MethodDescriptor d;
        d.name = name;
        d.arity = arity;
        d.invoke = [fn = std::move(fn), name](const json::Array& args) mutable -> CallResult {
            if (args.size() < required || args.size() > arity) {
                return CallResult::failure(detail::argumentCountError(args.size(), name, arity));
            }
            if (auto refused = detail::refuseDeepArguments(args)) return std::move(*refused);
            Args decoded{};
            Status st;
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                (void)(((I >= args.size() || (st = json::fromValue(args[I], std::get<I>(decoded)), st.ok()))) && ...);
            }
            (std::make_index_sequence<arity>{});
            if (!st) return CallResult::failure("error parsing arguments: " + st.error().text());
            if constexpr (std::is_void_v<typename Traits::Return>) {
                std::apply(fn, std::move(decoded));
                return CallResult::success("null");
            } else {
                return detail::encodeReturn(std::apply(fn, std::move(decoded)));
            }
        };
        // A second binding of a name would silently replace the first, and
        // the page would reach the wrong code: keep the first and remember
        // the mistake for status().
        if (!methods_.emplace(d.name, std::move(d)).second && problem_.empty()) {
            problem_ = "method '" + name + "' is bound twice";
        }
    }

    // Whether every registration was accepted; the first refused one
    // otherwise.
    Status status() const {
        if (problem_.empty()) return {};
        return Error(problem_);
    }

    // Runs a method on the calling thread. Never throws: an exception from a
    // method becomes its error text.
    CallResult call(std::string_view name, const json::Array& args) const;

    bool has(std::string_view name) const { return methods_.count(std::string(name)) > 0; }
    std::vector<std::string> names() const;

private:
    std::map<std::string, MethodDescriptor> methods_;
    std::string problem_;
};

class WorkerPool;

// Runs a call on a worker of the pool (the process-wide one by default), so
// that calls overlap and a slow one (a download, a replay query, a dialog)
// never holds up the others. `done` is called exactly once: on the worker
// with the call's result, or on the calling thread with an error when no
// worker could be started for it.
void callAsync(const MethodTable& table, std::string name, json::Array args, std::function<void(CallResult)> done);
void callAsync(WorkerPool& pool, const MethodTable& table, std::string name, json::Array args,
               std::function<void(CallResult)> done);

}  // namespace torvane::bridge

namespace torvane::json {

template <class T>
struct Codec<bridge::Omittable<T>> {
    static constexpr std::string_view typeName() { return Codec<T>::typeName(); }
    static Status decode(const Value& v, bridge::Omittable<T>& out, const DecodePlace& place) {
        return Codec<T>::decode(v, out.value, place);
    }
};

}  // namespace torvane::json
