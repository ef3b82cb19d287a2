// `torvanetool graph-test`: its exit codes, its output, its JUnit report, and
// the real program running it with no display.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/graph_test.hpp"
#include "core/junit.hpp"
#include "core/child_process.hpp"
#include "core/json_record.hpp"
#include "graph/service.hpp"
#include "services/graph_cases/case_service.hpp"
#include "storage/manager.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace torvane;
using testsupport::readFile;
using testsupport::writeFile;

// Holds the exit code and both captured streams from one in-process call. The -1 default matches
// none of the tool's exit codes.
struct ToolRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Two passing cases and, when asked, one whose expectation is wrong.
std::string casesFile(bool withBrokenCase, const std::string& graphKey = "pk") {
    // Case 2 expects an object result, so its output must be printed as compact JSON. Case 3 uses
    // case 1's input but expects a different result, so it fails. Its name holds <, &, > and
    // quotes to exercise escaping in the JUnit report.
    std::string text = R"({"graphKey":")" + graphKey + R"(","cases":[
      {"id":"1","name":"默认直出","input":{"lockDomainSwitch":false,"semantic":"direct"},
       "expectNode":"result_display","expectResult":"direct"},
      {"id":"2","name":"锁域智能体","input":{"lockDomainSwitch":true,"lockDomainType":"other"},
       "expectNode":"result_display","expectResult":{"key":"lock_agent","title":"锁域智能体",
       "content":"PK=cbm_agent\nNext=智能体"}})";
    if (withBrokenCase) {
        text += R"(,{"id":"3","name":"broken <&> \"case\"","input":{"lockDomainSwitch":false,"semantic":"direct"},
       "expectNode":"result_display","expectResult":"lock_direct"})";
    }
    // Closes the cases array and the outer object. The broken case, if present, was appended just
    // before them.
    return text + "]}";
}

// Each test gets a fresh temporary directory, and the store under its "data" directory starts with
// no saved cases.
struct ToolFixture : ::testing::Test {
    testsupport::TempDir dir;
    Manager store{dir / "data"};

    // Runs graphTest directly against the fixture's store, with string streams standing in for
    // stdout and stderr, so no process is started.
    ToolRun run(std::vector<std::string> args) {
        std::ostringstream out, err;
        ToolRun r;
        r.code = cli::graphTest(args, store, out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    // Writes the file and returns its path as a string, ready to pass as an argument.
    std::string file(const std::string& name, const std::string& text) {
        writeFile(dir / name, text);
        return dir / name;
    }
};

// Every usage error, bad input error or unwritable report exits with kExitUsage, not with the
// failure code. A row with a null error has a message that contains variable detail, so it only
// gets the shared "graph-test: " prefix check here and gets targeted checks further down.
TEST_F(ToolFixture, UsageAndInputErrorsExitWithTwo) {
    const std::string good = file("good.json", casesFile(false));
    struct Row {
        std::vector<std::string> args;
        const char* error;
    };
    const std::vector<Row> rows = {
        {{}, "graph-test: --graph is required\n"},
        {{"--graph"}, "graph-test: --graph needs a value\n"},
        {{"--graph", ""}, "graph-test: --graph needs a value\n"},
        {{"--graph", "pk", "--verbose"}, "graph-test: unknown argument: --verbose\n"},
        {{"pk"}, "graph-test: unknown argument: pk\n"},
        {{"--graph", "nope", "--cases", good}, "graph-test: graph not found: nope\n"},
        {{"--graph", "pk", "--cases", dir / "missing.json"}, nullptr},
        {{"--graph", "pk", "--cases", file("bad.json", "{\"cases\": [")}, nullptr},
        {{"--graph", "pk", "--cases", file("shape.json", R"({"cases": {"a": 1}})")}, nullptr},
        {{"--graph", "pk", "--cases", file("other.json", casesFile(false, "other"))}, nullptr},
        {{"--graph", "pk", "--cases", file("empty.json", R"({"graphKey":"pk","cases":[]})")},
         "graph-test: no cases for graph pk\n"},
        // Nothing saved for the graph.
        {{"--graph", "pk"}, "graph-test: no cases for graph pk\n"},
        {{"--graph", "pk", "--cases", good, "--junit", dir / "no/such/dir/report.xml"}, nullptr},
    };
    // The file() calls inside the table have already written each input file before this loop
    // runs.
    for (const auto& row : rows) {
        auto r = run(row.args);
        std::string joined;
        for (const auto& a : row.args) joined += a + " ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(r.code, cli::kExitUsage);
        if (row.error) {
            // Only the first line is compared, because the usage text can follow the error line.
            EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), row.error);
        }
        EXPECT_NE(r.err.find("graph-test: "), std::string::npos);
    }
    // These rows' exact messages were not pinned above. The missing file is never created, and
    // other.json still exists from the table. The other.json check shows that a cases file for a
    // different graph is refused, and the message names both graph keys.
    EXPECT_NE(run({"--graph", "pk", "--cases", dir / "missing.json"}).err.find("missing.json: no such file"),
              std::string::npos);
    EXPECT_NE(run({"--graph", "pk", "--cases", dir / "other.json"}).err.find("for graph other, not pk"),
              std::string::npos);
    // A usage error shows how to call the tool.
    EXPECT_NE(run({}).err.find(cli::kGraphTestUsage), std::string::npos);
    // Help is not an error: it goes to stdout, exits with the pass code, and is followed by
    // exactly one newline.
    auto help = run({"--help"});
    EXPECT_EQ(help.code, cli::kExitPassed);
    EXPECT_EQ(help.out, std::string(cli::kGraphTestUsage) + "\n");
}

