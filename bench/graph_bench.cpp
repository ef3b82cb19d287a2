// Evaluations per second of the built-in PK decision flow on one thread,
// over a spread of form inputs: the defaults, every option of every select
// and both states of every checkbox, each set on top of the defaults, plus
// combinations that reach the deep car-expert and retrieval paths.
//
// Then 10,000 saved cases of those inputs run as one set (each checked
// against its expectation, with the coverage of the set) against 10,000
// plain evaluations of the same inputs, paired round by round: the runner
// alone, and the whole bound method (cases read from graph_cases.json, the
// answer encoded) against the plain evaluations with the bridge's share
// (each input decoded from JSON, each answer encoded).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "graph/cases.hpp"
#include "graph/service.hpp"
#include "services/graph_cases/case_service.hpp"
#include "storage/manager.hpp"

namespace {

using torvane::graph::EvalInput;
namespace json = torvane::json;
namespace graph = torvane::graph;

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

constexpr std::size_t kCases = 10000;

// 10,000 cases cycling through the form inputs, each expecting what its
// walk reaches (so all pass, as a healthy set does): half by the result's
// key, half by the whole result entry.
std::vector<graph::GraphCase> savedCases(const graph::Service& service) {
    const auto inputs = formInputs(service);
    const auto definition = service.GetDecisionGraphDefinition("pk");
    std::vector<graph::GraphCase> cases;
    cases.reserve(kCases);
    for (std::size_t i = 0; i < kCases; ++i) {
        graph::GraphCase c;
        c.id = std::to_string(i);
        c.name = "case " + std::to_string(i);
        c.input = inputs[i % inputs.size()];
        auto walked = service.EvaluateDecisionGraph("pk", c.input);
        if (!walked) std::abort();
        c.expectNode = graph::resultNodeOf(*definition, walked->matchedNodeIds);
        if (i % 2 == 0 || !walked->finalResult) {
            c.expectResult = json::Value(walked->finalResultKey.c_str());
        } else if (walked->finalResult) {
            auto parsed = json::parse(json::toJson(*walked->finalResult));
            c.expectResult = json::canonical(*parsed);
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

using benchsupport::median;
using benchsupport::threadCpuMs;

// Runs the case set and the plain evaluations alternately, the side that
// goes first swapping every round, and reports the median of each and their
// ratio. Pairing keeps the noise of a shared machine off one side only.
template <class Cases, class Plain>
void paired(benchmark::State& state, Cases runCases, Plain plain) {
    std::vector<double> casesMs, plainMs;
    bool casesFirst = false;
    for (auto _ : state) {
        casesFirst = !casesFirst;
        double total = 0;
        for (int k = 0; k < 2; ++k) {
            const bool runCasesNow = (k == 0) == casesFirst;
            const double start = threadCpuMs();
            if (runCasesNow) {
                runCases();
            } else {
                plain();
            }
            const double ms = threadCpuMs() - start;
            (runCasesNow ? casesMs : plainMs).push_back(ms);
            total += ms;
        }
        state.SetIterationTime(total / 1000);
    }
    const double c = median(casesMs), p = median(plainMs);
    state.counters["cases_ms"] = c;
    state.counters["plain_ms"] = p;
    state.counters["ratio"] = p > 0 ? c / p : 0;
}

// The pairing with nothing on either side: what the harness itself adds to
// each side's figure, measured before the runs it frames.
void BM_PairedHarnessAlone(benchmark::State& state) {
    paired(state, [] {}, [] {});
}

void BM_RunCasesRunner(benchmark::State& state) {
    const auto service = graph::NewService();
    const auto cases = savedCases(service);
    paired(
        state,
        [&] {
            auto report = service.RunDecisionGraphCases("pk", cases);
            if (!report || report->failed != 0) std::abort();
            benchmark::DoNotOptimize(report);
        },
        [&] {
            for (const auto& c : cases) {
                auto r = service.EvaluateDecisionGraph("pk", c.input);
                benchmark::DoNotOptimize(r);
            }
        });
}

void BM_RunGraphCasesMethod(benchmark::State& state) {
    const auto service = graph::NewService();
    const auto cases = savedCases(service);
    const auto dir = std::filesystem::temp_directory_path() / ("torvane-graph-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    torvane::Manager store(dir.string());
    if (!store.SaveJSON(torvane::kGraphCasesKey, torvane::GraphCaseBook{{"pk", cases}}).ok()) std::abort();
    torvane::GraphCaseService caseService(store, service);
    std::vector<std::string> inputTexts;
    for (const auto& c : cases) inputTexts.push_back(json::toJson(c.input));
    paired(
        state,
        [&] {
            auto report = caseService.RunCases("pk");
            if (!report || report->failed != 0) std::abort();
            std::string answer = json::toJson(*report);
            benchmark::DoNotOptimize(answer.data());
        },
        [&] {
            for (const auto& text : inputTexts) {
                EvalInput in = parseInput(text);
                auto r = service.EvaluateDecisionGraph("pk", in);
                std::string answer = json::toJson(*r);
                benchmark::DoNotOptimize(answer.data());
            }
        });
    std::filesystem::remove_all(dir);
}

void registerCaseRuns() {
    for (auto [name, fn] : {std::pair{"BM_PairedHarnessAlone", &BM_PairedHarnessAlone},
                            std::pair{"BM_RunCasesRunner", &BM_RunCasesRunner},
                            std::pair{"BM_RunGraphCasesMethod", &BM_RunGraphCasesMethod}}) {
        benchmark::RegisterBenchmark(name, fn)->Iterations(31)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
}

// Keeps each paired run's counters for the closing table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            auto get = [&](const char* k) {
                auto it = run.counters.find(k);
                return it == run.counters.end() ? -1.0 : double(it->second);
            };
            if (get("ratio") >= 0)
                rows.push_back({run.run_name.function_name, get("cases_ms"), get("plain_ms"), get("ratio")});
        }
        ConsoleReporter::ReportRuns(runs);
    }
    struct Row {
        std::string name;
        double cases, plain, ratio;
    };
    std::vector<Row> rows;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerCaseRuns();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf(
        "\nmedians of paired rounds (thread CPU time): %zu saved cases run as one set against %zu plain\n"
        "evaluations of the same inputs (goal: ratio <= 1.3)\n",
        kCases, kCases);
    std::printf("%-30s %12s %12s %7s\n", "operation", "cases ms", "plain ms", "ratio");
    for (const auto& r : reporter.rows) {
        std::printf("%-30s %12.2f %12.2f %7.2f\n", r.name.c_str() + 3, r.cases, r.plain, r.ratio);
    }
    return 0;
}
