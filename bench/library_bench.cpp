// The request history's cost over its documents: SaveHistoryRequest and
// LoadHistoryRequests with 1,000 and 10,000 entries already stored, each
// beside the plain work on the same two documents in the same run, so the
// service's own share (merging, sorting, splitting, copying) shows as a
// ratio.
//
//   save:      service SaveRequest            vs  read + decode both files,
//                                                 encode + store save both
//   load:      service LoadRequests + the     vs  read + decode both files,
//              page's JSON of the result          encode both compactly
//
// Both sides go through the same store, so the flushes to disk are paid on
// both sides. The rounds alternate between the two, and the closing table
// gives the medians and their ratios.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "history_fixture.hpp"
#include "models/library_records.hpp"
#include "services/library/history_service.hpp"
#include "storage/manager.hpp"

namespace {

using namespace torvane;

using benchfixture::makeHistory;
using benchfixture::makeRequest;

// A data directory holding a history of `count` entries, stored as the
// service stores it (newest first in each file).
struct StoredHistory {
    std::string dir;
    std::optional<Manager> store;
    std::string localText;
    std::string publicText;

    explicit StoredHistory(std::size_t count) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "torvane-library-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        store.emplace(dir);
        auto files = splitHistory(mergeHistory(makeHistory(count), {}));
        localText = json::toJson(files.local, true);
        publicText = json::toJson(files.publicEntries, true);
        restore();
    }
    ~StoredHistory() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void restore() {
        if (!store->saveDocument(kHistoryLocalKey, localText).ok()) std::abort();
        if (!store->saveDocument(kHistoryPublicKey, publicText).ok()) std::abort();
    }
};

StoredHistory& stored(std::size_t count) {
    static std::map<std::size_t, std::unique_ptr<StoredHistory>> cache;
    auto& slot = cache[count];
    if (!slot) slot = std::make_unique<StoredHistory>(count);
    return *slot;
}

std::vector<HistoryRequest> decodeDocument(Manager& store, const char* key) {
    std::vector<HistoryRequest> list;
    if (!store.LoadJSON(key, list).ok()) std::abort();
    return list;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the service's operation and the plain work alternately, each round
// starting from the same stored files, and reports the median of each and
// their ratio. Pairing them round by round keeps the noise of a shared
// machine (other builds, disk flushes) from landing on one side only.
template <class Service, class Plain>
void paired(benchmark::State& state, StoredHistory& h, Service service, Plain plain) {
    std::vector<double> serviceMs, plainMs;
    bool serviceFirst = false;
    for (auto _ : state) {
        serviceFirst = !serviceFirst;
        double total = 0;
        for (int k = 0; k < 2; ++k) {
            const bool runService = (k == 0) == serviceFirst;
            const auto start = std::chrono::steady_clock::now();
            if (runService) {
                service();
            } else {
                plain();
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            (runService ? serviceMs : plainMs).push_back(ms);
            total += ms;
            h.restore();
        }
        state.SetIterationTime(total / 1000);
    }
    const double s = median(serviceMs), p = median(plainMs);
    state.counters["service_ms"] = s;
    state.counters["plain_ms"] = p;
    state.counters["ratio"] = p > 0 ? s / p : 0;
}

void BM_SaveHistoryRequest(benchmark::State& state) {
    auto& h = stored(static_cast<std::size_t>(state.range(0)));
    HistoryService history(*h.store);
    std::mt19937_64 rng(7);
    const RequestConfig request = makeRequest(rng, 1, "a12345678");
    paired(
        state, h,
        [&] {
            if (!history.SaveRequest("新请求", request, {"a12345678", "key", "secret"}, "ws://h/v2.1/nevo/ws", "local")
                     .ok()) {
                std::abort();
            }
        },
        [&] {
            auto local = decodeDocument(*h.store, kHistoryLocalKey);
            auto pub = decodeDocument(*h.store, kHistoryPublicKey);
            if (!h.store->SaveJSON(kHistoryLocalKey, local).ok() || !h.store->SaveJSON(kHistoryPublicKey, pub).ok()) {
                std::abort();
            }
        });
}

void BM_LoadHistoryRequests(benchmark::State& state) {
    auto& h = stored(static_cast<std::size_t>(state.range(0)));
    HistoryService history(*h.store);
    paired(
        state, h,
        [&] {
            auto list = history.LoadRequests();
            if (!list.ok()) std::abort();
            std::string answer = json::toJson(*list);
            benchmark::DoNotOptimize(answer.data());
        },
        [&] {
            auto local = decodeDocument(*h.store, kHistoryLocalKey);
            auto pub = decodeDocument(*h.store, kHistoryPublicKey);
            std::string a = json::toJson(local);
            std::string b = json::toJson(pub);
            benchmark::DoNotOptimize(a.data());
            benchmark::DoNotOptimize(b.data());
        });
}

void registerAll() {
    for (auto [name, fn] : {std::pair{"BM_SaveHistoryRequest", &BM_SaveHistoryRequest},
                            std::pair{"BM_LoadHistoryRequests", &BM_LoadHistoryRequests}}) {
        for (auto [entries, rounds] : {std::pair{1000, 40}, std::pair{10000, 12}}) {
            benchmark::RegisterBenchmark(name, fn)->Arg(entries)->Iterations(rounds)->UseManualTime()->Unit(
                benchmark::kMillisecond);
        }
    }
}

// Keeps each run's counters for the closing table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            auto get = [&](const char* k) {
                auto it = run.counters.find(k);
                return it == run.counters.end() ? 0.0 : double(it->second);
            };
            rows.push_back(
                {run.run_name.function_name, run.run_name.args, get("service_ms"), get("plain_ms"), get("ratio")});
        }
        ConsoleReporter::ReportRuns(runs);
    }
    struct Row {
        std::string name, entries;
        double service, plain, ratio;
    };
    std::vector<Row> rows;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "\nmedians of paired rounds: the service against the plain decode and encode of the same\n"
        "documents through the same store (goal: ratio <= 1.5)\n");
    std::printf("%-24s %8s %12s %12s %7s\n", "operation", "entries", "service ms", "plain ms", "ratio");
    for (const auto& r : reporter.rows) {
        std::printf("%-24s %8s %12.2f %12.2f %7.2f\n", r.name.c_str() + 3, r.entries.c_str(), r.service, r.plain,
                    r.ratio);
    }
    benchmark::Shutdown();
    return 0;
}
