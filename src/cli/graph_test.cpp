/*
 * Runs a decision graph's test cases from the command line. graphTest checks that the graph
 * exists, then takes its cases either from a cases file or from the saved ones in the store. It
 * runs them through the graph service in one call and prints a PASS, FAIL or ERROR line per case,
 * the coverage and a count. The text helpers render expected and actual outcomes in the same
 * terms, and junitSuiteOf turns that report into a JUnit suite, written atomically with --junit.
 * Setup and output errors exit with the usage code; failing cases exit with the failure code.
 */
#include "cli/graph_test.hpp"

#include <chrono>
#include <iostream>
#include <optional>

#include "core/junit.hpp"
#include "core/files.hpp"
#include "core/json_record.hpp"
#include "graph/cases.hpp"
#include "graph/service.hpp"
#include "services/graph_cases/case_service.hpp"

namespace torvane::cli {

namespace {

struct Options {
    std::optional<std::string> graph;
    std::optional<std::string> casesFile;
    std::optional<std::string> junitFile;
    bool help = false;
};

// A repeated option keeps its last value, and a flag whose next word is missing or empty is
// refused, so a trailing "--graph" fails. --help skips the --graph requirement, so ["-h"] alone
// parses.
Result<Options> parseOptions(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        std::optional<std::string>* target = nullptr;
        if (arg == "--graph") {
            target = &options.graph;
        } else if (arg == "--cases") {
            target = &options.casesFile;
        } else if (arg == "--junit") {
            target = &options.junitFile;
        } else {
            return Error("unknown argument: " + arg);
        }
        if (i + 1 >= args.size() || args[i + 1].empty()) return Error(arg + " needs a value");
        *target = args[++i];
    }
    if (!options.help && !options.graph) return Error("--graph is required");
    return options;
}

// A name as one line of output: control characters (a pasted line break)
// become spaces.
std::string oneLine(std::string text) {
    // Compares as unsigned so the bytes of multibyte UTF-8 text, all 0x80 or above, stay as they
    // are.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return text;
}

// E.g. expectNode "approve" with expectResult "ok" gives "approve ok", a null result gives just
// "approve", and any other JSON value is appended encoded.
std::string expectedText(const graph::GraphCase& c) {
    if (c.expectResult.is_null()) return c.expectNode;
    if (c.expectResult.is_string()) return c.expectNode + " " + std::string(c.expectResult.get_string());
    return c.expectNode + " " + json::toJson(c.expectResult);
}

// The actual outcome in the terms the expectation was written in.
std::string actualText(const graph::GraphCase& c, const graph::CaseResult& r) {
    // An empty node prints as "(none)". For null or string expectations only the result key is
    // shown, and it is left off when empty; otherwise the whole result is encoded.
    const std::string node = r.actualNode.empty() ? "(none)" : r.actualNode;
    if (c.expectResult.is_null() || c.expectResult.is_string()) {
        return r.actualResultKey.empty() ? node : node + " " + r.actualResultKey;
    }
    return node + " " + json::toJson(r.actualResult);
}

std::string pathText(const graph::CaseResult& r) {
    std::string out;
    // E.g. a path of a, b, c gives "a -> b -> c"; an empty path gives an empty string.
    for (const auto& id : r.path) out += (out.empty() ? "" : " -> ") + id;
    return out;
}

Result<std::vector<graph::GraphCase>> casesOfFile(const std::string& path, const std::string& graphKey) {
    // A read error fails here, while a missing file yields no text and gets its own error below.
    auto text = readFileIfExists(path);
    if (!text) return text.error();
    if (!*text) return Error(path + ": no such file");
    graph::GraphCaseFile file;
    if (auto st = json::fromJson(**text, file); !st) return Error(path, st.error());
    // A file written for another graph names other nodes: running it here
    // would only report failures that say nothing.
    if (!file.graphKey.empty() && file.graphKey != graphKey) {
        return Error(path + ": the cases are for graph " + file.graphKey + ", not " + graphKey);
    }
    // A file with an empty graphKey is accepted for any graph.
    return std::move(file.cases);
}

JunitSuite junitSuiteOf(const std::string& graphKey, const std::vector<graph::GraphCase>& cases,
                        const graph::CaseRunReport& report, double seconds) {
    JunitSuite suite;
    suite.name = "graph-test " + graphKey;
    suite.seconds = seconds;
    const auto& cov = report.coverage;
    // Coverage is written as covered/total, e.g. 7 of 9 nodes as "7/9".
    suite.properties = {
        {"graph", graphKey},
        {"coverage.nodes", std::to_string(cov.nodes.size()) + "/" + std::to_string(cov.totalNodes)},
        {"coverage.edges", std::to_string(cov.edges.size()) + "/" + std::to_string(cov.totalEdges)},
    };
    // Reads report.results by the case's index, so the report must hold one result per case in the
    // same order. A case with an error is marked errored before its pass flag is looked at; a
    // passing case keeps the outcome it was built with.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& r = report.results[i];
        JunitCase c;
        c.name = cases[i].name;
        c.className = "graph." + graphKey;
        if (!r.error.empty()) {
            c.outcome = JunitCase::Outcome::errored;
            c.message = r.error;
        } else if (!r.passed) {
            c.outcome = JunitCase::Outcome::failed;
            c.message = "expected " + expectedText(cases[i]) + ", got " + actualText(cases[i], r);
            c.detail = "path: " + pathText(r);
        }
        suite.cases.push_back(std::move(c));
    }
    return suite;
}

}  // namespace

