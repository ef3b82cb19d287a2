#include "app/app.hpp"

#include "app/features/agent/agent_feature.hpp"
#include "app/features/application/application_feature.hpp"
#include "app/features/environments/environments_feature.hpp"
#include "app/features/graphs/graphs_feature.hpp"
#include "app/features/library/library_feature.hpp"
#include "app/features/load/load_feature.hpp"
#include "app/features/runner/runner_feature.hpp"
#include "app/features/settings/settings_feature.hpp"
#include "app/features/update/update_feature.hpp"
#include "app/features/workbench/workbench_feature.hpp"
#include "app/window_plan.hpp"
#include "build_settings.hpp"
#include "core/log.hpp"
#include "storage/manager.hpp"

namespace torvane {

App::App() : App(std::make_unique<Manager>()) {}

App::App(std::unique_ptr<Manager> store) : store_(std::move(store)) {
    // The features of the application, in the order they are built, bound
    // and started.
    add<ApplicationFeature>(ctx_, store_->GetConfigDir());
    add<WorkbenchFeature>(ctx_, events_);
    auto& library = add<LibraryFeature>(*store_);
    auto& environments = add<EnvironmentsFeature>(*store_, library.collections());
    add<RunnerFeature>(events_, *store_, library.collections(), environments.service());
    add<LoadFeature>(events_, *store_, environments.service());
    add<GraphsFeature>(ctx_, *store_);
    auto& settings = add<SettingsFeature>(*store_);
    add<AgentFeature>(events_, *store_, settings.service(),
                      agent::ProcessManager::hooksForThisProcess(build::kVersion));
    add<UpdateFeature>(events_);
}

App::~App() {
    shutdown();
    // Features first: what is left of them may still use the store.
    while (!features_.empty()) features_.pop_back();
}

Status App::registerMethods(bridge::MethodTable& table) {
    for (const auto& f : features_) f->bind(table);
    return table.status();
}

void App::startup(Shell* shell) {
    // Published before anything else: page calls already running may need it.
    ctx_.publish(shell);
    events_.attach(*shell);

    auto screens = shell->screens();
    std::optional<WindowPlan> plan;
    if (screens.ok()) plan = planWindow(*screens);
    if (plan) {
        logf("Screen logical: %dx%d, physical: %dx%d, window: %dx%d", plan->screen.logicalWidth,
             plan->screen.logicalHeight, plan->screen.physicalWidth, plan->screen.physicalHeight, plan->width,
             plan->height);
        shell->setWindowSize(plan->width, plan->height);
        shell->centreWindow();
    }
    shell->showWindow();

    for (const auto& f : features_) f->start();
    std::lock_guard lock(lifecycleMu_);
    started_ = true;
    startDeferredWorkWhenDue();
}

void App::pageLoaded() {
    std::lock_guard lock(lifecycleMu_);
    pageLoaded_ = true;
    startDeferredWorkWhenDue();
}

void App::startDeferredWorkWhenDue() {
    if (!started_ || !pageLoaded_ || deferredStarted_ || stopped_) return;
    deferredStarted_ = true;
    for (const auto& f : features_) f->startAfterPageLoad();
}

void App::shutdown() {
    {
        // Deferred work that has not started by now never does.
        std::lock_guard lock(lifecycleMu_);
        stopped_ = true;
    }
    std::call_once(shutdownOnce_, [this] {
        // The shell stays attached while the features stop, so that what
        // they tell the page on their way out still reaches it.
        for (auto it = features_.rbegin(); it != features_.rend(); ++it) (*it)->stop();
        events_.detach();
        ctx_.publish(nullptr);
    });
}

}  // namespace torvane
