// A run as others read it: JUnit XML for CI systems, and the lines the
// command line prints, one per finished request and a summary. Pure.
#pragma once

#include <string>

#include "services/runner/run_records.hpp"

namespace torvane {

// The run as one JUnit test suite: a test case per request that finished,
// grouped by its folder path; a failed expectation is a <failure> whose
// message names the expectation and the actual value, a request that could
// not be checked an <error>, one a stopped run cut short <skipped>.
std::string junitXml(const RunRecord& run);

// "PASS  冒烟/问候  (首个回复 12.3 ms, 最后回复 40 ms, 3 帧)",
// "FAIL  冒烟/查询: header.code == 0 (任一帧): 实际 5",
// "ERROR 冒烟/慢: 超时: 1000 ms 内未结束".
std::string resultLine(const RequestResult& result);

// "5 个请求: 3 通过, 1 失败, 1 错误, 0 跳过 (3.2 s)".
std::string summaryLine(const RunSummary& summary);

// The first failed expectation's text, with a count of the others.
std::string firstFailureText(const RequestResult& result);

}  // namespace torvane