int graphTest(const std::vector<std::string>& args, Manager& store, std::ostream& out, std::ostream& err) {
    auto options = parseOptions(args);
    if (!options) {
        err << "graph-test: " << options.error().text() << "\n" << kGraphTestUsage << std::endl;
        return kExitUsage;
    }
    if (options->help) {
        out << kGraphTestUsage << std::endl;
        return kExitPassed;
    }
    const std::string& graphKey = *options->graph;
    const graph::Service graphs = graph::NewService();
    // The graph is checked before any case is read, so an unknown key is a usage error rather than
    // a list of failures.
    if (auto def = graphs.GetDecisionGraphDefinition(graphKey); !def) {
        err << "graph-test: " << def.error().text() << std::endl;
        return kExitUsage;
    }

    // --cases takes the place of the saved cases; the two are never merged.
    auto cases = options->casesFile ? casesOfFile(*options->casesFile, graphKey)
                                    : GraphCaseService(store, graphs).ListCases(graphKey);
    if (!cases) {
        err << "graph-test: " << cases.error().text() << std::endl;
        return kExitUsage;
    }
    // Nothing to run is not a pass: a CI job pointed at the wrong graph or
    // file would otherwise stay green.
    if (cases->empty()) {
        err << "graph-test: no cases for graph " << graphKey << std::endl;
        return kExitUsage;
    }

    // Only the graph service's run is timed, and that time goes into the JUnit suite.
    const auto started = std::chrono::steady_clock::now();
    auto report = graphs.RunDecisionGraphCases(graphKey, *cases);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!report) {
        err << "graph-test: " << report.error().text() << std::endl;
        return kExitUsage;
    }

    for (std::size_t i = 0; i < cases->size(); ++i) {
        const auto& c = (*cases)[i];
        const auto& r = report->results[i];
        // Only the name is flattened to one line; error and expected texts are printed as they
        // are.
        const std::string name = oneLine(c.name);
        if (!r.error.empty()) {
            out << "ERROR " << name << "  " << r.error << "\n";
        } else if (r.passed) {
            out << "PASS  " << name << "  " << actualText(c, r) << "\n";
        } else {
            out << "FAIL  " << name << "  expected " << expectedText(c) << ", got " << actualText(c, r) << "\n";
        }
    }
    const auto& cov = report->coverage;
    out << "coverage: nodes " << cov.nodes.size() << "/" << cov.totalNodes << ", edges " << cov.edges.size() << "/"
        << cov.totalEdges << "\n";
    out << cases->size() << " cases: " << report->passed << " passed, " << report->failed << " failed" << std::endl;

    // The report is written after the summary is printed, and a failed write exits with the usage
    // code even when every case passed.
    if (options->junitFile) {
        const std::string xml = junitXml(junitSuiteOf(graphKey, *cases, *report, seconds));
        if (auto st = replaceFileAtomically(*options->junitFile, xml, 0644); !st) {
            err << "graph-test: " << st.error().text() << std::endl;
            return kExitUsage;
        }
    }
    // Only a nonzero failed count gives kExitFailed.
    return report->failed == 0 ? kExitPassed : kExitFailed;
}

int graphTestMain(const std::vector<std::string>& args) {
    Manager store;
    return graphTest(args, store, std::cout, std::cerr);
}

}  // namespace torvane::cli
