// The request history at scale: 50,000 entries (HISTORY_ENTRIES to change
// it), about what a year of sending gives. Every figure of the history
// service is measured beside the service as it was before it kept the files
// in memory (bench/reference_history.hpp), or beside the plain encoding and
// writing of the same files, in the same run:
//
//   saves together   100 saves released at once: file writes and the time
//                    until all returned; the reference writes once per save
//   one save         one save into the loaded history, against encoding and
//                    writing both files once, and against the reference save
//   page             GetHistoryPage of 50 entries at the top, the middle and
//                    the end, against the reference's whole list
//   search           a search over all entries (names, URLs, payload texts)
//   memory           the service's heap once loaded, against the files' size;
//                    the reference holds the whole decoded list for a call
//
// Medians of the rounds; the closing table gives the figures side by side.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "history_fixture.hpp"
#include "models/library_records.hpp"
#include "reference_history.hpp"
#include "services/library/history_service.hpp"
#include "storage/manager.hpp"

namespace {

using namespace torvane;
using benchfixture::makeHistory;
using benchfixture::makeRequest;
using Clock = std::chrono::steady_clock;

// Returns the time since `start` as fractional milliseconds from the steady clock, so
// sub-millisecond pages keep their fraction; each wall time below comes from here.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using benchsupport::median;
using benchsupport::threadCpuMs;

// The median wall time of `rounds` calls; `cpuMs`, when given, receives the
// median processor time of this thread, which other work on the machine
// does not stretch.
template <class Fn>
double medianMs(int rounds, Fn fn, double* cpuMs = nullptr) {
    // One wall time and one thread CPU time per round; the two medians are taken separately, so
    // they may come from different rounds.
    std::vector<double> ms, cpu;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        // Both clocks are read around `fn` alone, so pushing into the vectors is not timed.
        const double cpuStart = threadCpuMs();
        fn();
        cpu.push_back(threadCpuMs() - cpuStart);
        ms.push_back(msSince(start));
    }
    if (cpuMs) *cpuMs = median(cpu);
    return median(ms);
}

// Bytes of the heap in use, the large blocks glibc maps on their own
// included.
double heapMiB() {
    struct mallinfo2 mi = ::mallinfo2();
    return static_cast<double>(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0);
}

// Aborts on any failed step, so a broken setup or a wrong answer never reaches the closing table
// as a figure.
void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::abort();
    }
}

std::size_t historyEntries() {
    const char* n = std::getenv("HISTORY_ENTRIES");
    // Unset or empty gives 50,000; text that std::stoul cannot read throws and ends the run before
    // any benchmark.
    return n && *n ? static_cast<std::size_t>(std::stoul(n)) : 50000;
}

// A data directory holding the history as the service stores it.
struct StoredHistory {
    std::string dir;
    // Optional so the Manager is built only after mkdtemp has created `dir`, which it is given.
    std::optional<Manager> store;
    // The encoded documents are kept so restore() can write back the same bytes after benchmarks
    // that add saves.
    std::string localText, publicText;
    std::string rarePayloadWord;

