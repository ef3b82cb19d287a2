// Evaluations per second of the built-in PK decision flow on one thread,
// over a spread of form inputs: the defaults, every option of every select
// and both states of every checkbox, each set on top of the defaults, plus
// combinations that reach the deep car-expert and retrieval paths.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "graph/service.hpp"

namespace {

using torvane::graph::EvalInput;
namespace json = torvane::json;

EvalInput parseInput(const std::string& text) {
    EvalInput in;
    auto parsed = json::parse(text);
    if (parsed.ok()) (void)json::fromValue(*parsed, in);
    return in;
}

std::vector<EvalInput> formInputs(const torvane::graph::Service& service) {
    auto def = service.GetDecisionGraphDefinition("pk");
    EvalInput defaults;
    for (const auto& section : def->formSchema.sections) {
        for (const auto& item : section.items) defaults[item.field] = item.defaultValue;
    }
    std::vector<EvalInput> inputs{defaults};
    for (const auto& section : def->formSchema.sections) {
        for (const auto& item : section.items) {
            std::vector<json::Value> values;
            if (item.type == "checkbox") {
                values = {json::Value(true), json::Value(false)};
            } else {
                for (const auto& option : item.options) values.emplace_back(option.value.c_str());
            }
            for (const auto& v : values) {
                EvalInput in = defaults;
                in[item.field] = v;
                inputs.push_back(in);
                // The same choice with the semantic result that walks the
                // longest path, so the deep decisions see every value too.
                in["semantic"] = json::Value("rc4");
                inputs.push_back(std::move(in));
            }
        }
    }
    for (const char* extra : {
             R"({"semantic":"carMaster","innerDomain":"carMaster_strong","carMasterToChat":"chat"})",
             R"({"semantic":"carMaster","judgeDomain":"carMaster_weak","innerDomain":"carMaster_strong"})",
             R"({"semantic":"carMaster","judgeDomain":"carMaster_accident","innerDomain":"carMaster_accident",)"
             R"("carMasterToChat":"chat_agent"})",
             R"({"semantic":"rc4","scene":"travel","travelSwitch":true})",
             R"({"semantic":"nonDirect","innerDomain":"aiGuide","aiGuideSwitch":true})",
             R"({"semantic":"rc4","retrievalKnowledge":"k2"})",
         }) {
        EvalInput in = defaults;
        for (auto& [field, v] : parseInput(extra)) in[field] = v;
        inputs.push_back(std::move(in));
    }
    return inputs;
}

void BM_EvaluatePKFlow(benchmark::State& state) {
    const auto service = torvane::graph::NewService();
    const auto inputs = formInputs(service);
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = service.EvaluateDecisionGraph("pk", inputs[i]);
        benchmark::DoNotOptimize(r);
        if (++i == inputs.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["inputs"] = static_cast<double>(inputs.size());
}
BENCHMARK(BM_EvaluatePKFlow);

// The same with the bridge's share of the work: decoding the page's JSON
// argument and encoding the answer.
void BM_EvaluatePKFlowFromJson(benchmark::State& state) {
    const auto service = torvane::graph::NewService();
    std::vector<std::string> texts;
    for (const auto& in : formInputs(service)) texts.push_back(json::toJson(in));
    std::size_t i = 0;
    for (auto _ : state) {
        EvalInput in = parseInput(texts[i]);
        auto r = service.EvaluateDecisionGraph("pk", in);
        std::string out = json::toJson(*r);
        benchmark::DoNotOptimize(out);
        if (++i == texts.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EvaluatePKFlowFromJson);

}  // namespace

BENCHMARK_MAIN();
