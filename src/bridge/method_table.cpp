/*
 * Carries out calls on the table of bound methods. call looks a name up and runs its descriptor's
 * invoke on the calling thread, turning any exception into a failed CallResult; callAsync hands
 * that same call to a WorkerPool job. The detail helpers build the argument failures that the
 * invoke closures made by add return before a method runs.
 */
#include "bridge/method_table.hpp"

#include <exception>
#include <memory>

#include "bridge/worker_pool.hpp"

namespace torvane::bridge {

namespace detail {
// Reports the full arity as expected, even when trailing Omittable parameters make fewer arguments
// enough; e.g. 1 argument to a two-parameter 'Greet' reads "received 1 arguments to method
// 'Greet', expected 2".
std::string argumentCountError(std::size_t got, std::string_view name, std::size_t want) {
    return "error parsing arguments: received " + std::to_string(got) + " arguments to method '" + std::string(name) +
           "', expected " + std::to_string(want);
}
// Stops at the first argument that is too deep and numbers it from 1, so args[0] is reported as
// "argument 1".
std::optional<CallResult> refuseDeepArguments(const json::Array& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (json::nestsDeeperThan(args[i], kMaxArgumentDepth)) {
            return CallResult::failure("error parsing arguments: argument " + std::to_string(i + 1) +
                                       " is nested deeper than " + std::to_string(kMaxArgumentDepth) + " levels");
        }
    }
    return std::nullopt;
}

}  // namespace detail

CallResult MethodTable::call(std::string_view name, const json::Array& args) const {
    auto it = methods_.find(std::string(name));
    // An unknown name fails without touching any method.
    if (it == methods_.end()) return CallResult::failure("method '" + std::string(name) + "' not registered");
    try {
        return it->second.invoke(args);
    } catch (const std::exception& e) {
        return CallResult::failure(e.what());
    } catch (...) {
        return CallResult::failure("method '" + std::string(name) + "' failed");
    }
}

std::vector<std::string> MethodTable::names() const {
    std::vector<std::string> out;
    out.reserve(methods_.size());
    for (const auto& [name, _] : methods_) out.push_back(name);
    return out;
}

void callAsync(const MethodTable& table, std::string name, json::Array args, std::function<void(CallResult)> done) {
    callAsync(callPool(), table, std::move(name), std::move(args), std::move(done));
}

void callAsync(WorkerPool& pool, const MethodTable& table, std::string name, json::Array args,
               std::function<void(CallResult)> done) {
    struct Pending {
        std::string name;
        json::Array args;
        std::function<void(CallResult)> done;
    };
    // The name, arguments and callback live on the heap, shared by the job and the refusal
    // closure, since either of them may be the one that runs; the table is captured by reference
    // and must outlive the call.
    auto call = std::make_shared<Pending>(Pending{std::move(name), std::move(args), std::move(done)});
    pool.submit([&table, call] { call->done(table.call(call->name, call->args)); },
                [call](const Error& why) {
                    call->done(CallResult::failure("method '" + call->name + "' could not run: " + why.text()));
                });
}

}  // namespace torvane::bridge
