/*
 * Reads an environment variable, giving the fallback when it is unset or empty alike.
 */
#include "core/environment.hpp"

#include <cstdlib>

namespace torvane {

std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

}  // namespace torvane
