#include "app/app.hpp"

#include "app/window_plan.hpp"
#include "build_config.hpp"
#include "core/log.hpp"
#include "core/process.hpp"

namespace torvane {

App::App(std::unique_ptr<Manager> store) : store_(std::move(store)) {}

App::~App() {
    for (auto& t : background_) {
        if (t.joinable()) t.join();
    }
}

void App::startup(Shell* shell) {
    // Published before anything else: page calls already running may need it.
    ctx_.store(shell, std::memory_order_release);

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

    background_.emplace_back([this] { preWarmAgent(); });
    background_.emplace_back([this] { checkUpdateOnStart(); });
}

void App::shutdown() {
    // The agent child is stopped here once the process manager exists; open
    // WebSocket connections simply end with the process.
}

void App::preWarmAgent() {
    // Filled in with the agent runtime: unpack or update it, then start the
    // child. Until then the warm-up stays "idle".
}

void App::checkUpdateOnStart() {
    // Filled in with the release client: a newer release becomes the pending
    // update and an "app:update.available" event.
}

Status App::requireContext() const {
    if (!context()) return Error(kContextNotReady);
    return {};
}

std::string App::GetAppVersion() const { return build::kVersion; }

std::string App::GetAppFullVersion() const {
    return std::string(build::kAppName) + " v" + build::kVersion + " (" + build::kOs + "-" + build::kArch + ")";
}

std::string App::Greet(const std::string& name) const { return "Hello " + name + ", It's show time!"; }

Status App::OpenDataDirectory() {
    // xdg-open is the desktop's way to show a folder in the file browser; the
    // path is its only argument, so nothing in it is interpreted by a shell.
    return startDetached({"xdg-open", store_->GetConfigDir()});
}

Result<std::string> App::SelectDirectory() {
    if (auto st = requireContext(); !st) return st.error();
    return context()->chooseDirectory("选择工作目录");
}

std::map<std::string, std::string> App::GetAgentWarmupStatus() const {
    std::shared_lock lock(warmupMu_);
    return {{"status", warmupStatus_}, {"message", warmupErr_}};
}

std::optional<UpdateInfo> App::GetPendingUpdateInfo() {
    std::unique_lock lock(pendingUpdateMu_);
    auto info = std::move(pendingUpdateInfo_);
    pendingUpdateInfo_.reset();
    return info;
}

void App::setPendingUpdate(UpdateInfo info) {
    std::unique_lock lock(pendingUpdateMu_);
    pendingUpdateInfo_ = std::move(info);
}

void App::setWarmupState(std::string status, std::string error) {
    std::unique_lock lock(warmupMu_);
    warmupStatus_ = std::move(status);
    warmupErr_ = std::move(error);
}

}  // namespace torvane
