// The counts of a load run: what a request's end adds, how two threads'
// counts add up, and the error samples the summary keeps.
#include "services/load/load_counts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json_record.hpp"

using namespace torvane;

TEST(LoadCounts, RequestsAddUpAcrossThreadsIntoTheSummary) {
    LoadCounts a(64), b(64);
    RequestEnd passed;
    passed.handshakeUs = 2000;
    passed.firstReplyUs = 10000;
    passed.lastReplyUs = 30000;
    passed.frames = 3;
    passed.bytes = 120;
    RequestEnd refused;
    refused.outcome = LoadOutcome::HandshakeRefused;
    refused.refusedStatus = 403;
    refused.errorText = "连接失败: websocket: bad handshake (HTTP 403 Forbidden)";
    RequestEnd stopped = passed;
    stopped.stopped = true;
    a.record(passed);
    a.record(refused);
    b.record(passed);
    b.record(stopped);

    LoadCounts run(64);
    run.add(a);
    run.add(b);
    LoadSummary s;
    run.describeInto(s);
    EXPECT_EQ(s.requests, 3u);
    EXPECT_EQ(s.errors, 1u);
    EXPECT_EQ(s.stoppedRequests, 1u);
    EXPECT_EQ(
        json::toJson(s.outcomes),
        R"({"passed":2,"expectationFailed":0,"handshakeRefused":1,"timeout":0,"closedEarly":0,"connectionError":0})");
    EXPECT_EQ(s.refusedStatus, (std::map<std::string, std::uint64_t>{{"403", 1}}));
    // A stopped request's handshake and frames happened; its reply times do
    // not describe a finished request.
    EXPECT_EQ(s.handshakeMs.count, 3u);
    EXPECT_EQ(s.firstReplyMs.count, 2u);
    EXPECT_EQ(s.frames, 9u);
    EXPECT_EQ(s.bytes, 360u);
    EXPECT_EQ(json::toJson(s.lastReplyMs),
              R"({"count":2,"min":30,"mean":30,"p50":30,"p90":30,"p95":30,"p99":30,"p999":30,"max":30})");
    EXPECT_EQ(
        json::toJson(LoadSummary{}.firstReplyMs),
        R"({"count":0,"min":null,"mean":null,"p50":null,"p90":null,"p95":null,"p99":null,"p999":null,"max":null})");

    run.clear();
    run.describeInto(s);
    EXPECT_EQ(s.requests, 0u);
    EXPECT_TRUE(s.errorSamples.empty());
}

TEST(LoadCounts, TheTenMostFrequentErrorTextsAreKept) {
    LoadCounts counts(64);
    for (int text = 1; text <= 12; ++text) {
        RequestEnd failed;
        failed.outcome = LoadOutcome::ConnectionError;
        failed.errorText = "error " + std::to_string(text);
        for (int n = 0; n < text; ++n) counts.record(failed);
    }
    LoadSummary s;
    counts.describeInto(s);
    ASSERT_EQ(s.errorSamples.size(), kKeptErrorSamples);
    EXPECT_EQ(s.errorSamples.front().text, "error 12");
    EXPECT_EQ(s.errorSamples.front().count, 12u);
    EXPECT_EQ(s.errorSamples.back().text, "error 3");

    // Past the bound on distinct texts, a new text still counts as an error.
    LoadCounts narrow(1);
    RequestEnd other;
    other.outcome = LoadOutcome::Timeout;
    other.errorText = "one";
    narrow.record(other);
    other.errorText = "two";
    narrow.record(other);
    narrow.describeInto(s);
    EXPECT_EQ(s.outcomes.timeout, 2u);
    ASSERT_EQ(s.errorSamples.size(), 1u);
    EXPECT_EQ(s.errorSamples[0].text, "one");
}
