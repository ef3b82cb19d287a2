/*
 * Saves a decision graph picture sent as base64 text. saveDecisionGraphSvg trims and decodes the
 * content, asks the shell for a location with an .svg default name, forces the suffix onto the
 * chosen path and writes the bytes with POSIX calls. Failures come back as Error values naming the
 * operation, the path and the system reason. A cancelled dialog yields an empty path, not an
 * error.
 */
#include "graph/svg_export.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "core/crypto.hpp"
#include "core/text.hpp"

namespace torvane::graph {

namespace {

// Example: "open", "/x/a.svg" and ENOENT give "open /x/a.svg: no such file or directory".
std::string osError(const char* op, const std::string& path, int err) {
    std::string reason = std::strerror(err);
    // Lower-case the first letter so the text reads as one sentence after the path.
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return std::string(op) + " " + path + ": " + reason;
}

// Creates the file or replaces its whole content; a new file gets mode 0644.
Status writeFile(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Error(osError("open", path, errno));
    // A single write may take only part of the bytes, so the loop advances past what was written
    // and retries an interrupted call.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first because the close below may overwrite it.
            int err = errno;
            ::close(fd);
            return Error(osError("write", path, err));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return Error(osError("close", path, errno));
    return {};
}

}  // namespace

std::string ensureSVGExtension(const std::string& path) {
    // The extension belongs to the last path element: a dot in a directory
    // name does not count.
    std::string_view name(path);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    // Example: "my.dir/graph" has no dot in its last element and becomes "my.dir/graph.svg", while
    // "a.SVG" is kept unchanged.
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos && equalsIgnoringAsciiCase(name.substr(dot), ".svg")) return path;
    return path + ".svg";
}

Result<std::string> saveDecisionGraphSvg(Shell* ctx, const std::string& defaultName, const std::string& svgBase64) {
    if (ctx == nullptr) return Error("application context is not ready");

    std::string_view encoded = trimWhiteSpace(svgBase64);
    if (encoded.empty()) return Error("svg content is empty");
    auto content = crypto::base64Decode(encoded);
    if (!content) return content.error();
    // Non-blank text that decodes to zero bytes is rejected as empty too.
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
    // A blank path from the dialog means cancel; nothing is written.
    if (trimWhiteSpace(*chosen).empty()) return std::string();  // cancelled: nothing to write

    std::string path = ensureSVGExtension(*chosen);
    if (auto written = writeFile(path, *content); !written) return written.error();
    return path;
}

}  // namespace torvane::graph
