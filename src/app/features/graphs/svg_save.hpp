// Saving the decision graph drawing that the page renders: the user picks a
// place in the shell's save dialog and the SVG bytes are written there.
#pragma once

#include <string>

#include "app/shell_slot.hpp"
#include "core/result.hpp"

namespace torvane {

// The path unchanged when its last element already ends in ".svg" (any
// letter case), otherwise the path with ".svg" appended.
std::string ensureSVGExtension(const std::string& path);

// Asks where to save (offering `defaultName`), writes the decoded
// `svgBase64` there with mode 0644 and returns the path written. The empty
// text means the user cancelled and nothing was written. `ctx` is null until
// the window shell has started; a shell without a native dialog answers with
// an error, which is passed on.
Result<std::string> saveDecisionGraphSvg(Shell* ctx, const std::string& defaultName, const std::string& svgBase64);

}  // namespace torvane
