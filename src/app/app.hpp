// The application object: builds one feature per area, binds their methods,
// starts them when the window shows and stops them when it closes. Besides
// the features it holds the shell the application runs in (its `ctx`) and
// the event hub every feature emits into, to which that shell attaches.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "app/feature.hpp"
#include "app/shell_slot.hpp"
#include "bridge/event_hub.hpp"
#include "bridge/method_table.hpp"
#include "core/result.hpp"

namespace torvane {

class Manager;

class App {
public:
    // Builds the features in dependency order over the store.
    explicit App(std::unique_ptr<Manager> store);
    App();
    // Shuts down first when that has not been done.
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Called by the shell on a thread of its own once the window exists:
    // publishes the shell as the context and attaches it to the event hub,
    // sizes, centres and shows the window, then starts every feature's
    // background work without waiting.
    void startup(Shell* shell);
    // Called by the shell after the window closed: stops the features in
    // reverse order, then detaches the shell from the hub and clears the
    // context. Once it returns nothing of the application reaches the shell
    // any more but the page calls still running, which the shell waits for
    // before it is destroyed. Runs once; later calls do nothing.
    void shutdown();

    // The shell context, or null before startup and after shutdown.
    Shell* context() const { return ctx_.get(); }
    // Where every feature's events go.
    bridge::EventHub& events() { return events_; }

    // Fills `table` with every feature's methods. A name bound twice is a
    // programming error that must stop the start, so it fails here.
    Status registerMethods(bridge::MethodTable& table);

    // The feature of type F, for tests and the few callers that reach one
    // directly.
    template <class F>
    F* feature() const {
        for (const auto& f : features_) {
            if (auto* found = dynamic_cast<F*>(f.get())) return found;
        }
        return nullptr;
    }

private:
    template <class F, class... Args>
    F& add(Args&&... args) {
        auto owned = std::make_unique<F>(std::forward<Args>(args)...);
        F& ref = *owned;
        features_.push_back(std::move(owned));
        return ref;
    }

    ShellSlot ctx_;
    // Outlives the features, which emit into it until they are stopped.
    bridge::EventHub events_;
    std::unique_ptr<Manager> store_;
    // Destroyed before the store, in reverse order of construction.
    std::vector<std::unique_ptr<Feature>> features_;
    std::once_flag shutdownOnce_;
};

}  // namespace torvane
