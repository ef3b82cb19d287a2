// `torvanetool graph-test --graph KEY [--cases FILE] [--junit FILE]`: runs
// the saved cases of a decision graph, or those of a cases file, prints one
// line per case and the coverage, and optionally writes a JUnit report. It
// needs no window and no display, so it runs in CI.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "storage/manager.hpp"

namespace torvane::cli {

// Exit codes of the command-line tools.
inline constexpr int kExitPassed = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

inline constexpr const char* kGraphTestUsage =
    "usage: torvanetool graph-test --graph KEY [--cases FILE] [--junit FILE]";

// `args` are the words after "graph-test". Saved cases come from `store`.
int graphTest(const std::vector<std::string>& args, Manager& store, std::ostream& out, std::ostream& err);

// The same over the user's data directory, printing to standard output and
// standard error.
int graphTestMain(const std::vector<std::string>& args);

}  // namespace torvane::cli
