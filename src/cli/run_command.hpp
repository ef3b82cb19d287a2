// `torvanetool run`: runs a folder of saved requests without a window or a
// display, as CI does, through the same RunnerService as the page. It
// prints a line per request as it finishes and a summary, writes JUnit and
// JSON reports when asked, and exits 0 when every request passed, 1 when any
// did not (or the run was stopped by Ctrl-C), 2 for a usage or input error.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/graph_test.hpp"
#include "core/result.hpp"

namespace torvane::cli {

extern const char* const kRunUsage;

struct RunArguments {
    std::string target;  // a folder (or request) id, or a path of names
    std::string file;    // a shared folder file instead of the data directory
    std::string environment;  // an environment name or id; "" for the default
    int parallel = 1;
    std::optional<double> timeoutSeconds;
    std::string junitFile;
    std::string jsonFile;
    std::string dataDir;
    bool help = false;
};

// The arguments after "run". Options take their value as the next argument
// or after "=" (--parallel=8).
Result<RunArguments> parseRunArguments(const std::vector<std::string>& args);

// Runs the command; `args` are the arguments after "run". Ctrl-C (SIGINT)
// and SIGTERM stop the run, which still writes its reports.
int runCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The same, printing to standard output and standard error.
int runMain(const std::vector<std::string>& args);

}  // namespace torvane::cli
