// The bound methods of the application itself.
#include "app/app.hpp"

namespace torvane {

// Fills the page's method table from four groups, each adding its own names to the same table.
void App::registerMethods(bridge::MethodTable& t) {
    registerAppMethods(t);
    registerWorkbenchMethods(t);
    registerGraphMethods(t);
    registerLibraryMethods(t);
}

// Every lambda captures this, so the table must not be called once App is gone.
void App::registerAppMethods(bridge::MethodTable& t) {
    t.add("GetAppVersion", [this] { return GetAppVersion(); });
    t.add("GetAppFullVersion", [this] { return GetAppFullVersion(); });
    t.add("Greet", [this](std::string name) { return Greet(name); });
    t.add("OpenDataDirectory", [this] { return OpenDataDirectory(); });
    t.add("SelectDirectory", [this] { return SelectDirectory(); });
    t.add("GetAgentWarmupStatus", [this] { return GetAgentWarmupStatus(); });
    t.add("GetPendingUpdateInfo", [this] { return GetPendingUpdateInfo(); });
}

}  // namespace torvane
