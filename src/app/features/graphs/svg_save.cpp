/*
 * Turns the page's base64 SVG into bytes, asks the shell where to save them and writes them there,
 * making sure the name ends in ".svg".
 */
#include "app/features/graphs/svg_save.hpp"

#include <string_view>

#include "core/crypto.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace torvane {

std::string ensureSVGExtension(const std::string& path) {
    // The extension belongs to the last path element: a dot in a directory
    // name does not count.
    std::string_view name(path);
    // For "/a.b/graph" only "graph" is left after the last slash; it has no dot, so the result is
    // "/a.b/graph.svg".
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    auto dot = name.rfind('.');
    // "x.SVG" stays as it is, while "x.svgz" compares ".svgz" and becomes "x.svgz.svg".
    if (dot != std::string_view::npos && equalsIgnoringAsciiCase(name.substr(dot), ".svg")) return path;
    return path + ".svg";
}

Result<std::string> saveDecisionGraphSvg(Shell* ctx, const std::string& defaultName, const std::string& svgBase64) {
    if (ctx == nullptr) return Error(kContextNotReady);

    std::string_view encoded = trimWhiteSpace(svgBase64);
    if (encoded.empty()) return Error("svg content is empty");
    auto content = crypto::base64Decode(encoded);
    if (!content) return content.error();
    // A non-empty text can still decode to no bytes; both cases end in the same error.
    if (content->empty()) return Error("svg content is empty");

    std::string name(trimWhiteSpace(defaultName));
    if (name.empty()) name = "decision-graph.svg";

    SaveFileOptions options;
    options.title = "保存决策图";
    options.defaultFilename = ensureSVGExtension(name);
    options.filters = {FileFilter{"SVG Image (*.svg)", "*.svg"}};
    options.showHiddenFiles = false;
    options.canCreateDirectories = true;
    auto chosen = ctx->chooseSaveFile(options);
    if (!chosen) return chosen.error();
    if (trimWhiteSpace(*chosen).empty()) return std::string();  // cancelled: nothing to write

    // The dialog's answer is checked again, since the user may type a name without the extension.
    std::string path = ensureSVGExtension(*chosen);
    if (auto written = writeFile(path, *content, 0644); !written) return written.error();
    return path;
}

}  // namespace torvane
