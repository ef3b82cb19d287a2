#include "bridge/method_table.hpp"

#include <exception>
#include <thread>

namespace torvane::bridge {

namespace detail {
std::string argumentCountError(std::size_t got, std::string_view name, std::size_t want) {
    return "error parsing arguments: received " + std::to_string(got) + " arguments to method '" + std::string(name) +
           "', expected " + std::to_string(want);
}
}  // namespace detail

CallResult MethodTable::call(std::string_view name, const json::Array& args) const {
    auto it = methods_.find(std::string(name));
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
    std::thread([&table, name = std::move(name), args = std::move(args), done = std::move(done)] {
        done(table.call(name, args));
    }).detach();
}

}  // namespace torvane::bridge
