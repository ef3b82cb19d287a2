#include "services/runner/run_report.hpp"

#include <cstdio>

namespace torvane {

namespace {

// The length of the UTF-8 sequence that starts `s` at `i`, or 0 when the
// bytes there are not one (overlong forms, surrogates and values past
// U+10FFFF included).
std::size_t utf8Length(std::string_view s, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    }
    if (c == 0xE0 && byte(i + 1) < 0xA0) return 0;
    if (c == 0xED && byte(i + 1) >= 0xA0) return 0;
    if (c == 0xF0 && byte(i + 1) < 0x90) return 0;
    if (c == 0xF4 && byte(i + 1) >= 0x90) return 0;
    return n;
}

// Text for an XML attribute or element: the five special characters as
// entities, and what XML 1.0 cannot hold at all (control characters other
// than tab and line breaks, bytes that are not UTF-8) as U+FFFD.
std::string xmlText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8Length(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (n == 1) {
            char c = s[i];
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&apos;"; break;
                case '\t': out += "&#9;"; break;
                case '\n': out += "&#10;"; break;
                case '\r': out += "&#13;"; break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                        out += "\xEF\xBF\xBD";
                    } else {
                        out += c;
                    }
            }
        } else if (n == 3 && static_cast<unsigned char>(s[i]) == 0xEF && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xBE || static_cast<unsigned char>(s[i + 2]) == 0xBF)) {
            out += "\xEF\xBF\xBD";  // U+FFFE and U+FFFF are not characters
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string seconds(double ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", ms / 1000.0);
    return buf;
}

std::string msText(double ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", ms);
    return buf;
}

std::string shownName(const RequestResult& r) { return r.group.empty() ? r.name : r.group + "/" + r.name; }

std::vector<const ExpectationResult*> failedExpectations(const RequestResult& r) {
    std::vector<const ExpectationResult*> failed;
    for (const auto& e : r.expectations) {
        if (!e.passed) failed.push_back(&e);
    }
    return failed;
}

}  // namespace

std::string firstFailureText(const RequestResult& r) {
    auto failed = failedExpectations(r);
    if (failed.empty()) return "";
    std::string text = failureText(*failed.front());
    if (failed.size() > 1) text += " (另有 " + std::to_string(failed.size() - 1) + " 项未通过)";
    return text;
}

std::string junitXml(const RunRecord& run) {
    std::uint64_t failures = 0, errors = 0, skipped = 0;
    double totalMs = 0;
    for (const auto& r : run.results) {
        if (r.error == kRunStoppedError) {
            ++skipped;
        } else if (!r.error.empty()) {
            ++errors;
        } else if (!r.passed) {
            ++failures;
        }
        totalMs += r.durationMs;
    }
    const double suiteMs = run.summary.durationMs > 0 ? run.summary.durationMs : totalMs;
    const std::string counts = "tests=\"" + std::to_string(run.results.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" +
                               std::to_string(skipped) + "\" time=\"" + seconds(suiteMs) + "\"";

    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites name=\"TorvaneTool\" " + counts + ">\n";
    xml += "  <testsuite name=\"" + xmlText(run.name) + "\" " + counts + " timestamp=\"" + xmlText(run.startedAt) +
           "\">\n";
    xml += "    <properties>\n";
    xml += "      <property name=\"runId\" value=\"" + xmlText(run.id) + "\"/>\n";
    xml += "      <property name=\"environment\" value=\"" + xmlText(run.environmentName) + "\"/>\n";
    xml += "    </properties>\n";
    for (const auto& r : run.results) {
        std::string classname = r.group.empty() ? run.name : run.name + "/" + r.group;
        xml += "    <testcase name=\"" + xmlText(r.name) + "\" classname=\"" + xmlText(classname) + "\" time=\"" +
               seconds(r.durationMs) + "\"";
        if (r.passed) {
            xml += "/>\n";
            continue;
        }
        xml += ">\n";
        if (r.error == kRunStoppedError) {
            xml += "      <skipped message=\"" + xmlText(r.error) + "\"/>\n";
        } else if (!r.error.empty()) {
            xml += "      <error message=\"" + xmlText(r.error) + "\" type=\"error\">" + xmlText(r.error) +
                   "</error>\n";
        } else {
            std::string body;
            for (const auto* e : failedExpectations(r)) body += failureText(*e) + "\n";
            body += std::to_string(r.frames) + " 帧";
            xml += "      <failure message=\"" + xmlText(firstFailureText(r)) + "\" type=\"expectation\">" +
                   xmlText(body) + "</failure>\n";
        }
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n";
    xml += "</testsuites>\n";
    return xml;
}

std::string resultLine(const RequestResult& r) {
    if (r.passed) {
        std::string line = "PASS  " + shownName(r) + "  (";
        if (r.firstReplyMs) line += "首个回复 " + msText(*r.firstReplyMs) + " ms, ";
        if (r.lastReplyMs) line += "最后回复 " + msText(*r.lastReplyMs) + " ms, ";
        return line + std::to_string(r.frames) + " 帧)";
    }
    if (!r.error.empty()) return "ERROR " + shownName(r) + ": " + r.error;
    return "FAIL  " + shownName(r) + ": " + firstFailureText(r);
}

std::string summaryLine(const RunSummary& s) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f", s.durationMs / 1000.0);
    return std::to_string(s.total) + " 个请求: " + std::to_string(s.passed) + " 通过, " + std::to_string(s.failed) +
           " 失败, " + std::to_string(s.errors) + " 错误, " + std::to_string(s.skipped) + " 跳过 (" + duration + " s)";
}

}  // namespace torvane
