// One area of the application (the workbench, the library, the graphs...):
// it owns its services and state, binds its own methods, and starts and stops
// its own background work. App only lists features and runs their lifecycle.
#pragma once

#include "bridge/method_table.hpp"

namespace torvane {

class Feature {
public:
    virtual ~Feature() = default;

    // Adds this feature's methods to the table.
    virtual void bind(bridge::MethodTable& table) = 0;
    // Starts background work once the window shows. Must not wait for it.
    virtual void start() {}
    // Ends what the feature started and what it emits: its connections,
    // readers, child processes and downloads. Once it returns nothing of the
    // feature runs in the background or emits any more, so the shell can go.
    // Features stop in the reverse of their start order, before the shell
    // is let go; a feature that was never started may be stopped too.
    virtual void stop() {}
};

}  // namespace torvane
