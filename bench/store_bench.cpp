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
#include "storage/manager.hpp"

namespace {

using namespace torvane;

// The shape of a history entry as the history service stores it.
struct PayloadItem {
    std::string compress;
    std::string format;
    std::string text;
    std::string encoding;
    std::int64_t status = 0;
};

auto describe(PayloadItem*) {
    return json::record<PayloadItem>("PayloadItem", json::field("compress", &PayloadItem::compress),
                                     json::field("format", &PayloadItem::format),
                                     json::field("text", &PayloadItem::text),
                                     json::field("encoding", &PayloadItem::encoding),
                                     json::field("status", &PayloadItem::status));
}

using JsonMap = std::map<std::string, json::Value>;

struct RequestConfig {
    std::optional<JsonMap> headers;
    std::optional<JsonMap> parameters;
    std::optional<std::map<std::string, PayloadItem>> payload;
};

auto describe(RequestConfig*) {
    return json::record<RequestConfig>("RequestConfig", json::field("headers", &RequestConfig::headers),
                                       json::field("parameters", &RequestConfig::parameters),
                                       json::field("payload", &RequestConfig::payload));
}

struct SystemConfig {
    std::string appID;
    std::string apiKey;
    std::string apiSecret;
};

auto describe(SystemConfig*) {
    return json::record<SystemConfig>("SystemConfig", json::field("appID", &SystemConfig::appID),
                                      json::field("apiKey", &SystemConfig::apiKey),
                                      json::field("apiSecret", &SystemConfig::apiSecret));
}

struct HistoryRequest {
    std::string id;
    std::string name;
    std::int64_t timestamp = 0;
    RequestConfig config;
    SystemConfig userConfig;
    std::string path;
    std::string scope;
    bool starred = false;
};

auto describe(HistoryRequest*) {
    return json::record<HistoryRequest>(
        "HistoryRequest", json::field("id", &HistoryRequest::id), json::field("name", &HistoryRequest::name),
        json::field("timestamp", &HistoryRequest::timestamp), json::field("config", &HistoryRequest::config),
        json::field("userConfig", &HistoryRequest::userConfig), json::field("path", &HistoryRequest::path),
        json::field("scope", &HistoryRequest::scope, json::omitEmpty),
        json::field("starred", &HistoryRequest::starred, json::omitEmpty));
}

constexpr std::size_t kEntries = 10000;
constexpr int kRepetitions = 9;

std::string randomText(std::mt19937_64& rng, std::size_t bytes) {
    std::string raw(bytes, '\0');
    for (auto& c : raw) c = static_cast<char>(rng() & 0xFF);
    return crypto::base64Encode(raw);
}

json::Value obj(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Object o;
    for (const auto& [k, v] : members) o[k] = v;
    return o;
}

// A history such as weeks of work produce: every request with the usual
// header set, nested parameters for several engines and one or two payload
// services carrying a few hundred bytes of Base64 each.
std::vector<HistoryRequest> makeHistory(std::size_t count) {
    std::mt19937_64 rng(42);
    const char* scenes[] = {"halvecNew", "main", "music_box", "kids"};
    const char* vcns[] = {"x4_lingxiaoxuan", "x4_yezi", "aisjiuxu"};
    std::vector<HistoryRequest> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        HistoryRequest h;
        h.id = std::to_string(1765000000000000000ULL + i * 7919113ULL);
        h.name = "请求 " + std::to_string(i) + " — weather in Hefei & <tomorrow>?";
        h.timestamp = static_cast<std::int64_t>(1765000000 + i * 37);
        std::string appId = "a" + std::to_string(10000000 + rng() % 90000000);
        h.config.headers = JsonMap{
            {"app_id", json::Value(appId)},
            {"uid", json::Value("Dunmere" + std::to_string(i % 50))},
            {"did", json::Value("DID-" + crypto::hexEncode(std::to_string(rng())))},
            {"schema_name", json::Value("1,11-gray-new")},
            {"stmid", json::Value("Dunmere" + std::to_string(10000 + i))},
            {"status", json::Value(3.0)},
            {"test", json::Value("Dunmere_test")},
            {"scene", json::Value(scenes[i % 4])},
            {"os_sys", json::Value("android")},
            {"msc.lat", json::Value(31.8206 + static_cast<double>(i % 100) / 1000)},
            {"msc.lng", json::Value(117.2272)},
        };
        h.config.parameters = JsonMap{
            {"nlp", obj({{"new_session", json::Value(i % 3 == 0)},
                         {"nlp", obj({{"encoding", json::Value("utf8")},
                                      {"compress", json::Value("raw")},
                                      {"format", json::Value("json")}})},
                         {"sub_scene", json::Value("cbm_v47")}})},
            {"tts", obj({{"vcn", json::Value(vcns[i % 3])},
                         {"speed", json::Value(50.0)},
                         {"volume", json::Value(50.0)},
                         {"pitch", json::Value(50.0)},
                         {"tts", obj({{"encoding", json::Value("lame")},
                                      {"sample_rate", json::Value(24000.0)},
                                      {"channels", json::Value(1.0)},
                                      {"bit_depth", json::Value(16.0)}})}})},
            {"iat", obj({{"dwa", json::Value("wpgs")}, {"ptt", json::Value(i % 2 == 0)}})},
        };
        std::map<std::string, PayloadItem> payload;
        payload["text"] = PayloadItem{"raw", "plain", randomText(rng, 180 + rng() % 240), "utf8", 3};
        if (i % 4 == 0) payload["audio"] = PayloadItem{"raw", "plain", randomText(rng, 300), "utf8", 0};
        h.config.payload = std::move(payload);
        h.userConfig = SystemConfig{appId, crypto::hexEncode(std::to_string(rng())), randomText(rng, 24)};
        h.path = "ws://ws-api.example.com/v2.1/nevo/ws";
        h.scope = "local";
        h.starred = i % 11 == 0;
        out.push_back(std::move(h));
    }
    return out;
}