    explicit StoredHistory(std::size_t count) {
        // mkdtemp fills in the trailing XXXXXX inside the string's own buffer, so `tmpl` then
        // holds the created path.
        std::string tmpl = (std::filesystem::temp_directory_path() / "torvane-history-bench-XXXXXX").string();
        require(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
        dir = tmpl;
        store.emplace(dir);
        auto entries = makeHistory(count);
        // A word that only one payload text holds, from the middle.
        const auto& text = entries[count / 2].config.payload->at("text").text;
        // Twelve characters from offset 40; std::string::substr throws std::out_of_range if the
        // text is shorter than 40 characters, and gives a shorter word if it is under 52.
        rarePayloadWord = text.substr(40, 12);
        // The generated entries go through mergeHistory (with an empty second list) and
        // splitHistory to give the local and public lists, each encoded once here.
        auto files = splitHistory(mergeHistory(std::move(entries), {}));
        localText = json::toJson(files.local, true);
        publicText = json::toJson(files.publicEntries, true);
        // Writes both documents, so the directory starts in the stored state.
        restore();
    }
    ~StoredHistory() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The sum of both encoded sizes, the denominator of the memory ratio.
    double fileMiB() const { return static_cast<double>(localText.size() + publicText.size()) / (1024.0 * 1024.0); }
    void restore() {
        // Each benchmark that saves calls this before and after, so every service and the
        // reference start from the same `count` entries; the saves-together check relies on it.
        require(store->saveDocument(kHistoryLocalKey, localText).ok(), "restore local");
        require(store->saveDocument(kHistoryPublicKey, publicText).ok(), "restore public");
    }
};

StoredHistory& stored() {
    // Built on the first call, which main makes before any benchmark so the build is in no figure;
    // shared by all benchmarks and removed at exit by the destructor.
    static StoredHistory h(historyEntries());
    return h;
}

struct Row {
    std::string what;
    std::string now;
    std::string before;
    std::string verdict;
};
// Filled by the benchmarks in the order they run and printed by main only after all have finished.
std::vector<Row> rows;

// Formats one value with a printf format; anything past 63 characters is cut off by snprintf.
std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

const SystemConfig kCredentials{"a12345678", "key", "secret"};

// A fixed seed, so every save in every run sends the same request.
RequestConfig sampleRequest() {
    std::mt19937_64 rng(7);
    return makeRequest(rng, 1, "a12345678");
}

// ---- memory and the first read ----------------------------------------

void BM_MemoryAndFirstRead(benchmark::State& state) {
    auto& h = stored();
    for (auto _ : state) {
        // One baseline before either service, so both held figures are growth from the same point.
        const double before = heapMiB();
        double loadMs = 0, heldMiB = 0;
        {
            // Scoped so the service and its memory are gone before the reference is measured;
            // otherwise the reference's figure would include it.
            HistoryService history(*h.store);
            const auto start = Clock::now();
            // A page of one entry is enough to make the service read both files.
            require(history.GetPage("", 0, 1, "").ok(), "first page");
            loadMs = msSince(start);
            // Taken while the service is still alive and holding the history.
            heldMiB = heapMiB() - before;
        }
        double refMs = 0, refHeldMiB = 0;
        {
            benchref::ReferenceHistoryService reference(*h.store);
            const auto start = Clock::now();
            auto list = reference.LoadRequests();
            refMs = msSince(start);
            require(list.ok(), "reference load");
            // Taken while `list` is alive, so this is the whole decoded list a reference call
            // holds.
            refHeldMiB = heapMiB() - before;
        }
        // With manual time the reported time is this sum, not the wall time of the loop body.
        state.SetIterationTime((loadMs + refMs) / 1000);
        state.counters["held_MiB"] = heldMiB;
        state.counters["file_MiB"] = h.fileMiB();
        // Example: 30 MiB held over 15 MiB of files gives "2.00x" and ok; 40 MiB gives "2.67x" and
        // OVER 2.5x.
        rows.push_back({"memory held / files' size", fmt("%.2fx", heldMiB / h.fileMiB()),
                        fmt("%.2fx during a call", refHeldMiB / h.fileMiB()),
                        heldMiB / h.fileMiB() <= 2.5 ? "ok (<= 2.5x)" : "OVER 2.5x"});
        rows.push_back(
            {"first read of the files (ms)", fmt("%.0f", loadMs), fmt("%.0f every call", refMs), "once per start"});
        rows.push_back({"files' size (MiB)", fmt("%.1f", h.fileMiB()), "", ""});
    }
}

// ---- pages and searches -------------------------------------------------

void BM_PagesAndSearch(benchmark::State& state) {
    auto& h = stored();
    HistoryService history(*h.store);
    // Loaded before any timing, so the pages measure reads of the loaded history, not the first
    // read.
    require(history.GetPage("", 0, 1, "").ok(), "load");
    benchref::ReferenceHistoryService reference(*h.store);
    const std::int64_t n = static_cast<std::int64_t>(historyEntries());
    for (auto _ : state) {
        double worstPage = 0, worstPageCpu = 0;
        // With n = 50,000 the offsets are 0, 25,000 and 49,950; std::max keeps the last at 0 when
        // n is under 50.
        for (std::int64_t offset : {std::int64_t{0}, n / 2, std::max<std::int64_t>(0, n - 50)}) {
            double cpu = 0;
            // 41 rounds for each offset; only the worst of the three medians and the worst CPU
            // median reach the table.
            const double ms = medianMs(
                41,
                [&] {
                    auto page = history.GetPage("", offset, 50, "");
                    require(page.ok() && page->entries.size() == 50, "page");
                    // Encoding the page is timed too, and DoNotOptimize keeps the compiler from
                    // dropping the encoded answer.
                    std::string answer = json::toJson(*page);
                    benchmark::DoNotOptimize(answer.data());
                },
                &cpu);
            worstPage = std::max(worstPage, ms);
            worstPageCpu = std::max(worstPageCpu, cpu);
        }
        const double scopedMs = medianMs(21, [&] {
            // No size check here, since the starred scope may hold fewer than 50 entries.
            auto page = history.GetPage("starred", 0, 50, "");
            require(page.ok(), "starred page");
            std::string answer = json::toJson(*page);
            benchmark::DoNotOptimize(answer.data());
        });
        double worstSearch = 0, worstSearchCpu = 0;
        // The rare payload word, a mixed-case English phrase and a Chinese phrase; each must match
        // at least one entry, or require() aborts.
        for (const std::string& query :
             {h.rarePayloadWord, std::string("WEATHER in hefei"), std::string("请求 4999")}) {
            double cpu = 0;
            const double ms = medianMs(
                11,
                [&] {
                    auto page = history.GetPage("", 0, 50, query);
                    require(page.ok() && page->total > 0, "search");
                    std::string answer = json::toJson(*page);
                    benchmark::DoNotOptimize(answer.data());
                },
                &cpu);
            // Each query's figures go to stderr, since the table keeps only the worst.
            std::fprintf(stderr, "search %s: %.1f ms, cpu %.1f ms\n", query.c_str(), ms, cpu);
            worstSearch = std::max(worstSearch, ms);
            worstSearchCpu = std::max(worstSearchCpu, cpu);
        }
        // Only three rounds, as each reference call decodes the whole list; it is encoded as well,
        // to match the service's work.
        const double refListMs = medianMs(3, [&] {
            auto list = reference.LoadRequests();
            require(list.ok(), "reference list");
            std::string answer = json::toJson(*list);
            benchmark::DoNotOptimize(answer.data());
        });
        state.SetIterationTime((worstPage + worstSearch + refListMs) / 1000);
        rows.push_back({"GetHistoryPage of 50 (ms, worst offset)",
                        fmt("%.2f", worstPage) + fmt(" (cpu %.2f)", worstPageCpu), fmt("%.0f whole list", refListMs),
                        worstPage <= 5 ? "ok (<= 5 ms)" : "OVER 5 ms"});
        rows.push_back(
            {"page of the starred scope (ms)", fmt("%.2f", scopedMs), fmt("%.0f whole list", refListMs), ""});
        rows.push_back(
            {"search over all entries (ms, worst)", fmt("%.1f", worstSearch) + fmt(" (cpu %.1f)", worstSearchCpu),
             fmt("%.0f + the page's filter", refListMs), worstSearch <= 100 ? "ok (<= 100 ms)" : "OVER 100 ms"});
    }
}

// ---- saves ----------------------------------------------------------------

void BM_OneSave(benchmark::State& state) {
    auto& h = stored();
    const RequestConfig request = sampleRequest();
    for (auto _ : state) {
        // Puts back the stored files, so the service loads exactly `count` entries.
        h.restore();
        double saveMs = 0, plainMs = 0, refMs = 0;
        {
            HistoryService history(*h.store);
            require(history.GetPage("", 0, 1, "").ok(), "load");
            // Each of the five rounds adds one more entry, so later rounds save into a history one
            // larger.
            saveMs = medianMs(5, [&] {
                require(history.SaveRequest("新请求", request, kCredentials, "ws://h/v2.1/nevo/ws", "local").ok(),
                        "save");
            });
        }
        {
            // Encoding the two decoded documents and writing them: what any
            // save has to do at the least when it encodes the whole files.
            std::vector<HistoryRequest> local, pub;
            // Decoded outside the timed part, so `plainMs` is only encoding and writing.
            require(h.store->LoadJSON(kHistoryLocalKey, local).ok(), "decode local");
            require(h.store->LoadJSON(kHistoryPublicKey, pub).ok(), "decode public");
            plainMs = medianMs(5, [&] {
                require(h.store->SaveJSON(kHistoryLocalKey, local).ok(), "encode+write local");
                require(h.store->SaveJSON(kHistoryPublicKey, pub).ok(), "encode+write public");
            });
        }
        // Removes the service's saves, so the reference starts from the same files the service
        // did.
        h.restore();
        {
            benchref::ReferenceHistoryService reference(*h.store);
            refMs = medianMs(3, [&] {
                require(reference.SaveRequest("新请求", request, kCredentials, "ws://h/v2.1/nevo/ws", "local").ok(),
                        "reference save");
            });
        }
        state.SetIterationTime((saveMs + plainMs + refMs) / 1000);
        state.counters["save_ms"] = saveMs;
        state.counters["encode_write_ms"] = plainMs;
        // Example: a 40 ms save beside a 50 ms encode and write gives "0.80x one encode+write of
        // the files (ok, <= 1x)".
        rows.push_back({"one save (ms)", fmt("%.0f", saveMs), fmt("%.0f", refMs),
                        fmt("%.2fx one encode+write of the files", saveMs / plainMs) +
                            (saveMs <= plainMs ? " (ok, <= 1x)" : " (OVER 1x)")});
        rows.push_back({"one encode+write of the files (ms)", fmt("%.0f", plainMs), "", ""});
        // Leaves the files as stored for the next benchmark.
        h.restore();
    }
}

void BM_SavesArrivingTogether(benchmark::State& state) {
    auto& h = stored();
    const RequestConfig request = sampleRequest();
    constexpr int kSaves = 100;
    for (auto _ : state) {
        h.restore();
        HistoryService history(*h.store);
        require(history.GetPage("", 0, 1, "").ok(), "load");
        // The service counts its own file writes; the difference counts only these 100 saves.
        const auto writesBefore = history.fileWrites();
        // A start barrier: each thread counts itself ready, then spins on `go`, so all saves are
        // released together.
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<double> latencies(kSaves);
        std::vector<std::thread> threads;
        for (int i = 0; i < kSaves; ++i) {
            // `i` is captured by value because the loop variable changes while the threads start.
            threads.emplace_back([&, i] {
                ++ready;
                while (!go.load()) std::this_thread::yield();
                const auto start = Clock::now();
                // i % 4 == 3 sends saves 3, 7, … 99 to "public": 25 public and 75 local.
                require(history
                            .SaveRequest("together " + std::to_string(i), request, kCredentials, "ws://h/v2.1/nevo/ws",
                                         i % 4 == 3 ? "public" : "local")
                            .ok(),
                        "save together");
                // Each thread writes only its own slot, so no lock is needed; the slots are read
                // after join().
                latencies[static_cast<std::size_t>(i)] = msSince(start);
            });
        }
        while (ready.load() < kSaves) std::this_thread::yield();
        // Timing starts just before release, so thread creation is not counted.
        const auto start = Clock::now();
        go = true;
        for (auto& t : threads) t.join();
        const double allMs = msSince(start);
        const auto writes = history.fileWrites() - writesBefore;
        auto list = history.GetPage("", 0, 1, "");
        // The total must be the stored count plus 100, so a lost or merged save aborts the run.
        require(list.ok() && list->total == static_cast<std::int64_t>(historyEntries()) + kSaves, "all saved");
        state.SetIterationTime(allMs / 1000);
        state.counters["writes"] = static_cast<double>(writes);
        rows.push_back({"100 saves together: file writes", fmt("%.0f", static_cast<double>(writes)), "100",
                        writes <= 5 ? "ok (<= 5)" : "OVER 5"});
        rows.push_back(
            {"100 saves together: until all returned (s)", fmt("%.1f", allMs / 1000), "100 x one reference save", ""});
        rows.push_back({"100 saves together: median save (ms)", fmt("%.0f", median(latencies)), "", ""});
        h.restore();
    }
}

// Reports exactly as the console reporter; the figure table is printed by main afterwards.
class TableReporter : public benchmark::ConsoleReporter {};

}  // namespace

