// What resolving {{references}} costs a send, for the callers that resolve
// once per connection (a folder runner, a load engine). Three rows over the
// same realistic request (the header set, nested NLP parameters and a
// payload of a few hundred bytes):
//
//   BM_CopyRequest                the harness alone: copying URL, credentials
//                                 and request, which any send does anyway
//   BM_ResolveWithoutReferences   the resolver over the request as it is
//   BM_ResolveWithReferences      the same request written with eleven
//                                 references: host, credentials, typed
//                                 headers, a JSON parameter and {{$uuid}}
//
// The resolver's own share is the difference to the first row.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "history_fixture.hpp"
#include "services/environments/resolver.hpp"

namespace {

using namespace torvane;

struct Fixture {
    std::string url = "ws://ws-api.example.com/v2.1/nevo/ws";
    SystemConfig credentials{"app-0001", "key-0001", "secret-0001"};
    RequestConfig plain;
    RequestConfig templated;
    std::string templatedUrl = "ws://{{host}}/v2.1/nevo/ws";
    SystemConfig templatedCredentials{"{{appId}}", "{{apiKey}}", "{{apiSecret}}"};
    Environment global{kGlobalEnvironmentId, kGlobalEnvironmentName, {}};
    Environment active{"dev", "开发", {}};

    Fixture() {
        std::mt19937_64 rng(7);
        plain = benchfixture::makeRequest(rng, 1, "app-0001");
        templated = plain;
        auto& h = *templated.headers;
        h["app_id"] = json::Value("{{appId}}");
        h["uid"] = json::Value("{{uid}}");
        h["stmid"] = json::Value("{{$uuid}}");
        h["status"] = json::Value("{{status}}");
        h["scene"] = json::Value("{{scene}}");
        (*templated.parameters)["nlp"].as_object()["profile"] = json::Value("{{profile}}");
        for (auto& [_, item] : *templated.payload) item.text = "{{greeting}} " + item.text;
        auto var = [](const char* name, std::string value, std::string_view kind = kKindText) {
            return Variable{name, std::move(value), true, std::string(kind)};
        };
        global.variables = {var("appId", "app-0001"), var("scene", "halvecNew"),
                            var("profile", R"({"age":30,"tags":["a","b"]})", kKindJson)};
        active.variables = {var("host", "ws-api.example.com"), var("apiKey", "key-0001"),
                            var("apiSecret", "secret-0001", kKindSecret), var("uid", "Dunmere1"),
                            var("status", "3", kKindNumber), var("greeting", "你好")};
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_CopyRequest(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        std::string url = f.url;
        SystemConfig credentials = f.credentials;
        RequestConfig config = f.plain;
        benchmark::DoNotOptimize(url);
        benchmark::DoNotOptimize(credentials);
        benchmark::DoNotOptimize(config);
    }
}
BENCHMARK(BM_CopyRequest);

void BM_ResolveWithoutReferences(benchmark::State& state) {
    const Fixture& f = fixture();
    const Resolver resolver(VariableScope::of(&f.global, &f.active));
    for (auto _ : state) {
        DynamicValues fresh;
        ResolvedRequest r = resolver.request(f.url, f.plain, f.credentials, fresh);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ResolveWithoutReferences);

void BM_ResolveWithReferences(benchmark::State& state) {
    const Fixture& f = fixture();
    const Resolver resolver(VariableScope::of(&f.global, &f.active));
    for (auto _ : state) {
        DynamicValues fresh;
        ResolvedRequest r = resolver.request(f.templatedUrl, f.templated, f.templatedCredentials, fresh);
        if (!r.missing.empty()) state.SkipWithError("a reference did not resolve");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ResolveWithReferences);

}  // namespace

BENCHMARK_MAIN();