// Each case prints as PASS, two spaces, the name, two spaces, then the node and the result. An
// object result is printed as compact JSON. The output then shows the coverage of graph pk's nodes
// and edges, and a final summary line, with nothing written to stderr.
TEST_F(ToolFixture, PassingCasesExitWithZeroAndPrintALineEachAndTheCoverage) {
    auto r = run({"--graph", "pk", "--cases", file("good.json", casesFile(false))});
    EXPECT_EQ(r.code, cli::kExitPassed) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "PASS  默认直出  result_display direct\n"
              "PASS  锁域智能体  result_display "
              R"({"key":"lock_agent","title":"锁域智能体","content":"PK=cbm_agent\nNext=智能体"})"
              "\n"
              "coverage: nodes 6/21, edges 6/36\n"
              "2 cases: 2 passed, 0 failed\n");
}

// With no --cases option, the tool runs the cases saved in the store for the graph, and this
// includes the broken one. Its name is printed as is, without the escaping the JUnit report
// applies.
TEST_F(ToolFixture, SavedCasesAreRunWhenNoFileIsGiven) {
    const auto graphs = graph::NewService();
    GraphCaseService saved(store, graphs);
    graph::GraphCaseFile file;
    ASSERT_TRUE(json::fromJson(casesFile(true), file).ok());
    for (auto c : file.cases) ASSERT_TRUE(saved.SaveCase("pk", c).ok());

    auto r = run({"--graph", "pk"});
    EXPECT_EQ(r.code, cli::kExitFailed);
    EXPECT_NE(r.out.find("PASS  默认直出"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FAIL  broken <&> \"case\"  expected result_display lock_direct, got result_display direct\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("3 cases: 2 passed, 1 failed\n"), std::string::npos);
}

// The options are given in a different order from the earlier tests, because their order does not
// matter.
TEST_F(ToolFixture, AFailureExitsWithOneAndTheJUnitReportSaysWhich) {
    const std::string report = dir / "report.xml";
    auto r = run({"--junit", report, "--cases", file("cases.json", casesFile(true)), "--graph", "pk"});
    EXPECT_EQ(r.code, cli::kExitFailed);
    auto xml = readFile(report);
    ASSERT_TRUE(xml.has_value());
    // Checks that the report starts with this header. The comparison stops at time=", because the
    // elapsed time differs between runs.
    EXPECT_EQ(xml->rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"graph-test pk\" tests=\"3\" "
                         "failures=\"1\" errors=\"0\" skipped=\"0\" time=\"",
                         0),
              0u)
        << *xml;
    // A passing case is a self-closing element. The failing case's name and message are escaped
    // inside attributes, and its body holds the path taken, with "->" escaped as "-&gt;".
    for (const char* part : {
             R"(<property name="coverage.nodes" value="6/21"/>)",
             R"(<testcase classname="graph.pk" name="默认直出"/>)",
             "<testcase classname=\"graph.pk\" name=\"broken &lt;&amp;&gt; &quot;case&quot;\">\n"
             "      <failure message=\"expected result_display lock_direct, got result_display direct\">"
             "path: start -&gt; decision_lock_domain -&gt; decision_semantic -&gt; result_display -&gt; end</failure>\n"
             "    </testcase>\n",
         }) {
        EXPECT_NE(xml->find(part), std::string::npos) << part << "\n" << *xml;
    }
    EXPECT_TRUE(xml->ends_with("  </testsuite>\n</testsuites>\n"));
    // The report must be created with mode 0644. Masking with perms::all drops any special bits
    // before the comparison.
    EXPECT_EQ(std::filesystem::status(report).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
}

// xmlEscaped must give text that is valid as both element content and attribute value. All five
// special characters are escaped. Newline, tab and carriage return become numeric references, so
// attribute normalisation cannot turn them into spaces. Disallowed control characters and each
// invalid UTF-8 unit become the replacement bytes, and valid multi-byte text passes through
// unchanged.
TEST(JUnit, EveryTextBecomesValidXml) {
    struct Row {
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"plain", "plain"},
        {"a<b>&\"c\"'", "a&lt;b&gt;&amp;&quot;c&quot;&apos;"},
        {"line\nbreak\ttab\rret", "line&#10;break&#9;tab&#13;ret"},
        {std::string("nul\0bell\a", 9),
         "nul\xEF\xBF\xBD"
         "bell\xEF\xBF\xBD"},
        {"del\x7F", "del\xEF\xBF\xBD"},
        {"中文 ✓ 😀", "中文 ✓ 😀"},
        {"bad \xC3 byte", "bad \xEF\xBF\xBD byte"},
        {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"not a character \xEF\xBF\xBF", "not a character \xEF\xBF\xBD"},
        {"cut \xE4\xB8", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& row : rows) EXPECT_EQ(xmlEscaped(row.in), row.out) << row.in;

    // An errored case is counted under errors, not failures, and is written as an <error> element.
    // A suite with no time set prints 0.000. The order of fields within each case is name,
    // classname, outcome, message, then body.
    JunitSuite suite;
    suite.name = "s";
    suite.cases = {{"ok", "c", JunitCase::Outcome::passed, "", ""},
                   {"bad", "c", JunitCase::Outcome::errored, "no start node found", ""}};
    EXPECT_EQ(junitXml(suite),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuites name=\"s\" tests=\"2\" failures=\"0\" errors=\"1\" skipped=\"0\" time=\"0.000\">\n"
              "  <testsuite name=\"s\" tests=\"2\" failures=\"0\" errors=\"1\" skipped=\"0\" time=\"0.000\">\n"
              "    <testcase classname=\"c\" name=\"ok\"/>\n"
              "    <testcase classname=\"c\" name=\"bad\">\n"
              "      <error message=\"no start node found\"></error>\n"
              "    </testcase>\n"
              "  </testsuite>\n"
              "</testsuites>\n");
}

// The program itself, as CI calls it: no display, no window, and the data
// directory's log left as it was (a running window may own it).
TEST(GraphTestProgram, RunsWithoutADisplayAndExitsWithTheOutcome) {
    // TORVANE_BINARY_DIR comes from the build, so this test needs the tool to have been built
    // first.
    const std::string program = std::string(TORVANE_BINARY_DIR) + "/torvanetool";
    ASSERT_TRUE(std::filesystem::exists(program)) << "build the program first: " << program;
    // HOME points at a temporary directory, so the tool's data directory is this one. The app.log
    // written into it must be unchanged when the test ends.
    testsupport::TempDir home;
    std::filesystem::create_directories(home / ".torvaneTool");
    writeFile(home / ".torvaneTool/app.log", "the window's log\n");
    writeFile(home / "cases.json", casesFile(true));

    // The child's whole environment is HOME and PATH. With no DISPLAY or similar variables, any
    // attempt to open a window would fail.
    std::vector<std::string> env = {"HOME=" + home.path(), "PATH=/usr/bin:/bin"};
    // Captures only stdout and returns the wait status text along with everything the program
    // wrote.
    auto runProgram = [&](std::vector<std::string> args) {
        auto out = makePipe();
        EXPECT_TRUE(out.ok());
        SpawnOptions options;
        options.executable = program;
        options.args = std::move(args);
        options.environment = env;
        options.stdoutFd = out->writeEnd;
        auto child = ChildProcess::spawn(options);
        // The parent must close its copy of the write end. Otherwise read never sees end of file
        // and the loop below blocks forever.
        closeFd(out->writeEnd);
        EXPECT_TRUE(child.ok());
        std::string text;
        char buf[4096];
        // Reads until end of file, which arrives once the child and every holder of the write end
        // have closed it.
        for (ssize_t n; (n = ::read(out->readEnd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        closeFd(out->readEnd);
        return std::make_pair((*child)->wait().text, text);
    };

    auto [failedStatus, failedOut] = runProgram({"graph-test", "--graph", "pk", "--cases", home / "cases.json"});
    // The status is compared as text, because wait() reports it in this "exit status N" form.
    EXPECT_EQ(failedStatus, "exit status 1");
    EXPECT_NE(failedOut.find("3 cases: 2 passed, 1 failed"), std::string::npos) << failedOut;

    // The same file is rewritten without the broken case, so the next run passes.
    writeFile(home / "cases.json", casesFile(false));
    auto [passedStatus, passedOut] = runProgram({"graph-test", "--graph", "pk", "--cases", home / "cases.json"});
    EXPECT_EQ(passedStatus, "exit status 0");

    // With no options at all, graph-test fails with the usage exit code, 2.
    auto [usageStatus, usageOut] = runProgram({"graph-test"});
    EXPECT_EQ(usageStatus, "exit status 2");

    // None of the three runs touched the existing log file.
    EXPECT_EQ(readFile(home / ".torvaneTool/app.log"), "the window's log\n");
}

}  // namespace