struct Fixture {
    std::string dir;
    std::optional<Manager> store;
    std::vector<HistoryRequest> history;
    std::string file;
    std::string text;  // the saved document

    Fixture() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "torvane-store-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        store.emplace(dir);
        history = makeHistory(kEntries);
        if (!store->SaveJSON("history_local", history).ok()) std::abort();
        file = store->pathForKey("history_local");
        text = *store->readDocument("history_local").value();
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_StoreLoad(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        std::vector<HistoryRequest> loaded;
        if (!f.store->LoadJSON("history_local", loaded).ok()) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded.data());
    }
}

void BM_StoreSave(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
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
        if (!f.store->saveDocument("history_local", f.text).ok()) state.SkipWithError("write failed");
    }
}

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
    std::string cmd = "node '" + std::string(TORVANE_SOURCE_DIR) + "/bench/store_node.mjs' '" + file + "' " +
                      std::to_string(kRepetitions);
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    if (::pclose(p) != 0) return std::nullopt;
    auto v = json::parse(out);
    if (!v || !v->is_object()) return std::nullopt;
    return *v;
}

double number(const json::Value& obj, const char* key) {
    const auto* v = obj.as_object().if_contains(key);
    if (!v) return 0;
    return v->is_double() ? v->get_double() : v->is_int64() ? static_cast<double>(v->get_int64()) : 0;
}

void printRow(const char* op, double ours, double node) {
    std::printf("%-44s %10.1f %10.1f %8.2f\n", op, ours, node, node > 0 ? ours / node : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    auto& f = fixture();
    std::printf("document: %zu entries, %.1f MB\n", kEntries, static_cast<double>(f.text.size()) / 1e6);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto node = runNode(f.file);
    if (!node) {
        std::printf("node comparison unavailable (is node on PATH?)\n");
        return 0;
    }
    auto& m = reporter.medians;
    std::printf("\n%-44s %10s %10s %8s\n", "operation (median ms)", "ours", "node", "ratio");
    printRow("load: read + parse (+ typed decode for ours)", m["BM_StoreLoad"], number(*node, "load"));
    printRow("  parse only", m["BM_ParseOnly"], number(*node, "parse"));
    printRow("save: encode + write + rename", m["BM_StoreSave"], number(*node, "save"));
    printRow("save, both flushing file and directory", m["BM_StoreSave"], number(*node, "saveSynced"));
    printRow("  encode only", m["BM_EncodeOnly"], number(*node, "stringify"));
    return 0;
}
