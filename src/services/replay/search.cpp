/*
 * Builds the log search request for one sid and reads its answer. buildReplayQuery writes the body
 * member by member with json::Writer. parseSearchAnswer decodes only hits.hits[]._source.Msg
 * through the nested describe records and moves each request and config text into a LoggedRecord.
 */
#include "services/replay/search.hpp"

#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/text.hpp"

namespace torvane {

namespace {

struct SearchMsg {
    std::string request;
    std::string config;
};

inline auto describe(SearchMsg*) {
    // The configuration text is read from the member named "res::zelq-config", the same name the
    // query asks _source for.
    return json::record<SearchMsg>("Msg", json::field("request", &SearchMsg::request),
                                   json::field("res::zelq-config", &SearchMsg::config));
}

struct SearchSource {
    SearchMsg msg;
};

inline auto describe(SearchSource*) {
    return json::record<SearchSource>("Source", json::field("Msg", &SearchSource::msg));
}

struct SearchHit {
    SearchSource source;
};

inline auto describe(SearchHit*) { return json::record<SearchHit>("Hit", json::field("_source", &SearchHit::source)); }

struct SearchHits {
    std::vector<SearchHit> hits;
};

inline auto describe(SearchHits*) { return json::record<SearchHits>("Hits", json::field("hits", &SearchHits::hits)); }

struct SearchAnswer {
    SearchHits hits;
};

inline auto describe(SearchAnswer*) {
    return json::record<SearchAnswer>("SearchAnswer", json::field("hits", &SearchAnswer::hits));
}

}  // namespace

std::string buildReplayQuery(std::string_view sid) {
    json::Writer w;
    w.beginObject();
    w.key("_source");
    w.beginArray();
    w.string("Msg.request");
    w.string("Msg.res::zelq-config");
    w.endArray();
    w.key("query");
    w.beginObject();
    w.key("term");
    w.beginObject();
    // A term query on the keyword field matches the sid exactly, not as analysed text.
    w.key("Msg.sid.keyword");
    w.string(sid);
    w.endObject();
    w.endObject();
    // Size 1 with the newest @timestamp first returns only the latest record for the sid.
    w.key("size");
    w.integer(1);
    w.key("sort");
    w.beginArray();
    w.beginObject();
    w.key("@timestamp");
    w.beginObject();
    w.key("order");
    w.string("desc");
    w.endObject();
    w.endObject();
    w.endArray();
    w.endObject();
    return w.take();
}

Result<std::vector<LoggedRecord>> parseSearchAnswer(std::string_view body) {
    SearchAnswer answer;
    // A decoder failure is passed on unchanged, without a wrapping message.
    if (auto st = json::fromJson(body, answer); !st) return st.error();
    std::vector<LoggedRecord> records;
    records.reserve(answer.hits.hits.size());
    for (auto& hit : answer.hits.hits) {
        records.push_back({std::move(hit.source.msg.request), std::move(hit.source.msg.config)});
    }
    return records;
}

std::string shortErrorBody(std::string_view body) {
    body = trimWhiteSpace(body);
    constexpr std::size_t kLimit = 300;
    if (body.size() <= kLimit) return std::string(body);
    return std::string(body.substr(0, kLimit)) + "...";
}

}  // namespace torvane
