// Sends the process log to a file of its own for one test, so the test can
// read what was logged.
#pragma once

#include <string>

#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace testsupport {

class LogCapture {
public:
    LogCapture() { (void)torvane::openLogFile(dir_ / "app.log"); }
    std::string text() const { return readFile(dir_ / "app.log").value_or(""); }
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }

private:
    TempDir dir_;
};

}  // namespace testsupport
