// Load and save of a 10,000-entry request history through the document store,
// next to Node doing the same work on the same file in the same run
// (bench/store_node.mjs): JSON.parse for loading, JSON.stringify with two-space
// indentation plus write-and-rename for saving, once as is and once with the
// file and directory flushed to disk as the store does.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "history_fixture.hpp"
#include "storage/manager.hpp"

namespace {

using namespace torvane;

using benchfixture::makeHistory;

// Nine repetitions serve both sides: the Google Benchmark repetitions below and the count passed
// to the Node script, so both medians come from the same number of samples.
constexpr std::size_t kEntries = 10000;
constexpr int kRepetitions = 9;

// Everything here is built once: a store in a fresh temporary directory, 10,000 generated entries
// saved under "history_local", the path of that file for Node, and the bytes the store actually
// wrote.
struct Fixture {
    std::string dir;
    std::optional<Manager> store;
    std::vector<HistoryRequest> history;
    std::string file;
    std::string text;  // the saved document

    Fixture() {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the buffer must be writable;
        // no benchmark can run without the directory, so failure aborts.
        std::string tmpl = (std::filesystem::temp_directory_path() / "torvane-store-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        // The store is emplaced only once the directory exists, and is rooted there.
        store.emplace(dir);
        history = makeHistory(kEntries);
        // Saving first gives every load benchmark and the Node script a real file to read, and
        // makes `text` exactly the document that BM_StoreLoad reads back.
        if (!store->SaveJSON("history_local", history).ok()) std::abort();
        file = store->pathForKey("history_local");
        text = *store->readDocument("history_local").value();
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// A function-local static is built on first use, so every benchmark and main share one directory
// and one history; its destructor removes the directory at exit.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_StoreLoad(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // A fresh vector each iteration puts allocating all 10,000 decoded entries inside the
        // measured time.
        std::vector<HistoryRequest> loaded;
        if (!f.store->LoadJSON("history_local", loaded).ok()) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded.data());
    }
}

void BM_StoreSave(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // Each iteration overwrites the same key with the same history, so the file keeps the same
        // content between iterations and for Node afterwards.
        if (!f.store->SaveJSON("history_local", f.history).ok()) state.SkipWithError("save failed");
    }
}

// The parts of the two operations, to see where the time goes.
void BM_ParseOnly(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto v = json::parse(f.text);
        benchmark::DoNotOptimize(v.ok());
    }
}

void BM_DecodeOnly(benchmark::State& state) {
    auto& f = fixture();
    // Parsing happens once, outside the loop, so only the typed decode into HistoryRequest values
    // is timed.
    auto parsed = json::parse(f.text);
    for (auto _ : state) {
        std::vector<HistoryRequest> loaded;
        (void)json::fromValue(*parsed, loaded);
        benchmark::DoNotOptimize(loaded.data());
    }
}

void BM_EncodeOnly(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto s = json::toJson(f.history, true);
        benchmark::DoNotOptimize(s.data());
    }
}

void BM_WriteOnly(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // Writes the already encoded text, so the difference to BM_StoreSave is the encoding cost.
        if (!f.store->saveDocument("history_local", f.text).ok()) state.SkipWithError("write failed");
    }
}

// One iteration per repetition makes each sample a single full load or save of the document; only
// the aggregate rows (among them the median) are reported, in milliseconds.
#define STORE_BENCH(fn) \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)

STORE_BENCH(BM_StoreLoad);
STORE_BENCH(BM_StoreSave);
STORE_BENCH(BM_ParseOnly);
STORE_BENCH(BM_DecodeOnly);
STORE_BENCH(BM_EncodeOnly);
STORE_BENCH(BM_WriteOnly);

// Keeps the console output and remembers each benchmark's median.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    // Of the rows passed in, only the median aggregate is kept, keyed by the bare function name
    // such as "BM_StoreLoad"; with the millisecond unit set above, the adjusted time is in ms, the
    // same unit as Node's figures.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.aggregate_name == "median") medians[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> medians;
};

// Runs the Node script over the same file and returns its medians in ms.
std::optional<json::Value> runNode(const std::string& file) {
    // The command is the script path, the data file and the repetition count, each path in single
    // quotes for the shell.
    std::string cmd = "node '" + std::string(TORVANE_SOURCE_DIR) + "/bench/store_node.mjs' '" + file + "' " +
                      std::to_string(kRepetitions);
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // A nonzero exit from node is treated the same as node being absent.
    if (::pclose(p) != 0) return std::nullopt;
    auto v = json::parse(out);
    // Node's output must be a single JSON object of named medians.
    if (!v || !v->is_object()) return std::nullopt;
    return *v;
}

// A missing key or a value that is neither double nor int64 gives 0.
double number(const json::Value& obj, const char* key) {
    const auto* v = obj.as_object().if_contains(key);
    if (!v) return 0;
    return v->is_double() ? v->get_double() : v->is_int64() ? static_cast<double>(v->get_int64()) : 0;
}

void printRow(const char* op, double ours, double node) {
    // A Node value of 0, from a missing key, prints a ratio of 0 instead of dividing by zero.
    std::printf("%-44s %10.1f %10.1f %8.2f\n", op, ours, node, node > 0 ? ours / node : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    // Initialize strips the flags the benchmark library knows; any argument left over ends the
    // program with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Building the fixture here prints the document size before any benchmark starts.
    auto& f = fixture();
    std::printf("document: %zu entries, %.1f MB\n", kEntries, static_cast<double>(f.text.size()) / 1e6);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Node runs only after every benchmark, over the same file, which the save benchmarks have
    // rewritten with the same content.
    auto node = runNode(f.file);
    if (!node) {
        std::printf("node comparison unavailable (is node on PATH?)\n");
        return 0;
    }
    // A benchmark left out by a filter has no median, so operator[] inserts 0 and its row shows 0.
    auto& m = reporter.medians;
    std::printf("\n%-44s %10s %10s %8s\n", "operation (median ms)", "ours", "node", "ratio");
    printRow("load: read + parse (+ typed decode for ours)", m["BM_StoreLoad"], number(*node, "load"));
    printRow("  parse only", m["BM_ParseOnly"], number(*node, "parse"));
    printRow("save: encode + write + rename", m["BM_StoreSave"], number(*node, "save"));
    // Ours repeats the BM_StoreSave median, since the store's save already includes its flushing;
    // only Node's side changes.
    printRow("save, both flushing file and directory", m["BM_StoreSave"], number(*node, "saveSynced"));
    printRow("  encode only", m["BM_EncodeOnly"], number(*node, "stringify"));
    return 0;
}
