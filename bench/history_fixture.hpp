// A realistic request history for the benchmarks: weeks of work, every
// request with the usual header set, nested parameters for several engines
// and one or two payload services carrying a few hundred bytes of Base64.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.hpp"
#include "core/json.hpp"
#include "models/library_records.hpp"
#include "models/request_model.hpp"

namespace torvane::benchfixture {

// Draws `bytes` random bytes from the shared generator and returns their Base64 form, which is
// four thirds as long, rounded up to a multiple of four: 180 raw bytes give 240 characters.
inline std::string randomText(std::mt19937_64& rng, std::size_t bytes) {
    std::string raw(bytes, '\0');
    for (auto& c : raw) c = static_cast<char>(rng() & 0xFF);
    return crypto::base64Encode(raw);
}

// A repeated name keeps the last value given, since each assignment overwrites the earlier one.
inline json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Object o;
    for (const auto& [k, v] : members) o[k] = v;
    return o;
}

// Fields cycle with `i`, with scene by `i % 4` and voice by `i % 3`, so request 5 gets "main" and
// the third voice. Each call also takes draws from `rng` in a fixed order, so the output depends
// on the order of calls as well as on `i`.
inline RequestConfig makeRequest(std::mt19937_64& rng, std::size_t i, const std::string& appId) {
    const char* scenes[] = {"halvecNew", "main", "music_box", "kids"};
    const char* vcns[] = {"x4_lingxiaoxuan", "x4_yezi", "aisjiuxu"};
    RequestConfig c;
    c.headers = JsonMap{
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
    // Each engine nests its settings two objects deep. The flags vary with `i`: new_session is
    // true when `i` is a multiple of 3, and ptt is true for even `i`.
    c.parameters = JsonMap{
        {"nlp", object({{"new_session", json::Value(i % 3 == 0)},
                        {"nlp", object({{"encoding", json::Value("utf8")},
                                        {"compress", json::Value("raw")},
                                        {"format", json::Value("json")}})},
                        {"sub_scene", json::Value("cbm_v47")}})},
        {"tts", object({{"vcn", json::Value(vcns[i % 3])},
                        {"speed", json::Value(50.0)},
                        {"volume", json::Value(50.0)},
                        {"pitch", json::Value(50.0)},
                        {"tts", object({{"encoding", json::Value("lame")},
                                        {"sample_rate", json::Value(24000.0)},
                                        {"channels", json::Value(1.0)},
                                        {"bit_depth", json::Value(16.0)}})}})},
        {"iat", object({{"dwa", json::Value("wpgs")}, {"ptt", json::Value(i % 2 == 0)}})},
    };
    std::map<std::string, PayloadItem> payload;
    // The raw text is 180 to 419 bytes long (`180 + rng() % 240`), so 240 to 560 Base64
    // characters.
    payload["text"] = PayloadItem{"raw", "plain", randomText(rng, 180 + rng() % 240), "utf8", 3};
    // Only every fourth request (`i % 4 == 0`) also carries an audio item.
    if (i % 4 == 0) payload["audio"] = PayloadItem{"raw", "plain", randomText(rng, 300), "utf8", 0};
    c.payload = std::move(payload);
    return c;
}

// Three in four entries local, one in four public, some starred.
inline std::vector<HistoryRequest> makeHistory(std::size_t count) {
    // The fixed seed makes every call with the same count build the same history, so runs measure
    // identical data.
    std::mt19937_64 rng(42);
    std::vector<HistoryRequest> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        HistoryRequest h;
        // The ids grow by a fixed step with `i`, so each entry's id is distinct.
        h.id = std::to_string(1765000000000000000ULL + i * 7919113ULL);
        h.name = "请求 " + std::to_string(i) + " — weather in Hefei & <tomorrow>?";
        h.timestamp = static_cast<std::int64_t>(1765000000 + i * 37);
        // `10000000 + rng() % 90000000` always gives eight digits, from 10000000 to 99999999.
        std::string appId = "a" + std::to_string(10000000 + rng() % 90000000);
        h.config = makeRequest(rng, i, appId);
        h.userConfig = SystemConfig{appId, crypto::hexEncode(std::to_string(rng())), randomText(rng, 24)};
        h.path = "ws://ws-api.example.com/v2.1/nevo/ws";
        // Entries 3, 7, 11, … are public and the rest are local.
        h.scope = i % 4 == 3 ? "public" : "local";
        // Every eleventh entry is starred, starting with entry 0.
        h.starred = i % 11 == 0;
        out.push_back(std::move(h));
    }
    return out;
}

}  // namespace torvane::benchfixture
