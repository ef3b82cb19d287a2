// Environment variables set (or unset) for one scope and restored after it.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Copying is deleted, so each saved value is restored exactly once, when the object leaves scope.
class ScopedEnv {
public:
    // A value of nullopt unsets the variable.
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
        for (const auto& [name, value] : vars) {
            // Read before the change; a null result is saved as nullopt, meaning the variable was
            // unset and will be unset again.
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // Reverse order matters when a name repeats: for {{"A","x"},{"A","y"}} the second save
        // holds "x", so walking back restores "x" first and the original value last.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testsupport
