/*
 * Picks the screen to size the window from, falling back from current to primary to first, and
 * skips a current or primary screen that reports zero logical width. Each axis is then 90% of that
 * screen's logical size, clamped separately.
 */
#include "app/window_plan.hpp"

#include <algorithm>

namespace torvane {

namespace {

int scaled(int logical, int upper, int lower) {
    // For 1366 by 768: width 1229 (1229.4) and height 691 (691.2). For 1920 by 1080: 1728 and 972,
    // clamped to 1440 and 810.
    int v = static_cast<int>(logical * 0.9);  // truncated, as the size must be whole pixels
    v = std::min(v, upper);
    // The lower bound is applied last, so a 640-wide screen (576) still gets 800.
    return std::max(v, lower);
}

}  // namespace

std::optional<WindowPlan> planWindow(const std::vector<ScreenInfo>& screens) {
    if (screens.empty()) return std::nullopt;
    const ScreenInfo* chosen = nullptr;
    for (const auto& s : screens) {
        if (s.isCurrent) {
            chosen = &s;
            break;
        }
    }
    if (!chosen || chosen->logicalWidth == 0) {
        for (const auto& s : screens) {
            if (s.isPrimary) {
                chosen = &s;
                break;
            }
        }
    }
    // The first screen may report zero width as well; the bounds then give 800 by 600.
    if (!chosen || chosen->logicalWidth == 0) chosen = &screens.front();
    WindowPlan plan;
    plan.screen = *chosen;
    plan.width = scaled(chosen->logicalWidth, 1440, 800);
    plan.height = scaled(chosen->logicalHeight, 810, 600);
    return plan;
}

}  // namespace torvane
