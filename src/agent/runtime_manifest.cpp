/*
 * Decides which runtime components to replace by comparing the stored manifest's identities with
 * the carried ones. It also decides, for each archive member name, whether an incremental update
 * under that plan unpacks it; the installer logs the plan's text and filters extraction with
 * memberSelected.
 */
#include "agent/runtime_manifest.hpp"

#include <vector>

namespace torvane::agent {

UpdatePlan planComponentUpdate(const std::optional<RuntimeManifest>& stored, const RuntimeManifest& carried) {
    UpdatePlan plan;
    // The `.version`-only manifest that loadManifest builds has all three identities empty, so it
    // lands here too.
    if (!stored || (stored->nodeVersion.empty() && stored->bundleHash.empty() && stored->depsHash.empty())) {
        plan.full = true;
        plan.text = "首次安装或从旧版本升级";
        return plan;
    }
    // These are plain string comparisons, so an empty identity on either side against a non-empty
    // one counts as changed.
    plan.node = stored->nodeVersion != carried.nodeVersion;
    plan.bundle = stored->bundleHash != carried.bundleHash;
    plan.dependencies = stored->depsHash != carried.depsHash;

    std::vector<std::string> items;
    if (plan.node) items.push_back("node " + stored->nodeVersion + " -> " + carried.nodeVersion);
    if (plan.bundle) items.push_back("bundle.cjs 变化");
    if (plan.dependencies) items.push_back("依赖变化");
    std::string joined;
    for (const auto& item : items) joined += (joined.empty() ? "" : ", ") + item;

    // Only when all three change does the plan go full; two changes stay incremental.
    if (plan.node && plan.bundle && plan.dependencies) {
        plan.full = true;
        plan.text = "全量更新: " + joined;
    } else if (items.empty()) {
        // Every flag stays false here, so anything() is false and the installer extracts nothing.
        plan.text = "版本匹配，无需更新";
    } else {
        plan.text = joined;
    }
    return plan;
}

bool memberSelected(const UpdatePlan& plan, std::string_view name) {
    if (name.starts_with("./")) name.remove_prefix(2);
    // The identity files are always selected. For example, with only bundle set, "./bundle.cjs" is
    // selected and "node_modules/x" is not.
    if (name == ".runtime-manifest.json" || name == ".version") return true;
    if (plan.node && name == "node") return true;
    if (plan.bundle && name == "bundle.cjs") return true;
    if (plan.dependencies && (name.starts_with("node_modules/") || name == "package.json")) return true;
    return false;
}

}  // namespace torvane::agent
