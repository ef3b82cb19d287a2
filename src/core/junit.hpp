// JUnit XML, the report format that CI servers read: one suite per run, one
// test case per checked item. The command-line tools and the runner's
// exports all write it through here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvane {

struct JunitCase {
    enum class Outcome { passed, failed, errored, skipped };

    std::string name;
    std::string className;
    Outcome outcome = Outcome::passed;
    // Why it failed, erred or was skipped: one line for the message
    // attribute, and any detail for the element's text.
    std::string message;
    std::string detail;
    // The failure's or error's kind, as the type attribute; none when empty.
    std::string type;
    std::optional<double> seconds;
};

struct JunitSuite {
    std::string name;
    // ISO 8601 start of the run; the attribute is left out when empty.
    std::string timestamp;
    double seconds = 0;
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<JunitCase> cases;
};

// The whole document, UTF-8 with its declaration. Every text is escaped and
// made valid XML: bytes that are not UTF-8 and characters XML cannot carry
// (most controls) become U+FFFD, so any name a user typed still gives a
// well-formed file.
std::string junitXml(const JunitSuite& suite);

// `text` as XML character data or attribute value (quotes escaped too).
std::string xmlEscaped(std::string_view text);

}  // namespace torvane
