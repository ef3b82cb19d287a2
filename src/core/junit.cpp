/*
 * Renders a JunitSuite as one JUnit XML string, and every name, message and detail passes through
 * xmlEscaped. junitXml first counts the outcomes to build the totals attributes. It writes those
 * totals on both the outer testsuites element and the single testsuite element, then any
 * properties, then one testcase per case in order. Passed cases become self-closing elements,
 * while skipped, failed and errored ones wrap one child element that carries the message.
 */
#include "core/junit.hpp"

#include <cstdio>

#include "core/text.hpp"

namespace torvane {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Whether the code point of a well-formed UTF-8 sequence may appear in XML
// 1.0: U+FFFE and U+FFFF may not (surrogates never decode).
bool xmlAllows(std::string_view sequence) { return sequence != "\xEF\xBF\xBE" && sequence != "\xEF\xBF\xBF"; }

std::string attribute(std::string_view name, std::string_view value) {
    // The value is escaped, so a quote inside a name cannot end the attribute early; `name` is not
    // escaped, and every caller here passes a literal.
    return " " + std::string(name) + "=\"" + xmlEscaped(value) + "\"";
}

std::string count(std::size_t n) { return std::to_string(n); }

std::string secondsText(double seconds) {
    char text[32];
    // Fixed three decimals, so 1.5 seconds gives "1.500".
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

}  // namespace

std::string xmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // ASCII advances `i` by one byte, and so does an invalid lead byte; a valid multi-byte
    // sequence advances `i` by its whole length, so it is copied or replaced as one unit.
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&apos;"; break;
                // Kept as character references, so an attribute keeps its
                // line breaks and tabs instead of having them normalised.
                case '\t': out += "&#9;"; break;
                case '\n': out += "&#10;"; break;
                case '\r': out += "&#13;"; break;
                default:
                    // The remaining C0 controls and DEL become the replacement, so byte 0x01 turns
                    // into three bytes rather than an unusable character.
                    if (c < 0x20 || c == 0x7F) {
                        out += kReplacement;
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
            }
            ++i;
            continue;
        }
        // A length of 0 is treated as no valid sequence: only this one byte is replaced and
        // scanning resumes at the next byte, so each bad byte yields one replacement.
        std::size_t len = utf8SequenceLength(text, i);
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        std::string_view sequence = text.substr(i, len);
        if (xmlAllows(sequence)) {
            out += sequence;
        } else {
            out += kReplacement;
        }
        i += len;
    }
    return out;
}

std::string junitXml(const JunitSuite& suite) {
    // Passed cases count only toward tests, so 5 cases with 1 failed and 1 skipped give tests=5
    // failures=1 errors=0 skipped=1.
    std::size_t failures = 0, errors = 0, skipped = 0;
    for (const auto& c : suite.cases) {
        if (c.outcome == JunitCase::Outcome::failed) ++failures;
        if (c.outcome == JunitCase::Outcome::errored) ++errors;
        if (c.outcome == JunitCase::Outcome::skipped) ++skipped;
    }
    const std::string totals = attribute("tests", count(suite.cases.size())) + attribute("failures", count(failures)) +
                               attribute("errors", count(errors)) + attribute("skipped", count(skipped)) +
                               attribute("time", secondsText(suite.seconds));

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites" + attribute("name", suite.name) + totals + ">\n";
    // The same totals string is repeated here, and the timestamp is written only on this element.
    out += "  <testsuite" + attribute("name", suite.name) + totals;
    if (!suite.timestamp.empty()) out += attribute("timestamp", suite.timestamp);
    out += ">\n";
    if (!suite.properties.empty()) {
        out += "    <properties>\n";
        for (const auto& [name, value] : suite.properties) {
            out += "      <property" + attribute("name", name) + attribute("value", value) + "/>\n";
        }
        out += "    </properties>\n";
    }
    for (const auto& c : suite.cases) {
        out += "    <testcase" + attribute("classname", c.className) + attribute("name", c.name);
        // The time attribute is left out when a case has no duration, rather than written as
        // 0.000.
        if (c.seconds) out += attribute("time", secondsText(*c.seconds));
        if (c.outcome == JunitCase::Outcome::passed) {
            out += "/>\n";
            continue;
        }
        out += ">\n      ";
        if (c.outcome == JunitCase::Outcome::skipped) {
            out += "<skipped" + attribute("message", c.message) + "/>\n";
        } else {
            // Passed returned above and skipped is handled in the other branch, so only failed and
            // errored reach here.
            const std::string element = c.outcome == JunitCase::Outcome::failed ? "failure" : "error";
            out += "<" + element + attribute("message", c.message);
            if (!c.type.empty()) out += attribute("type", c.type);
            // The detail becomes escaped element text, and its line breaks are kept as character
            // references.
            out += ">" + xmlEscaped(c.detail) + "</" + element + ">\n";
        }
        out += "    </testcase>\n";
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

}  // namespace torvane
