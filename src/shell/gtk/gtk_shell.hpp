// The desktop window: GTK 3 and WebKitGTK showing the carried page from the
// app:// scheme, with the bridge injected before the page's scripts.
#pragma once

#include <string>

#include "app/app.hpp"
#include "bridge/method_table.hpp"
#include "core/result.hpp"

namespace torvane::gtk {

// Opens the window, runs it until it closes and calls App's hooks. A second
// start hands over to the running instance (which comes to the front) and
// returns at once; `dataDir` is where the running instance listens. The error
// is the shell's own failure to run.
Status runWindow(App& app, const bridge::MethodTable& table, const std::string& dataDir);

// Where the running window listens for later starts.
std::string instanceSocketPath(const std::string& dataDir);

// True when a window is already running (it has been brought to the front).
bool handOffToRunningWindow(const std::string& dataDir);

}  // namespace torvane::gtk
