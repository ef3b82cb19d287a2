// JUnit XML and the command line's lines for a run.
#include <gtest/gtest.h>

#include "core/json_record.hpp"
#include "services/runner/run_report.hpp"
#include "services/runner/runner_service.hpp"

using namespace torvane;

namespace {

// Builds one expectation outcome from the expectation's JSON, the pass flag, the actual value and
// an optional detail.
ExpectationResult outcome(const char* expectation, bool passed, json::Value actual, const char* detail = "") {
    ExpectationResult r;
    EXPECT_TRUE(json::fromJson(expectation, r.expectation).ok());
    r.passed = passed;
    r.actual = std::move(actual);
    r.detail = detail;
    return r;
}

// The four results are a pass, a failure with two failing expectations and one passing, an error,
// and a stopped request. Summarize is told the total is 5, so one request never ran. The run name
// holds "&" and "<" to test escaping. durationMs is set after summarize so the report time is a
// fixed 1500 ms.
RunRecord sampleRun() {
    RunRecord run;
    run.id = "run_1";
    run.name = "冒烟 & <回归>";
    run.environmentName = "测试";
    run.startedAt = "2026-12-16T02:00:00Z";
    RequestResult pass;
    pass.id = "r1";
    pass.name = "问候";
    pass.passed = true;
    pass.firstReplyMs = 12.5;
    pass.lastReplyMs = 40;
    pass.frames = 3;
    pass.durationMs = 55;
    RequestResult fail;
    fail.id = "r2";
    fail.name = "查询 \"x\"";
    fail.group = "深处";
    fail.frames = 2;
    fail.durationMs = 120;
    fail.expectations = {outcome(R"({"kind":"frame","path":"header.code","op":"eq","value":0,"scope":"every"})",
                                 false, json::Value(10163)),
                         outcome(R"({"kind":"noError"})", true, nullptr),
                         outcome(R"({"kind":"frame","path":"payload.text","op":"contains","value":"好"})", false,
                                 json::Value("坏\x01"))};
    RequestResult error;
    error.id = "r3";
    error.name = "慢";
    error.error = "超时: 1000 ms 内未结束";
    error.durationMs = 1000;
    RequestResult stopped;
    stopped.id = "r4";
    stopped.name = "停";
    // A stopped request carries this error constant and is counted as skipped, not as an error.
    stopped.error = kRunStoppedError;
    run.results = {pass, fail, error, stopped};
    run.summary = summarize(run.results, 5);
    run.summary.durationMs = 1500;
    return run;
}

// Restarts the search one past each match, so overlapping occurrences are counted too.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Skipped is the stopped result plus the one request of the total 5 that has no result.
TEST(RunSummary, CountsEveryRequestOnce) {
    RunSummary s = sampleRun().summary;
    EXPECT_EQ(s.total, 5u);
    EXPECT_EQ(s.passed, 1u);
    EXPECT_EQ(s.failed, 1u);
    EXPECT_EQ(s.errors, 1u);
    EXPECT_EQ(s.skipped, 2u);  // the one cut short and the one never started
}

// The XML counts only the 4 results given, so it shows skipped 1. The same count string appears on
// both testsuites and testsuite. Times are seconds with three decimals: 1500 ms gives 1.500 and 55
// ms gives 0.055. A classname is the run name joined to the group by "/".
TEST(JUnit, CountsAndNamesEachOutcome) {
    std::string xml = junitXml(sampleRun());
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites ", 0), 0u) << xml;
    EXPECT_EQ(count(xml, "tests=\"4\" failures=\"1\" errors=\"1\" skipped=\"1\" time=\"1.500\""), 2u) << xml;
    EXPECT_EQ(count(xml, "<testcase "), 4u);
    EXPECT_NE(xml.find("<testsuite name=\"冒烟 &amp; &lt;回归&gt;\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<testcase classname=\"冒烟 &amp; &lt;回归&gt;\" name=\"问候\" time=\"0.055\"/>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testcase classname=\"冒烟 &amp; &lt;回归&gt;/深处\" name=\"查询 &quot;x&quot;\""),
              std::string::npos)
        << xml;
    // A failure's message names the first expectation that failed and its
    // actual value; its body lists every one. A control character cannot
    // stand in XML and is replaced.
    EXPECT_NE(xml.find("<failure message=\"header.code == 0 (每一帧): 实际 10163 (另有 1 项未通过)\" "
                       "type=\"expectation\">header.code == 0 (每一帧): 实际 10163&#10;"
                       "payload.text 包含 &quot;好&quot; (任一帧): 实际 &quot;坏\\u0001&quot;&#10;2 帧</failure>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<error message=\"超时: 1000 ms 内未结束\" type=\"error\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<skipped message=\"运行已停止\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<property name=\"environment\" value=\"测试\"/>"), std::string::npos) << xml;
}

// The control byte \x02, the invalid byte \xff and the noncharacter U+FFFE each become U+FFFD. A
// run with no results still writes all-zero counts.
TEST(JUnit, KeepsOnlyCharactersXmlCanHold) {
    RunRecord run;
    run.name = std::string("a\x02") + "\xff" + "b\xef\xbf\xbe";
    std::string xml = junitXml(run);
    EXPECT_NE(xml.find("<testsuite name=\"a\xef\xbf\xbd\xef\xbf\xbd" "b\xef\xbf\xbd\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("tests=\"0\" failures=\"0\" errors=\"0\" skipped=\"0\""), std::string::npos);
}

// The status label is padded to a fixed width, with two spaces after PASS and one after ERROR. A
// FAIL line uses the same message as the JUnit failure, after group/name. The summary uses the
// total of 5, and 1500 ms is shown as 1.5 s.
TEST(RunLines, OneLinePerRequestAndASummary) {
    RunRecord run = sampleRun();
    EXPECT_EQ(resultLine(run.results[0]), "PASS  问候  (首个回复 12.5 ms, 最后回复 40 ms, 3 帧)");
    EXPECT_EQ(resultLine(run.results[1]), "FAIL  深处/查询 \"x\": header.code == 0 (每一帧): 实际 10163 (另有 1 项未通过)");
    EXPECT_EQ(resultLine(run.results[2]), "ERROR 慢: 超时: 1000 ms 内未结束");
    EXPECT_EQ(summaryLine(run.summary), "5 个请求: 1 通过, 1 失败, 1 错误, 2 跳过 (1.5 s)");
}

}  // namespace
