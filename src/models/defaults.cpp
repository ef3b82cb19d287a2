#include "models/defaults.hpp"

#include <string>

#include "build_settings.hpp"

namespace torvane {

RequestConfig defaultRequestConfig() {
    RequestConfig config;
    // "app_id" stays empty: the page fills it from the chosen credentials.
    // "status" is a number, not text, because the service reads it as one.
    config.headers = JsonMap{
        {"app_id", json::Value("")},
        {"uid", json::Value("Dunmere")},
        {"schema_name", json::Value("1,11-gray-new")},
        {"stmid", json::Value("Dunmere00001")},
        {"status", json::Value(3.0)},
        {"test", json::Value("Dunmere_test")},
        {"scene", json::Value("halvecNew")},
    };
    json::Object nlp;
    nlp["new_session"] = true;
    config.parameters = JsonMap{{"nlp", json::Value(std::move(nlp))}};
    config.payload = std::map<std::string, PayloadItem>{
        {"text", PayloadItem{.compress = "raw", .format = "plain", .text = "", .encoding = "utf8", .status = 3}},
    };
    return config;
}

std::vector<PathOption> defaultPathOptions() {
    auto endpoint = [](const char* host) { return std::string("ws://") + host + kDefaultEndpointPath; };
    return {
        {"Prod", endpoint(build::kHostProduction)},
        {"Gray", endpoint(build::kHostTest)},
        {"AutoTest", endpoint(build::kHostDevelopment)},
    };
}

}  // namespace torvane
