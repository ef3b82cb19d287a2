// Where the program keeps its files.
#pragma once

#include <string>

#include "core/result.hpp"

namespace torvane {

// $HOME, or the password database's entry for this user when HOME is unset.
Result<std::string> homeDirectory();

// The data directory ".torvaneTool" in the home directory; relative to the
// working directory when there is no home.
std::string dataDirectoryPath();

// Creates `path` and its missing parents with mode 0755.
Status makeDirectories(const std::string& path);

}  // namespace torvane
