#include "app/features/application/application_feature.hpp"

#include "build_settings.hpp"
#include "core/process.hpp"
#include "update/version.hpp"

namespace torvane {

ApplicationFeature::ApplicationFeature(const ShellSlot& shell, std::string dataDirectory)
    : shell_(shell), dataDirectory_(std::move(dataDirectory)) {}

void ApplicationFeature::bind(bridge::MethodTable& t) {
    t.add("GetAppVersion", [this] { return GetAppVersion(); });
    t.add("GetAppFullVersion", [this] { return GetAppFullVersion(); });
    t.add("Greet", [this](std::string name) { return Greet(name); });
    t.add("OpenDataDirectory", [this] { return OpenDataDirectory(); });
    t.add("SelectDirectory", [this] { return SelectDirectory(); });
}

std::string ApplicationFeature::GetAppVersion() const { return build::kVersion; }

std::string ApplicationFeature::GetAppFullVersion() const { return GetFullVersion(); }

std::string ApplicationFeature::Greet(const std::string& name) const { return "Hello " + name + ", It's show time!"; }

Status ApplicationFeature::OpenDataDirectory() const {
    // xdg-open is the desktop's way to show a folder in the file browser; the
    // path is its only argument, so nothing in it is interpreted by a shell.
    return startDetached({"xdg-open", dataDirectory_});
}

Result<std::string> ApplicationFeature::SelectDirectory() const {
    auto shell = shell_.require();
    if (!shell) return shell.error();
    return (*shell)->chooseDirectory("选择工作目录");
}

}  // namespace torvane