int main(int argc, char** argv) {
    // Takes the benchmark library's own flags out of argc and argv.
    benchmark::Initialize(&argc, argv);
    std::fprintf(stderr, "building a history of %zu entries...\n", historyEntries());
    (void)stored();
    for (auto [name, fn] : {std::pair{"BM_MemoryAndFirstRead", &BM_MemoryAndFirstRead},
                            std::pair{"BM_PagesAndSearch", &BM_PagesAndSearch}, std::pair{"BM_OneSave", &BM_OneSave},
                            std::pair{"BM_SavesArrivingTogether", &BM_SavesArrivingTogether}}) {
        // One iteration each, so every benchmark adds its rows exactly once; the reported time is
        // whatever it passes to SetIterationTime.
        benchmark::RegisterBenchmark(name, fn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nhistory of %zu entries: the service beside the service before it kept the files in memory\n",
                historyEntries());
    // The header uses the same widths as the rows, so columns line up as long as no cell is longer
    // than its width.
    std::printf("%-44s %22s %26s   %s\n", "figure", "now", "before", "");
    for (const auto& r : rows) {
        std::printf("%-44s %22s %26s   %s\n", r.what.c_str(), r.now.c_str(), r.before.c_str(), r.verdict.c_str());
    }
    benchmark::Shutdown();
    return 0;
}
