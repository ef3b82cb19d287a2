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
    // Starts the background work that can wait until the page has finished
    // loading, so that the window's first paint does not share the machine
    // with it. Called once, after start(). Must not wait for it.
    virtual void startAfterPageLoad() {}
    // Ends background work after the window closed; features stop in the
    // reverse of their start order.
    virtual void stop() {}
};

}  // namespace torvane
