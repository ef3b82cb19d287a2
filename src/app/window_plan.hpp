// Where the window goes at start: 90 % of the chosen screen, kept within
// 800-1440 by 600-810 pixels. Pure, so every screen layout is a table row in
// the tests.
#pragma once

#include <optional>
#include <vector>

#include "app/shell.hpp"

namespace torvane {

struct WindowPlan {
    ScreenInfo screen;  // the screen the size was taken from
    int width = 0;
    int height = 0;
};

// The first current screen; failing that (or when its logical width is 0)
// the first primary one; failing that the first screen. None for an empty
// list: the window then keeps the size it was created with.
std::optional<WindowPlan> planWindow(const std::vector<ScreenInfo>& screens);

}  // namespace torvane
